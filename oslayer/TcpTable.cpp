#include "oslayer/TcpTable.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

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

} // namespace

bool GetTcpConnectionOwner(quint32 local, quint16 localPort, quint32 remote, quint16 remotePort, uid_t& owner)
{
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
