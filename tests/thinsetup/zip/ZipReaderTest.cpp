#include "ThinSetup/zip/zipReader.h"

#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

using Velmar::ThinSetup::ZipEntry;
using Velmar::ThinSetup::ZipReaderCallback;
using Velmar::ThinSetup::zipReader;
using VelmarTest::zipMember;

namespace {

struct MemorySink : ZipReaderCallback {
    QByteArray data;
    int writes = 0;
    bool finished = false;
    bool write(const void* bytes, size_t length) override
    {
        ++writes;
        data.append(static_cast<const char*>(bytes), static_cast<int>(length));
        return true;
    }
    bool finish() override
    {
        finished = true;
        return true;
    }
};

quint32 get32(const QByteArray& zip, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(zip.constData() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24);
}
int get16(const QByteArray& zip, int at) { return static_cast<int>(get32(zip, at) & 0xFFFF); }
void put16(QByteArray& zip, int at, quint32 value)
{
    zip[at] = char(value & 0xFF);
    zip[at + 1] = char((value >> 8) & 0xFF);
}
void put32(QByteArray& zip, int at, quint32 value)
{
    put16(zip, at, value & 0xFFFF);
    put16(zip, at + 2, value >> 16);
}

int endRecord(const QByteArray& zip) { return zip.lastIndexOf(QByteArray("PK\x05\x06", 4)); }

// The central directory header of entry `index`.
int centralHeader(const QByteArray& zip, int index)
{
    int at = static_cast<int>(get32(zip, endRecord(zip) + 16));
    for (int i = 0; i < index; ++i)
        at += 46 + get16(zip, at + 28) + get16(zip, at + 30) + get16(zip, at + 32);
    return at;
}

int dataStart(const QByteArray& zip, int index)
{
    const int local = static_cast<int>(get32(zip, centralHeader(zip, index) + 42));
    return local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
}

std::string runPython(const std::string& script, const std::string& path)
{
    EXPECT_EQ(VelmarTest::runProgram({"python3", "-c", script, path}), 0) << script;
    return path;
}

// The archive the cases start from: deflated text, stored random bytes, an empty file, a folder
// and a deflated file in it; larger than the 16 KiB the end record is looked for in.
std::vector<VelmarTest::ZipMember> baseMembers(int storedMethod = 0)
{
    return {zipMember("a.txt", "text", 20000, 8), zipMember("b.bin", "random", 20000, storedMethod),
            zipMember("empty", "bytes", 0, 0), zipMember("dir/", "bytes", 0, 0),
            zipMember("dir/c.dat", "zeros", 30000, 8)};
}

QByteArray makeArchive(const std::string& dir, const VelmarTest::ZipOptions& options = {},
                       const std::vector<VelmarTest::ZipMember>& members = baseMembers())
{
    const std::string path = dir + "/made.zip";
    EXPECT_TRUE(VelmarTest::makeZip(path, members, options));
    return VelmarTest::readWholeFile(path);
}

// Written with every ZIP64 record python knows: the limits that trigger them lowered to 0.
const char kZip64Everywhere[] = R"PY(
import sys, zipfile
zipfile.ZIP64_LIMIT = 0
zipfile.ZIP_FILECOUNT_LIMIT = 0
with zipfile.ZipFile(sys.argv[1], 'w', allowZip64=True) as z:
    z.writestr(zipfile.ZipInfo('big.txt'), 'line of text\n' * 2000, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('raw.bin'), bytes(range(256)) * 80, zipfile.ZIP_STORED)
)PY";

// A central directory of about 72 MB: 1100 empty entries with the longest comment each.
const char kHugeDirectory[] = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('pad.bin', bytes(20000), zipfile.ZIP_STORED)
    for i in range(1100):
        info = zipfile.ZipInfo('e%04d' % i)
        info.comment = b'c' * 65535
        z.writestr(info, b'')
)PY";

struct ReaderCase {
    const char* name;
    std::function<QByteArray(const std::string& dir)> make;
    bool initOk;
    int failingEntry; // -1: every entry extracts, equal to what unzip writes
};

QByteArray patched(const std::string& dir, const std::function<void(QByteArray&)>& change)
{
    QByteArray zip = makeArchive(dir);
    change(zip);
    return zip;
}

// The base archive with both counts of its end record (this disk's and all) set to `count`.
QByteArray withEntryCount(const std::string& dir, int count)
{
    return patched(dir, [count](QByteArray& z) {
        put16(z, endRecord(z) + 8, count);
        put16(z, endRecord(z) + 10, count);
    });
}

const ReaderCase kCases[] = {
    {"stored and deflate entries", [](const std::string& d) { return makeArchive(d); }, true, -1},
    {"force_zip64 entries",
     [](const std::string& d) {
         VelmarTest::ZipOptions o;
         o.forceZip64 = true;
         return makeArchive(d, o);
     },
     true, -1},
    {"ZIP64 end records and extras",
     [](const std::string& d) { return VelmarTest::readWholeFile(runPython(kZip64Everywhere, d + "/z64.zip")); },
     true, -1},
    {"4096-byte prefix", [](const std::string& d) { return QByteArray(4096, 'M') + makeArchive(d); }, true, -1},
    {"stored entries with data descriptors",
     [](const std::string& d) {
         VelmarTest::ZipOptions o;
         o.streamed = true;
         return makeArchive(d, o);
     },
     true, -1},
    {"10000 bytes", [](const std::string& d) { return makeArchive(d, {}, {zipMember("r", "random", 9900, 0)}); },
     true, -1},
    {"173 bytes",
     [](const std::string& d) {
         const QByteArray zip = makeArchive(d, {}, {zipMember("hello.txt", "random", 57, 0)});
         EXPECT_EQ(zip.size(), 173);
         return zip;
     },
     true, -1},
    {"4096-byte prefix before 300 bytes",
     [](const std::string& d) { return QByteArray(4096, 'M') + makeArchive(d, {}, {zipMember("t", "text", 300, 8)}); },
     true, -1},
    {"20000-byte comment",
     [](const std::string& d) {
         VelmarTest::ZipOptions o;
         o.comment = QByteArray(20000, 'c');
         return makeArchive(d, o);
     },
     false, -1},
    {"70 MB central directory",
     [](const std::string& d) { return VelmarTest::readWholeFile(runPython(kHugeDirectory, d + "/huge.zip")); }, false,
     -1},
    {"entry count too high", [](const std::string& d) { return withEntryCount(d, 6); }, false, -1},
    {"entry count one short", [](const std::string& d) { return withEntryCount(d, 4); }, false, -1},
    {"entry count 0", [](const std::string& d) { return withEntryCount(d, 0); }, false, -1},
    {"ZIP64 entry count one short",
     [](const std::string& d) {
         QByteArray z = VelmarTest::readWholeFile(runPython(kZip64Everywhere, d + "/z64.zip"));
         const int record = z.lastIndexOf(QByteArray("PK\x06\x06", 4));
         put32(z, record + 24, 1);
         put32(z, record + 32, 1);
         return z;
     },
     false, -1},
    {"recorded offset past the expected start",
     [](const std::string& d) {
         return patched(d, [](QByteArray& z) { put32(z, endRecord(z) + 16, get32(z, endRecord(z) + 16) + 1); });
     },
     false, -1},
    {"offset 0xFFFFFFFF without a ZIP64 extra",
     [](const std::string& d) { return patched(d, [](QByteArray& z) { put32(z, centralHeader(z, 0) + 42, 0xFFFFFFFF); }); },
     true, 0},
    {"sizes 0xFFFFFFFF without a ZIP64 extra",
     [](const std::string& d) {
         return patched(d, [](QByteArray& z) {
             put32(z, centralHeader(z, 1) + 20, 0xFFFFFFFF);
             put32(z, centralHeader(z, 1) + 24, 0xFFFFFFFF);
         });
     },
     true, 1},
    {"local header past the end",
     [](const std::string& d) {
         return patched(d, [](QByteArray& z) { put32(z, centralHeader(z, 0) + 42, z.size() - 10); });
     },
     true, 0},
    {"stored data past the end",
     [](const std::string& d) {
         return patched(d, [](QByteArray& z) {
             put32(z, centralHeader(z, 1) + 20, z.size());
             put32(z, centralHeader(z, 1) + 24, z.size());
         });
     },
     true, 1},
    {"truncated deflate stream",
     [](const std::string& d) {
         return patched(d, [](QByteArray& z) { put32(z, centralHeader(z, 0) + 20, get32(z, centralHeader(z, 0) + 20) / 2); });
     },
     true, 0},
    {"method 12", [](const std::string& d) { return patched(d, [](QByteArray& z) { put16(z, centralHeader(z, 0) + 10, 12); }); },
     true, 0},
    {"one flipped stored byte",
     [](const std::string& d) { return patched(d, [](QByteArray& z) { z[dataStart(z, 1) + 4000] = char(z[dataStart(z, 1) + 4000] ^ 1); }); },
     true, 1},
    {"one flipped deflated byte",
     [](const std::string& d) { return patched(d, [](QByteArray& z) { z[dataStart(z, 0) + 200] = char(z[dataStart(z, 0) + 200] ^ 0x40); }); },
     true, 0},
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ZipReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ZipReaderCases, InitAndExtractionAgreeWithUnzip)
{
    const ReaderCase& c = GetParam();
    const std::string dir = VelmarTest::makeTempDir();
    const QByteArray zip = c.make(dir);
    zipReader reader;
    ASSERT_EQ(reader.Init(zip.constData(), zip.size()), c.initOk);
    if (!c.initOk) {
        ZipEntry entry;
        MemorySink sink;
        EXPECT_FALSE(reader.GetFileHeader(0, entry));
        EXPECT_FALSE(reader.ExtractFile(0, sink));
        return;
    }
    if (c.failingEntry >= 0) {
        MemorySink sink;
        EXPECT_FALSE(reader.ExtractFile(c.failingEntry, sink));
        EXPECT_FALSE(sink.finished);
        return;
    }
    const std::string archive = dir + "/case.zip";
    QFile out(QString::fromStdString(archive));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(zip) == zip.size());
    out.close();
    const int unzipStatus = VelmarTest::runProgram({"unzip", "-q", "-d", dir + "/unzipped", archive});
    ASSERT_TRUE(unzipStatus == 0 || unzipStatus == 1) << unzipStatus; // 1: a warning (prefixed data)
    ASSERT_GT(reader.GetFileCount(), 0);
    qint64 total = 0;
    for (int i = 0; i < reader.GetFileCount(); ++i) {
        ZipEntry entry;
        ASSERT_TRUE(reader.GetFileHeader(i, entry));
        total += static_cast<qint64>(entry.uncompressedSize);
        if (zipReader::IsDirectory(entry))
            continue;
        MemorySink sink;
        ASSERT_TRUE(reader.ExtractFile(i, sink)) << entry.name.constData();
        EXPECT_TRUE(sink.finished);
        EXPECT_GE(sink.writes, 1); // an empty stored entry is one write of nothing
        EXPECT_EQ(sink.data, VelmarTest::readWholeFile(dir + "/unzipped/" + entry.name.toStdString()))
            << entry.name.constData();
    }
    EXPECT_EQ(reader.GetTotalUncompressedSize(), total);
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipReaderCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ZipReader, DirectoryAndLinkDetection)
{
    const std::string dir = VelmarTest::makeTempDir();
    struct Kind {
        const char* name;
        long long attributes;
        bool directory;
        bool link;
    };
    const Kind kinds[] = {
        {"slash/", 0, true, false},
        {"dosdir", 0x10, true, false},
        {"unixdir", 040755LL << 16, true, false},
        {"link", 0120777LL << 16, false, true},
        {"file", 0100644LL << 16, false, false},
    };
    std::vector<VelmarTest::ZipMember> members{zipMember("pad", "random", 17000, 0)};
    for (const Kind& k : kinds) {
        VelmarTest::ZipMember m = zipMember(k.name, "bytes", 0, 0);
        m.externalAttributes = k.attributes;
        members.push_back(m);
    }
    const QByteArray zip = makeArchive(dir, {}, members);
    zipReader reader;
    ASSERT_TRUE(reader.Init(zip.constData(), zip.size()));
    ASSERT_EQ(reader.GetFileCount(), 6);
    for (int i = 0; i < 5; ++i) {
        ZipEntry entry;
        ASSERT_TRUE(reader.GetFileHeader(i + 1, entry));
        EXPECT_EQ(entry.name, QByteArray(kinds[i].name));
        EXPECT_EQ(zipReader::IsDirectory(entry), kinds[i].directory) << kinds[i].name;
        EXPECT_EQ(zipReader::IsSymbolicLink(entry), kinds[i].link) << kinds[i].name;
    }
    ZipEntry entry;
    EXPECT_FALSE(reader.GetFileHeader(6, entry));
    MemorySink sink;
    EXPECT_FALSE(reader.ExtractFile(-1, sink));
}

TEST(ZipReader, EntryFieldsMatchPython)
{
    const std::string dir = VelmarTest::makeTempDir();
    VelmarTest::ZipOptions options;
    options.forceZip64 = true;
    makeArchive(dir, options);
    const QByteArray zip = VelmarTest::readWholeFile(dir + "/made.zip");
    const auto infos = VelmarTest::pythonInfoList(dir + "/made.zip");
    zipReader reader;
    ASSERT_TRUE(reader.Init(zip.constData(), zip.size()));
    ASSERT_EQ(static_cast<size_t>(reader.GetFileCount()), infos.size());
    for (int i = 0; i < reader.GetFileCount(); ++i) {
        ZipEntry entry;
        ASSERT_TRUE(reader.GetFileHeader(i, entry));
        EXPECT_EQ(QString::fromUtf8(entry.name), infos[i].name);
        EXPECT_EQ(entry.crc32, infos[i].crc);
        EXPECT_EQ(static_cast<qint64>(entry.uncompressedSize), infos[i].uncompressedSize);
        EXPECT_EQ(static_cast<qint64>(entry.compressedSize), infos[i].compressedSize);
        EXPECT_EQ(static_cast<qint64>(entry.localHeaderOffset), infos[i].headerOffset);
        EXPECT_EQ(entry.method, infos[i].method);
    }
}

} // namespace
