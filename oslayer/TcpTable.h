#pragma once
// The machine's TCP connection table with each connection's owner, as GetExtendedTcpTable with
// owner rows reports it. Here a row's owner is the account that made the socket; the kernel's
// socket diagnostics answer for the one connection asked, the table file when they cannot.

#include <QtGlobal>

#include <sys/types.h>

namespace oslayer {

// The account that owns the IPv4 connection whose own end is local:localPort and whose other end
// is remote:remotePort (addresses as numbers, 127.0.0.1 is 0x7F000001). False when the table holds
// no such connection (or cannot be read).
bool GetTcpConnectionOwner(quint32 local, quint16 localPort, quint32 remote, quint16 remotePort, uid_t& owner);

} // namespace oslayer
