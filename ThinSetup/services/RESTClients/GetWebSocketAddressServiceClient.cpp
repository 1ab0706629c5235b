#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceClient.h"

#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceResponse.h"
#include "services/log/Logger.h"

#include <QHostAddress>

namespace Velmar {
namespace ThinSetup {

GetWebSocketAddressServiceClient::GetWebSocketAddressServiceClient(Services::NetworkAccessManager* manager)
    : VelmarServiceClient(manager)
{
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(QHostAddress(QHostAddress::LocalHost).toString());
    base.setPort(kFirstCopyPort);
    setBaseUrl(base);
}

GetWebSocketAddressServiceClient::~GetWebSocketAddressServiceClient() = default;

GetWebSocketAddressServiceResponse* GetWebSocketAddressServiceClient::getWebSocketUrl()
{
    return Services::VelmarClientFactory<GetWebSocketAddressServiceClient>::instance()->getWebSocketUrlPriv();
}

GetWebSocketAddressServiceResponse* GetWebSocketAddressServiceClient::getWebSocketUrlPriv() const
{
    const QUrl url(baseUrl().toString() + QStringLiteral("/getWebSocketAddress"));
    LOG_DEBUG << "Querying WebSocket URL from " << url.toString();
    return new GetWebSocketAddressServiceResponse(getNonAuth(QNetworkRequest(url)));
}

} // namespace ThinSetup
} // namespace Velmar
