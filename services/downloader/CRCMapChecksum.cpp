// The CRC-32 routines of CRCMap (reflected polynomial 0xEDB88320, as zip files have it). The
// register runs through Services::Crc32, which keeps it inverted as zlib does; the table serves
// the patch bytes, which run the register backwards.

#include "services/downloader/CRCMap.h"

#include "services/crypto/Crc32.h"
#include "services/downloader/CRCMapVerifyProgressProxy.h"
#include "services/platform/EnvUtils.h"

#include <QCryptographicHash>

#include <array>
#include <vector>

namespace Velmar {
namespace Downloader {

namespace {

using Table = std::array<quint32, 256>;

constexpr Table makeTable()
{
    Table t {};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr Table kTable = makeTable();

// Files are read in blocks of 1 MiB.
constexpr qint64 kBlockSize = 1048576;

// The table index whose entry has the given top byte; unique for this polynomial.
constexpr std::array<quint8, 256> makeReverse()
{
    std::array<quint8, 256> r {};
    for (quint32 i = 0; i < 256; ++i)
        r[kTable[i] >> 24] = static_cast<quint8>(i);
    return r;
}

constexpr std::array<quint8, 256> kReverse = makeReverse();

} // namespace

quint32 CRCMap::GetCRCInitialValue()
{
    return 0xFFFFFFFFu;
}

quint32 CRCMap::CalculateCRC(quint32 crc, const void* data, quint32 length)
{
    return ~Services::Crc32(~crc, data, length);
}

quint32 CRCMap::CalculateFinalCRC(quint32 crc)
{
    return ~crc;
}

void CRCMap::CalculateCRCPatchBytes(quint32 crcRegister, quint32 target, unsigned char out[4])
{
    // Walk the register back from the target over four unknown bytes: each step's table index
    // follows from the top byte, and the index is kept in the low byte that the step shifted out.
    quint32 x = target;
    for (int step = 0; step < 4; ++step) {
        const quint8 index = kReverse[x >> 24];
        x = ((x ^ kTable[index]) << 8) | index;
    }
    x ^= crcRegister;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(x >> (8 * i));
}

qint64 CRCMap::GetFileLength(const QString& path)
{
    qint64 size = 0;
    return EnvUtils::GetFileDetailsNative(path, size) ? size : 0;
}

QString CRCMap::GetCRCMapFriendlyContentIdHash(const QString& contentId)
{
    // The local 8-bit code page of this platform is UTF-8.
    const QByteArray digest = QCryptographicHash::hash(contentId.toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex().left(12));
}

CRCMap::FileCrc CRCMap::fileRegister(const QString& path, qint64 length, CRCMapVerifyProgressProxy* proxy,
                                     qint64 bytesBefore, quint32& crcRegister)
{
    QFile file(path);
    if (!file.exists())
        return FileCrc::Failed;
    const qint64 size = file.size();
    if (length == -1)
        length = size;
    if (size == 0 || size < length || length < 0 || !file.open(QIODevice::ReadOnly))
        return FileCrc::Failed;
    crcRegister = GetCRCInitialValue();
    std::vector<char> buffer(static_cast<std::size_t>(qMin<qint64>(length, kBlockSize)));
    qint64 done = 0;
    while (done < length) {
        if (proxy && proxy->stopRequested()) {
            crcRegister = 0;
            return FileCrc::Stopped;
        }
        const qint64 want = qMin<qint64>(length - done, static_cast<qint64>(buffer.size()));
        if (file.read(buffer.data(), want) != want)
            return FileCrc::Failed;
        crcRegister = CalculateCRC(crcRegister, buffer.data(), static_cast<quint32>(want));
        done += want;
        if (proxy) {
            proxy->stats().onDataReceived(static_cast<quint32>(want));
            proxy->verifyThreadUpdateProgress(bytesBefore + done, proxy->jobTotal());
        }
    }
    return FileCrc::Done;
}

quint32 CRCMap::CalculateCRCForFile(const QString& path, qint64 length, bool finalize)
{
    quint32 crcRegister = 0;
    if (fileRegister(path, length, nullptr, 0, crcRegister) != FileCrc::Done)
        return 0xFFFFFFFFu;
    return finalize ? CalculateFinalCRC(crcRegister) : crcRegister;
}

} // namespace Downloader
} // namespace Velmar
