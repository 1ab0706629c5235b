#include "services/rest/PrivacyFriendsVisibilityResponse.h"

#include "services/rest/ApiValueMaps.h"

#include <QDomDocument>

namespace Velmar {
namespace Services {

bool PrivacyFriendsVisibilityResponse::parseSuccessBody(QIODevice* body)
{
    QDomDocument document;
    if (!document.setContent(body->readAll()))
        return false;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("users"))
        return false;
    friendsProfiles();
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement user = child.toElement();
        // Entries read before a foreign child stay in the table.
        if (user.isNull() || user.tagName() != QLatin1String("user"))
            return false;
        const QString id = user.firstChildElement(QStringLiteral("userId")).text();
        const bool visible = user.firstChildElement(QStringLiteral("visibility")).text() == QLatin1String("true");
        FriendsProfileMap::add(id, visible);
    }
    return true;
}

} // namespace Services
} // namespace Velmar
