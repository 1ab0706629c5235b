#pragma once
// Who may talk to the local servers at all. They listen on the loopback address, where every
// program of every account on the machine and every page of the user's browser can reach them:
// a peer is served only when its connection belongs to the program's own account or to the
// administrator (an elevated copy), its "Host" names the loopback address and the port it reached
// (a page on a foreign name that resolves to 127.0.0.1 sends its own name), and a browser page
// among them comes from the program's own page.

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// True when the connection from peer:peerPort to local:localPort belongs to this process's
// effective account or to the administrator.
bool isPeerAccountAllowed(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local, quint16 localPort);

// True when "host" is "127.0.0.1:<port>" or "localhost:<port>" (the name without case).
bool isLoopbackHost(const QString& host, quint16 port);

// True for no origin (not a browser page) or a page served by the local HTTP server:
// "http://127.0.0.1:<httpPort>" or "http://localhost:<httpPort>".
bool isLocalPageOrigin(const QString& origin, quint16 httpPort);

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
