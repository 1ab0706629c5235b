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

quint16 GetWebSocketAddressServiceClient::firstCopyPort(const QString& switchValue)
{
    bool digitsOnly = !switchValue.isEmpty() && switchValue.size() <= 5;
    for (const QChar c : switchValue)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint port = digitsOnly ? switchValue.toUInt() : 0;
    if (port == 0 || port > 65535) {
        if (!switchValue.isEmpty())
            LOG_WARNING << "Ignoring the first copy's port: " << switchValue;
        return kFirstCopyPort;
    }
    return static_cast<quint16>(port);
}

GetWebSocketAddressServiceResponse* GetWebSocketAddressServiceClient::getWebSocketUrl(quint16 port)
{
    return Services::VelmarClientFactory<GetWebSocketAddressServiceClient>::instance()->getWebSocketUrlPriv(port);
}

GetWebSocketAddressServiceResponse* GetWebSocketAddressServiceClient::getWebSocketUrlPriv(quint16 port) const
{
    QUrl base = baseUrl();
    base.setPort(port);
    const QUrl url(base.toString() + QStringLiteral("/getWebSocketAddress"));
    LOG_DEBUG << "Querying WebSocket URL from " << url.toString();
    return new GetWebSocketAddressServiceResponse(getNonAuth(QNetworkRequest(url)));
}

} // namespace ThinSetup
} // namespace Velmar
