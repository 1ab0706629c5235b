#include "LocalHost/LoopbackPeer.h"

#include "oslayer/TcpTable.h"

#include <QUrl>

#include <unistd.h>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

bool isPeerAccountAllowed(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local, quint16 localPort)
{
    bool peerOk = false;
    bool localOk = false;
    const quint32 peerIp = peer.toIPv4Address(&peerOk);
    const quint32 localIp = local.toIPv4Address(&localOk);
    if (!peerOk || !localOk)
        return false;
    uid_t owner = 0;
    // The peer's side of the connection: its own end is the peer's address.
    if (!oslayer::GetTcpConnectionOwner(peerIp, peerPort, localIp, localPort, owner))
        return false;
    return owner == geteuid() || owner == 0;
}

bool isLoopbackHost(const QString& host, quint16 port)
{
    if (port == 0)
        return false;
    const QString suffix = QLatin1Char(':') + QString::number(port);
    return host.compare(QLatin1String("127.0.0.1") + suffix, Qt::CaseInsensitive) == 0
        || host.compare(QLatin1String("localhost") + suffix, Qt::CaseInsensitive) == 0;
}

bool isLocalPageOrigin(const QString& origin, quint16 httpPort)
{
    if (origin.isEmpty())
        return true;
    const QUrl url(origin, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("http") && url.path().isEmpty() && url.userInfo().isEmpty()
        && isLoopbackHost(url.host() + QLatin1Char(':') + QString::number(url.port()), httpPort)
        && url.port() == httpPort;
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
