#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceResponse.h"

#include "oslayer/JsonText.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

namespace Velmar {
namespace ThinSetup {

GetWebSocketAddressServiceResponse::GetWebSocketAddressServiceResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
    connect(this, qOverload<Services::restError>(&VelmarServiceResponse::error), this, &QObject::deleteLater);
}

bool GetWebSocketAddressServiceResponse::parseSuccessBody(QIODevice* body)
{
    const QJsonDocument document = oslayer::ParseJsonText(body->readAll());
    if (document.isEmpty() || !document.isObject())
        return false;
    mAddress = document.object().value(QStringLiteral("address")).toString();
    return true;
}

} // namespace ThinSetup
} // namespace Velmar
