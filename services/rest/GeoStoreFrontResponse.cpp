#include "services/rest/GeoStoreFrontResponse.h"

#include "services/config/JsonDocument.h"
#include "services/config/NodeValueReaders.h"

#include <QIODevice>

namespace Velmar {
namespace Services {

bool GeoStoreFrontResponse::parseSuccessBody(QIODevice* body)
{
    // The document reads the text in place: it stays alive until the document goes.
    const QByteArray text = body->readAll();
    INodeDocument* document = createJsonDocument();
    if (!document)
        return false;
    const bool found = document->parse(text.constData()) && server::readNodeString(document, "country", mStoreFront);
    document->release();
    return found;
}

} // namespace Services
} // namespace Velmar
