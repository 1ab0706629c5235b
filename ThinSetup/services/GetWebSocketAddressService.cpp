#include "ThinSetup/services/GetWebSocketAddressService.h"

#include "LocalHost/WebSocketServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

GetWebSocketAddressService::GetWebSocketAddressService(QObject* parent) : IService(parent)
{
    method = QStringLiteral("GET");
}

Velmar::Sdk::LocalHost::ResponseInfo GetWebSocketAddressService::handle(const QUrl&)
{
    Velmar::Sdk::LocalHost::ResponseInfo response;
    response.reset();
    const quint16 port = Velmar::LocalHost::webSocketServerPort();
    QJsonObject body;
    if (port != 0) {
        body.insert(QStringLiteral("address"), QStringLiteral("ws://%1:%2/")
                                                   .arg(QHostAddress(QHostAddress::LocalHost).toString())
                                                   .arg(port));
    } else {
        response.status = 500;
        body.insert(QStringLiteral("error"), QStringLiteral("Unable to retrieve websocket server configuration"));
    }
    response.body = QJsonDocument(body).toJson(QJsonDocument::Indented);
    return response;
}

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
