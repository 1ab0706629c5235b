#include "CrcMapTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace CrcMapTest;
using Velmar::Downloader::CRCMap;

TEST(Crc32, CheckValueAndZlibOverSplitBuffers)
{
    const char* check = "123456789";
    EXPECT_EQ(CRCMap::CalculateFinalCRC(CRCMap::CalculateCRC(CRCMap::GetCRCInitialValue(), check, 9)), 0xCBF43926u);
    EXPECT_EQ(CRCMap::CalculateCRC(0x12345678u, check, 0), 0x12345678u);

    std::mt19937 engine(7);
    for (int round = 0; round < 40; ++round) {
        const int size = static_cast<int>(engine() % 5000);
        const QByteArray bytes = seededBytes(size, static_cast<unsigned>(round));
        const auto* data = reinterpret_cast<const Bytef*>(bytes.constData());
        const uLong expected = crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size));
        // Any split into two runs, and any start alignment, gives the same value.
        const int split = size ? static_cast<int>(engine() % static_cast<unsigned>(size + 1)) : 0;
        quint32 reg = CRCMap::GetCRCInitialValue();
        reg = CRCMap::CalculateCRC(reg, bytes.constData(), static_cast<quint32>(split));
        reg = CRCMap::CalculateCRC(reg, bytes.constData() + split, static_cast<quint32>(size - split));
        EXPECT_EQ(CRCMap::CalculateFinalCRC(reg), expected) << size << "/" << split;
    }
}

TEST(Crc32, PatchBytesReachAnyTargetRegister)
{
    std::mt19937 engine(11);
    for (int round = 0; round < 1000; ++round) {
        const quint32 from = engine();
        const quint32 target = engine();
        unsigned char patch[4];
        CRCMap::CalculateCRCPatchBytes(from, target, patch);
        EXPECT_EQ(CRCMap::CalculateCRC(from, patch, 4), target) << from << " " << target;
    }
}

TEST(Crc32, FilesAndTheirFailures)
{
    const QString folder = freshFolder();
    const QByteArray big = seededBytes(2 * 1048576 + 12345, 3);
    writeFile(folder + QStringLiteral("big.bin"), big);
    writeFile(folder + QStringLiteral("three.bin"), QByteArray("abc"));
    writeFile(folder + QStringLiteral("empty.bin"), QByteArray());
    const auto zlibCrc = [](const QByteArray& bytes) {
        return static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()),
                                          static_cast<uInt>(bytes.size())));
    };

    struct Case {
        const char* name;
        qint64 length;
        bool finalize;
        quint32 crc;
    };
    const Case cases[] = {
        {"missing.bin", -1, true, 0xFFFFFFFFu},
        {"empty.bin", -1, true, 0xFFFFFFFFu}, // as stored maps have always had it
        {"empty.bin", 0, true, 0xFFFFFFFFu},
        {"three.bin", 4, true, 0xFFFFFFFFu},
        {"three.bin", 0, true, 0u},
        {"three.bin", 0, false, 0xFFFFFFFFu},
        {"three.bin", -1, true, zlibCrc("abc")},
        {"three.bin", 2, true, zlibCrc("ab")},
        {"three.bin", -1, false, ~zlibCrc("abc")},
        {"big.bin", -1, true, zlibCrc(big)},
        {"big.bin", 1048577, true, zlibCrc(big.left(1048577))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRCMap::CalculateCRCForFile(folder + QLatin1String(c.name), c.length, c.finalize), c.crc)
            << c.name << " " << c.length;
    EXPECT_EQ(CRCMap::GetFileLength(folder + QStringLiteral("big.bin")), big.size());
    EXPECT_EQ(CRCMap::GetFileLength(folder + QStringLiteral("missing.bin")), 0);

    // gzip's trailer holds the CRC-32 of what it compressed.
    if (VelmarTest::haveProgram("gzip")) {
        const std::string out = VelmarTest::runShell("gzip -c '" + (folder + QStringLiteral("big.bin")).toStdString()
                                                     + "' | tail -c8 | od -An -tx4 -N4");
        EXPECT_EQ(QString::fromStdString(out).trimmed().toUInt(nullptr, 16),
                  CRCMap::CalculateCRCForFile(folder + QStringLiteral("big.bin")));
    }
}

TEST(Crc32, ContentIdHash)
{
    EXPECT_EQ(CRCMap::GetCRCMapFriendlyContentIdHash(QStringLiteral("selfupdate")), QStringLiteral("1df98488909e"));
}
