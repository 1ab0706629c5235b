#include "oslayer/TcpTable.h"

#include "oslayer/OpenDescriptorScan.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace oslayer {

namespace {

// "0100007F:0CB3" as the kernel writes an IPv4 end: the address in the host's byte order, the port
// as a number.
QByteArray endText(quint32 address, quint16 port)
{
    // The address's bytes in network order, read as one number of this machine.
    const quint32 stored = qToBigEndian(address);
    return QByteArray::number(stored, 16).rightJustified(8, '0').toUpper() + ':'
        + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// The kernel's socket diagnostics, asked for exactly one connection: one answer whatever the size
// of the table (which holds every connection still in TIME_WAIT).
int ownerFromSocketDiagnostics(quint32 local, quint16 localPort, quint32 remote, quint16 remotePort, uid_t& owner)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(localPort);
    message.request.id.idiag_dport = htons(remotePort);
    message.request.id.idiag_src[0] = htonl(local);
    message.request.id.idiag_dst[0] = htonl(remote);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    int result = -1;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t got = recv(fd, answer, sizeof answer, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (got >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(header, size_t(got))) {
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY
                && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                owner = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
                result = 1;
            } else if (header->nlmsg_type == NLMSG_ERROR) {
                // ENOENT: the kernel knows no such connection; other errors leave the table to read.
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                result = error->error == -ENOENT ? 0 : -1;
            }
        }
    }
    close(fd);
    return result;
}

// The inodes of the sockets in `table` (a /proc/net/tcp or tcp6 file) that listen on `port` at
// one of `addresses` (as the kernel writes them).
void collectListeningInodes(const QString& table, quint16 port, const QList<QByteArray>& addresses,
                            std::vector<QByteArray>& inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray portText = QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    const QByteArray kListen = "0A";
    // Columns: slot, local end, remote end, state, queues, timer, retransmits, uid, timeout, inode.
    file.readLine();
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() < 10 || columns[3] != kListen)
            continue;
        const int colon = columns[1].indexOf(':');
        if (colon < 0 || columns[1].mid(colon + 1) != portText || !addresses.contains(columns[1].left(colon)))
            continue;
        inodes.push_back(columns[9]);
    }
}

} // namespace

bool GetLoopbackListenerProcessIds(quint16 port, std::vector<pid_t>& processIds)
{
    processIds.clear();
    std::vector<QByteArray> inodes;
    // 127.0.0.1 and every address; for IPv6 every address and 127.0.0.1 mapped into IPv6.
    collectListeningInodes(QStringLiteral("/proc/net/tcp"), port, {endText(0x7F000001u, 0).left(8), "00000000"},
                           inodes);
    collectListeningInodes(QStringLiteral("/proc/net/tcp6"), port,
                           {QByteArray(32, '0'), "0000000000000000FFFF0000" + endText(0x7F000001u, 0).left(8)},
                           inodes);
    if (inodes.empty())
        return false;
    std::vector<std::string> targets;
    for (const QByteArray& inode : inodes)
        targets.push_back("socket:[" + inode.toStdString() + "]");
    std::vector<bool> owned(targets.size(), false);
    char target[64];
    ForEachOpenDescriptor([&](pid_t pid, int fd, int fdFolder) {
        const ssize_t n = ::readlinkat(fdFolder, std::to_string(fd).c_str(), target, sizeof target);
        if (n <= 0 || n >= ssize_t(sizeof target))
            return;
        const std::string text(target, size_t(n));
        for (size_t i = 0; i < targets.size(); ++i) {
            if (targets[i] != text)
                continue;
            owned[i] = true;
            if (std::find(processIds.begin(), processIds.end(), pid) == processIds.end())
                processIds.push_back(pid);
        }
    });
    return std::all_of(owned.begin(), owned.end(), [](bool ownedSocket) { return ownedSocket; });
}

bool GetTcpConnectionOwner(quint32 local, quint16 localPort, quint32 remote, quint16 remotePort, uid_t& owner)
{
    const int asked = ownerFromSocketDiagnostics(local, localPort, remote, remotePort, owner);
    if (asked >= 0)
        return asked == 1;
    const QByteArray localEnd = endText(local, localPort);
    const QByteArray remoteEnd = endText(remote, remotePort);
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // Columns: slot, local end, remote end, state, queues, timer, retransmits, uid, ...
    table.readLine();
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() < 8 || columns[1] != localEnd || columns[2] != remoteEnd)
            continue;
        bool ok = false;
        const uint uid = columns[7].toUInt(&ok);
        if (!ok)
            return false;
        owner = uid_t(uid);
        return true;
    }
    return false;
}

} // namespace oslayer
