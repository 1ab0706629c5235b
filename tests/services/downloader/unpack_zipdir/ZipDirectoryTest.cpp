#include "services/downloader/source/protocols/ZipFileInfo.h"

#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;

namespace {

QByteArray le(quint64 value, int width)
{
    QByteArray out;
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// The fetch loop of the package protocol: starts with the last `tail` bytes and fetches back to
// the offset the reader names until it reads the directory or names nothing new.
bool readWithGrowLoop(const QByteArray& file, qint64 tail, ZipFileInfo& info, int* rounds = nullptr)
{
    const qint64 size = file.size();
    qint64 start = std::max<qint64>(0, size - tail);
    for (int round = 1; round < 100000; ++round) {
        MemBuffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(file.constData())) + start,
                         static_cast<unsigned>(size - start), false);
        info.Clear();
        qint64 required = -1;
        if (rounds)
            *rounds = round;
        if (info.ReadCentralDirectory(buffer, size, &required))
            return true;
        if (required >= start)
            return false;
        start = required;
    }
    return false;
}

void expectSameAsPython(const ZipFileInfo& info, const std::vector<ZipInfoRecord>& expected, const std::string& what)
{
    ASSERT_EQ(size_t(info.records().size()), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ZipFileEntryInfo& got = *info.records()[int(i)];
        const ZipInfoRecord& want = expected[i];
        EXPECT_EQ(got.name, want.name) << what;
        EXPECT_EQ(got.crc, want.crc) << what << " " << want.name.toStdString();
        EXPECT_EQ(got.compressedSize, want.compressedSize) << what << " " << want.name.toStdString();
        EXPECT_EQ(got.uncompressedSize, want.uncompressedSize) << what << " " << want.name.toStdString();
        EXPECT_EQ(got.localHeaderOffset, want.headerOffset) << what << " " << want.name.toStdString();
        EXPECT_EQ(got.compressionMethod, want.method) << what;
        EXPECT_EQ(got.flags, want.flags) << what;
        EXPECT_EQ(got.dosDate, want.dosDate) << what;
        EXPECT_EQ(got.dosTime, want.dosTime) << what;
        if (::testing::Test::HasFailure())
            return;
    }
}

QByteArray unicodePathBlock(int version, const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    return le(0x7075, 2) + le(1 + 4 + utf8.size(), 2) + char(version) + le(0x12345678, 4) + utf8;
}

ZipMember member(const char* name, const QByteArray& data = QByteArray())
{
    ZipMember m;
    m.name = name;
    m.data = data;
    return m;
}

struct Fixture {
    std::string name;
    std::vector<ZipMember> members;
    ZipOptions options;
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> all;
    {
        Fixture f {"mixed", {}, {}};
        ZipMember stored = member("stored.txt", QByteArray("stored bytes"));
        stored.method = 0;
        ZipMember fast = member("Bin/fast.bin");
        fast.kind = "text";
        fast.size = 40000;
        fast.level = 1;
        ZipMember best = member("Bin/best.bin");
        best.kind = "text";
        best.size = 40000;
        best.level = 9;
        ZipMember utf8 = member("Daten/Übersicht-ñ.txt", QByteArray("utf-8 name"));
        ZipMember dosDir = member("dosdir/");
        dosDir.createSystem = 0;
        ZipMember unixDir = member("unixdir/");
        ZipMember v1 = member("plain-name-1.txt", QByteArray("v1"));
        v1.extra = unicodePathBlock(1, QStringLiteral("名前-1.txt"));
        ZipMember v2 = member("plain-name-2.txt", QByteArray("v2"));
        v2.extra = unicodePathBlock(2, QStringLiteral("名前-2.txt"));
        ZipMember odd = member("odd-time.txt", QByteArray("t"));
        odd.dateTime[0] = 2107;
        odd.dateTime[5] = 58;
        f.members = {stored, fast, best, utf8, dosDir, unixDir, v1, v2, odd};
        all.push_back(f);
    }
    {
        Fixture f {"zip64", {}, {}};
        f.options.forceZip64 = true;
        ZipMember a = member("a.bin");
        a.kind = "random";
        a.size = 5000;
        f.members = {a, member("b.txt", QByteArray("bee"))};
        all.push_back(f);
    }
    {
        Fixture f {"descriptors", {}, {}};
        f.options.streamed = true;
        ZipMember a = member("a.txt");
        a.kind = "text";
        a.size = 10000;
        f.members = {a, member("b.txt", QByteArray("bee"))};
        all.push_back(f);
    }
    {
        Fixture f {"comment-65513", {member("c.txt", QByteArray("c"))}, {}};
        f.options.comment = QByteArray(65513, 'k');
        all.push_back(f);
    }
    return all;
}

} // namespace

TEST(UnpackZipdir, FixturesReadAsPythonReadsThemFromEveryTailSize)
{
    const std::string dir = makeTempDir();
    for (const Fixture& fixture : fixtures()) {
        const std::string path = dir + "/" + fixture.name + ".zip";
        ASSERT_TRUE(makeZip(path, fixture.members, fixture.options)) << fixture.name;
        const QByteArray file = readWholeFile(path);
        std::vector<ZipInfoRecord> expected = pythonInfoList(path);
        if (fixture.name == "mixed" && expected.size() > 6)
            expected[6].name = QStringLiteral("名前-1.txt"); // python3 does not read Unicode-path blocks
        ASSERT_EQ(expected.size(), fixture.members.size()) << fixture.name;
        for (qint64 tail : {qint64(22), qint64(1024), qint64(8192), qint64(file.size())}) {
            ZipFileInfo info;
            int rounds = 0;
            ASSERT_TRUE(readWithGrowLoop(file, tail, info, &rounds)) << fixture.name << " tail " << tail;
            expectSameAsPython(info, expected, fixture.name + " tail " + std::to_string(tail));
            if (tail == file.size())
                EXPECT_EQ(rounds, 1) << fixture.name;
        }
        if (fixture.name == "comment-65513") {
            ZipFileInfo info;
            ASSERT_TRUE(readWithGrowLoop(file, file.size(), info));
            EXPECT_EQ(info.comment, QString(65513, QLatin1Char('k')));
        }
        if (fixture.name == "mixed") {
            ZipFileInfo info;
            ASSERT_TRUE(readWithGrowLoop(file, file.size(), info));
            const auto& r = info.records();
            EXPECT_EQ(r[6]->name, QStringLiteral("名前-1.txt")); // version 1 replaces the name
            EXPECT_EQ(r[7]->name, QStringLiteral("plain-name-2.txt")); // version 2 does not
            EXPECT_TRUE(r[4]->IsDirectory());
            EXPECT_EQ(r[4]->GetAttributes(), 0x10u);
            EXPECT_TRUE(r[5]->IsDirectory());
            EXPECT_EQ(r[5]->GetAttributes(), (0x10u | (0040755u << 16)) & 0xFFFF);
            EXPECT_FALSE(r[0]->IsDirectory());
            // Members written back to back: each data offset is where the next header begins,
            // less the compressed size; the last one is measured from the directory.
            for (int i = 0; i < r.size(); ++i) {
                const qint64 end = i + 1 < r.size() ? r[i + 1]->localHeaderOffset : info.centralDirectoryOffset;
                EXPECT_EQ(r[i]->GetDataOffset(), end - r[i]->compressedSize);
                EXPECT_GT(r[i]->GetDataOffset(), r[i]->localHeaderOffset);
            }
        }
    }
}

TEST(UnpackZipdir, SeventyThousandMembersAreNotLostToTheSixteenBitCount)
{
    const std::string path = makeTempDir() + "/many.zip";
    const char script[] = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(70000):
        z.writestr('f/%05d' % i, b'')
)PY";
    ASSERT_EQ(runProgram({"python3", "-c", script, path}), 0);
    const QByteArray file = readWholeFile(path);
    // The end record holds 0xFFFF counts but the real directory offset.
    ASSERT_EQ(file.mid(file.size() - 22 + 10, 2), QByteArray("\xFF\xFF"));
    ZipFileInfo info;
    ASSERT_TRUE(readWithGrowLoop(file, 1024, info));
    ASSERT_EQ(info.records().size(), 70000);
    EXPECT_EQ(info.records().last()->name, QStringLiteral("f/69999"));
}

TEST(UnpackZipdir, ACountShortOfTheDirectoryIsADamagedArchive)
{
    const std::string path = makeTempDir() + "/three.zip";
    ASSERT_TRUE(makeZip(path, {member("a.txt", QByteArray("a")), member("b.txt", QByteArray("b")),
                               member("c.txt", QByteArray("c"))}));
    const QByteArray file = readWholeFile(path);
    const int end = file.lastIndexOf(QByteArray("PK\x05\x06", 4));
    for (int count : {3, 2, 0}) {
        QByteArray damaged = file;
        damaged.replace(end + 8, 2, le(count, 2));
        damaged.replace(end + 10, 2, le(count, 2));
        ZipFileInfo info;
        EXPECT_EQ(readWithGrowLoop(damaged, damaged.size(), info), count == 3) << count;
    }
}

// Downloaded packages carry nothing in front. An archive appended to a stub whose offsets still
// count from the archive's own start is refused rather than read with every fetch position moved;
// one whose writer counted the stub reads as python reads it.
TEST(UnpackZipdir, AStubInFrontIsReadOnlyWithOffsetsThatCountIt)
{
    const std::string dir = makeTempDir();
    ZipMember text = member("a.txt");
    text.kind = "text";
    text.size = 3000;
    ASSERT_TRUE(makeZip(dir + "/plain.zip", {text, member("b.txt", QByteArray("bee"))}));
    const QByteArray stub(4096, 'M');
    const QByteArray unadjusted = stub + readWholeFile(dir + "/plain.zip");
    ZipFileInfo info;
    EXPECT_FALSE(readWithGrowLoop(unadjusted, unadjusted.size(), info));
    EXPECT_FALSE(readWithGrowLoop(unadjusted, 1024, info));

    const char appendAfterStub[] = R"PY(
import sys, zipfile
with open(sys.argv[1], 'wb') as f:
    f.write(b'M' * 4096)
with zipfile.ZipFile(sys.argv[1], 'a') as z:
    z.writestr('a.txt', 'stub then archive\n' * 100, zipfile.ZIP_DEFLATED)
    z.writestr('b.txt', b'bee')
)PY";
    const std::string adjusted = dir + "/adjusted.zip";
    ASSERT_EQ(runProgram({"python3", "-c", appendAfterStub, adjusted}), 0);
    const std::vector<ZipInfoRecord> expected = pythonInfoList(adjusted);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[0].headerOffset, 4096);
    for (qint64 tail : {qint64(1024), qint64(readWholeFile(adjusted).size())}) {
        ZipFileInfo read;
        ASSERT_TRUE(readWithGrowLoop(readWholeFile(adjusted), tail, read)) << tail;
        expectSameAsPython(read, expected, "adjusted stub");
    }
}

TEST(UnpackZipdir, CommentsPastTheSearchWindowHideTheEndRecord)
{
    const std::string path = makeTempDir() + "/comment.zip";
    ZipOptions options;
    options.comment = QByteArray(65514, 'k');
    ASSERT_TRUE(makeZip(path, {member("c.txt", QByteArray("c"))}, options));
    const QByteArray file = readWholeFile(path);
    ZipFileInfo info;
    int rounds = 0;
    EXPECT_FALSE(readWithGrowLoop(file, 1024, info, &rounds));
    EXPECT_GT(rounds, 60); // grew a KiB at a time to the whole file, then gave up
}

namespace {

// A directory of one record whose sizes and offset stand in Zip64 forms, as written for
// members past 4 GiB: central header, Zip64 end record, locator, end record.
struct Zip64Tail {
    QByteArray bytes;
    qint64 fileSize;
    qint64 recordOffset;
};

Zip64Tail zip64Tail(quint64 uncompressed, quint64 compressed, quint64 headerOffset, quint64 directoryOffset,
                    quint64 count = 1)
{
    const QByteArray name("big.bin");
    const QByteArray extra = le(1, 2) + le(24, 2) + le(uncompressed, 8) + le(compressed, 8) + le(headerOffset, 8);
    QByteArray central = le(0x02014B50, 4) + le(0x031E, 2) + le(45, 2) + le(0, 2) + le(8, 2) + le(0x6000, 2) +
                         le(0x5021, 2) + le(0xCAFEF00D, 4) + le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) +
                         le(name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                         le(0xFFFFFFFF, 4) + name + extra;
    const quint64 recordOffset = directoryOffset + central.size();
    const QByteArray record = le(0x06064B50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                              le(count, 8) + le(count, 8) + le(central.size(), 8) + le(directoryOffset, 8);
    const QByteArray locator = le(0x07064B50, 4) + le(0, 4) + le(recordOffset, 8) + le(1, 4);
    const QByteArray end = le(0x06054B50, 4) + le(0, 2) + le(0, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) +
                           le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
    const QByteArray tail = central + record + locator + end;
    return {tail, qint64(directoryOffset) + tail.size(), qint64(recordOffset)};
}

bool readTail(const QByteArray& tail, qint64 fileSize, ZipFileInfo& info, qint64& required)
{
    MemBuffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(tail.constData())),
                     static_cast<unsigned>(tail.size()), false);
    info.Clear();
    return info.ReadCentralDirectory(buffer, fileSize, &required);
}

} // namespace

TEST(UnpackZipdir, Zip64FieldsPastFourGiB)
{
    const quint64 fiveGiB = 5ull << 30;
    const Zip64Tail t = zip64Tail(fiveGiB + 7, fiveGiB + 3, fiveGiB + 11, 3 * fiveGiB);
    ZipFileInfo info;
    qint64 required = -1;
    ASSERT_TRUE(readTail(t.bytes, t.fileSize, info, required));
    EXPECT_EQ(required, qint64(3 * fiveGiB));
    ASSERT_EQ(info.records().size(), 1);
    const ZipFileEntryInfo& r = *info.records()[0];
    EXPECT_EQ(r.uncompressedSize, qint64(fiveGiB + 7)); // uncompressed first
    EXPECT_EQ(r.compressedSize, qint64(fiveGiB + 3));
    EXPECT_EQ(r.localHeaderOffset, qint64(fiveGiB + 11));
    EXPECT_EQ(r.GetDataOffset(), qint64(3 * fiveGiB - (fiveGiB + 3)));

    // Without the locator in the buffer: one more KiB. With the Zip64 record before the buffer:
    // the record's offset.
    const QByteArray endOnly = t.bytes.right(22);
    EXPECT_FALSE(readTail(endOnly, t.fileSize, info, required));
    EXPECT_EQ(required, t.fileSize - 22 - 1024);
    const QByteArray locatorAndEnd = t.bytes.right(42);
    EXPECT_FALSE(readTail(locatorAndEnd, t.fileSize, info, required));
    EXPECT_EQ(required, t.recordOffset);
}

TEST(UnpackZipdir, DamagedOrOverrunningStructuresFailWithoutReadingOutside)
{
    struct Case {
        const char* what;
        QByteArray tail;
        qint64 fileSize;
        qint64 required;
    };
    const QByteArray emptyEnd = le(0x06054B50, 4) + QByteArray(16, '\0') + le(0, 2);
    const quint64 fiveGiB = 5ull << 30;
    const Zip64Tail good = zip64Tail(10, 10, 0, fiveGiB);
    QByteArray shortSize(good.bytes);
    shortSize.replace(good.bytes.size() - 98 + 4, 8, le(43, 8)); // Zip64 record's size field below 44
    QByteArray runningPast(good.bytes);
    runningPast.replace(good.bytes.size() - 98 + 40, 8, le(good.bytes.size() * 4, 8)); // directory size
    QByteArray recordAfterLocator(good.bytes);
    recordAfterLocator.replace(good.bytes.size() - 42 + 8, 8, le(good.fileSize - 30, 8)); // runs off the end
    const QByteArray noDirectory =
        le(0x06054B50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(46, 4) + le(100, 4) + le(0, 2);
    const Case cases[] = {
        {"end record only", emptyEnd, 22, 0}, // the one case that succeeds: zero records
        {"offset at the file size", le(0x06054B50, 4) + QByteArray(12, '\0') + le(22, 4) + le(0, 2), 22, 0},
        {"Zip64 size field below 44", shortSize, good.fileSize, 0},
        {"directory size past the buffer", runningPast, good.fileSize, 0},
        {"Zip64 record running off the buffer", recordAfterLocator, good.fileSize, 0},
        {"directory bytes that are not a header", QByteArray(46, 'x') + noDirectory.left(16) + le(0, 4) + le(0, 2),
         46 + 22, 0},
        {"file smaller than the buffer", emptyEnd, 10, 0},
    };
    for (const Case& c : cases) {
        ZipFileInfo info;
        qint64 required = -1;
        const bool read = readTail(c.tail, c.fileSize, info, required);
        EXPECT_EQ(read, std::string(c.what) == "end record only") << c.what;
        EXPECT_EQ(required, c.required) << c.what;
    }
}

TEST(UnpackZipdir, AHugeRecordCountOverOneRecordAllocatesNothingByCount)
{
    const Zip64Tail t = zip64Tail(10, 10, 0, 1000, 1ull << 40);
    ZipFileInfo info;
    qint64 required = -1;
    EXPECT_FALSE(readTail(t.bytes, t.fileSize, info, required)); // the second header does not decode
    EXPECT_EQ(required, 0);
    EXPECT_EQ(info.records().size(), 1);
}

TEST(UnpackZipdir, ExtraFieldsAndLocalHeaders)
{
    ZipFileEntryInfo entry;
    entry.extra = le(0x5455, 2) + le(5, 2) + QByteArray("\x01\x02\x03\x04\x05", 5) + le(0x0001, 2) + le(4, 2) +
                  QByteArray("abc", 3);
    MemBuffer data;
    EXPECT_TRUE(entry.FindExtraField(0x5455, data));
    EXPECT_EQ(data.TotalSize(), 5u);
    EXPECT_FALSE(entry.FindExtraField(0x0001, data)); // declares 4, only 3 remain
    EXPECT_FALSE(entry.FindExtraField(0x7075, data));

    const QByteArray local = le(0x04034B50, 4) + le(20, 2) + le(8, 2) + le(8, 2) + le(1, 2) + le(2, 2) +
                             le(0xAABBCCDD, 4) + le(5, 4) + le(6, 4) + le(3, 2) + le(4, 2);
    MemBuffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(local.constData())), local.size(), false);
    buffer.SetByteOrder(MemBuffer::LittleEndian);
    ZipLocalFileHeader header;
    ASSERT_TRUE(ReadLocalFileHeader(header, buffer));
    EXPECT_EQ(header.crc, 0xAABBCCDDu);
    EXPECT_EQ(header.nameLength, 3);
    EXPECT_EQ(header.extraLength, 4);
    MemBuffer shortBuffer(reinterpret_cast<unsigned char*>(const_cast<char*>(local.constData())), 29, false);
    EXPECT_FALSE(ReadLocalFileHeader(header, shortBuffer));

    MemBuffer tiny(reinterpret_cast<unsigned char*>(const_cast<char*>(local.constData())), 3, false);
    EXPECT_EQ(FindSignatureBackwards(tiny, 0x04034B50, 0, 100), -1);
    EXPECT_EQ(FindSignatureBackwards(buffer, 0x04034B50, 0, 100), 0);
    EXPECT_EQ(FindSignatureBackwards(buffer, 0x04034B50, 0, 29), -1); // must lie wholly in the window
}
