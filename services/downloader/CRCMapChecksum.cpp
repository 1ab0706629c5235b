// The CRC-32 routines of CRCMap over the reflected table of polynomial 0xEDB88320: slicing by
// sixteen (two runs of eight bytes per step, whose table look-ups do not wait on each other), then
// eight bytes, then the remaining bytes one by one.

#include "services/downloader/CRCMap.h"

#include "services/downloader/CRCMapVerifyProgressProxy.h"
#include "services/platform/EnvUtils.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <array>
#include <cstring>
#include <vector>

namespace Velmar {
namespace Downloader {

namespace {

using Tables = std::array<std::array<quint32, 256>, 16>;

constexpr Tables makeTables()
{
    Tables t {};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (quint32 i = 0; i < 256; ++i)
        for (int k = 1; k < 16; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = makeTables();

// Files are read in blocks of 1 MiB.
constexpr qint64 kBlockSize = 1048576;

// The table index whose entry has the given top byte; unique for this polynomial.
constexpr std::array<quint8, 256> makeReverse()
{
    std::array<quint8, 256> r {};
    for (quint32 i = 0; i < 256; ++i)
        r[kTables[0][i] >> 24] = static_cast<quint8>(i);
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
    const auto* p = static_cast<const unsigned char*>(data);
    while (length >= 16) {
        // Sixteen bytes as four little-endian words, whichever order the machine has.
        quint32 w[4];
        std::memcpy(w, p, 16);
        const quint32 a = qFromLittleEndian(w[0]) ^ crc;
        const quint32 b = qFromLittleEndian(w[1]);
        const quint32 c = qFromLittleEndian(w[2]);
        const quint32 d = qFromLittleEndian(w[3]);
        crc = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF]
            ^ kTables[12][a >> 24] ^ kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF]
            ^ kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFF]
            ^ kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24]
            ^ kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF]
            ^ kTables[0][d >> 24];
        p += 16;
        length -= 16;
    }
    if (length >= 8) {
        quint32 w[2];
        std::memcpy(w, p, 8);
        const quint32 low = qFromLittleEndian(w[0]) ^ crc;
        const quint32 high = qFromLittleEndian(w[1]);
        crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF]
            ^ kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF]
            ^ kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
        p += 8;
        length -= 8;
    }
    while (length--)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return crc;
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
        x = ((x ^ kTables[0][index]) << 8) | index;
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
