#include "services/rest/PrivacyVisibilityResponse.h"

#include "services/rest/ApiValueMaps.h"

#include <QDomDocument>

namespace Velmar {
namespace Services {

bool PrivacyVisibilityResponse::parseSuccessBody(QIODevice* body)
{
    QDomDocument document;
    if (!document.setContent(body->readAll()))
        return false;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("result"))
        return false;
    const QString word = root.text();
    Visibility();
    if (!VisibilityMap::valExists(word))
        return false;
    mVisibility = VisibilityMap::keyForValue(word);
    return true;
}

} // namespace Services
} // namespace Velmar
