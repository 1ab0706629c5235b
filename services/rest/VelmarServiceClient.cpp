#include "services/rest/VelmarServiceClient.h"

#include "services/session/SessionService.h"

#include <QUrl>

namespace Velmar {
namespace Services {

VelmarServiceClient::VelmarServiceClient(NetworkAccessManager* manager) : HttpServiceClient(manager) {}

VelmarServiceClient::~VelmarServiceClient() = default;

void VelmarServiceClient::debugRequest(const QNetworkRequest&, QByteArray) const {}

QByteArray boolStr(bool value)
{
    return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

QString corvaneId(Session::SessionRef session)
{
    return Session::SessionService::corvaneUser(session);
}

QString escapedCorvaneId(Session::SessionRef session)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(corvaneId(session)));
}

QString sessionToken(Session::SessionRef session)
{
    return Session::SessionService::accessToken(session).token();
}

} // namespace Services
} // namespace Velmar
