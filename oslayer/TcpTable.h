#pragma once
// The machine's TCP connection table with each connection's owner, as GetExtendedTcpTable with
// owner rows reports it. Here a row's owner is the account that made the socket; the kernel's
// socket diagnostics answer for the one connection asked, the table file when they cannot.

#include <QtGlobal>

#include <sys/types.h>

#include <vector>

namespace oslayer {

// The account that owns the IPv4 connection whose own end is local:localPort and whose other end
// is remote:remotePort (addresses as numbers, 127.0.0.1 is 0x7F000001). False when the table holds
// no such connection (or cannot be read).
bool GetTcpConnectionOwner(quint32 local, quint16 localPort, quint32 remote, quint16 remotePort, uid_t& owner);

// The processes that own a socket listening for connections to 127.0.0.1:port, as the owning-pid
// listener table (TCP_TABLE_OWNER_PID_LISTENER) names them: sockets bound to that address or to
// every address, IPv4 or IPv6 (which may take IPv4 connections too). The listening rows of
// /proc/net/tcp and /proc/net/tcp6 give the sockets, the open descriptors of every process give
// their owners. False when nothing listens there, or when a listening socket has no owner the
// caller can see (another account's process, unless the caller is root): an unknown owner is
// never left out of the answer.
bool GetLoopbackListenerProcessIds(quint16 port, std::vector<pid_t>& processIds);

} // namespace oslayer
