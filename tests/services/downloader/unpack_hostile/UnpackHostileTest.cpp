#include "UnpackTestSupport.h"

#include "DownloaderTestSupport.h"

#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"

#include "tests/helpers/FreshProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

using namespace Velmar::Downloader;
using namespace UnpackTest;
using namespace VelmarTest;

namespace {

const char kProduct[] = "Velmar.Test.Product";

// Raw deflate of `total` zero bytes, made piece by piece so that the zeros are never held.
QByteArray deflatedZeros(qint64 total)
{
    z_stream s {};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    static const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    for (qint64 left = total;;) {
        const int n = int(std::min<qint64>(left, zeros.size()));
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        s.avail_in = uInt(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            s.next_out = reinterpret_cast<Bytef*>(buffer);
            s.avail_out = sizeof(buffer);
            status = deflate(&s, flush);
            out.append(buffer, int(sizeof(buffer) - s.avail_out));
        } while (s.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&s);
    return out;
}

long residentKiB()
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

struct HostileFixture : ::testing::Test {
    void SetUp() override
    {
        base = makeTempDir("hostile");
        root = base + "/root";
        sentinel = base + "/sentinel";
        QDir().mkpath(QString::fromStdString(root + "/sub"));
        QDir().mkpath(QString::fromStdString(sentinel + "/deep"));
        for (const char* name : {"/x", "/secret.txt", "/deep/x"}) {
            QFile file(QString::fromStdString(sentinel + name));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray("sentinel ") + name);
        }
        before = treeOf(sentinel);
        stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
        events.reset(new StreamEvents(stream));
    }
    void TearDown() override
    {
        UnpackService::DestroyUnpackStream(stream);
        EXPECT_EQ(treeOf(sentinel), before) << "the tree beside the root is untouched";
    }

    ServiceScope service;
    std::string base, root, sentinel;
    std::vector<std::pair<std::string, QByteArray>> before;
    IUnpackStream* stream = nullptr;
    std::unique_ptr<StreamEvents> events;
};

} // namespace

TEST_F(HostileFixture, NamesThatLeaveTheRootAreRefusedBeforeAnythingIsMade)
{
    const QString names[] = {
        "../x", "a/../../x", "../sentinel/secret.txt", "/abs/x", QString::fromStdString(sentinel + "/x"), "C:\\x",
        "C:x", "\\\\srv\\s\\x", "//srv/s/x", "sub\\..\\..\\x", QString("a") + QChar(0) + "b", "a:b", "..", "",
    };
    UnpackStreamFileId id = 0;
    for (const QString& name : names) {
        DownloaderTest::LogRecorder log;
        EXPECT_EQ(stream->createUnpackFile(++id, kProduct, name, 3, 3, 0, 0, 0, UnpackType::Stored, 0, false, false),
                  UnpackError::IOCreateOpenFailed)
            << name.toStdString();
        EXPECT_TRUE(log.anyContains("Refusing to unpack outside the unpack folder: " + name)) << name.toStdString();
        EXPECT_EQ(stream->getUnpackFile(id), nullptr);
    }
    EXPECT_EQ(treeOf(root), (std::vector<std::pair<std::string, QByteArray>> {{"/sub", "dir"}}));
}

TEST_F(HostileFixture, LinksOnTheWayOrAtTheDestinationAreNeverFollowed)
{
    ASSERT_EQ(::symlink(sentinel.c_str(), (root + "/out").c_str()), 0);
    ASSERT_EQ(::symlink(sentinel.c_str(), (root + "/sub/deeper").c_str()), 0);
    ASSERT_EQ(::symlink((sentinel + "/secret.txt").c_str(), (root + "/dest.txt").c_str()), 0);
    const char* names[] = {"out/x", "OUT/x", "sub/deeper/x", "sub/deeper/deep/x", "dest.txt", "Dest.TXT"};
    UnpackStreamFileId id = 0;
    for (const char* name : names) {
        DownloaderTest::LogRecorder log;
        EXPECT_EQ(stream->createUnpackFile(++id, kProduct, name, 3, 3, 0, 0, 0, UnpackType::Stored, 0, false, false),
                  UnpackError::IOCreateOpenFailed)
            << name;
        EXPECT_TRUE(log.anyContains(QString("Refusing to unpack outside the unpack folder: ") + name)) << name;
    }
    // Discarding an existing destination removes the link, never what it names.
    EXPECT_EQ(stream->createUnpackFile(50, kProduct, "dest.txt", 3, 3, 0, 0, 0, UnpackType::Stored, 0, false, true),
              UnpackError::IOCreateOpenFailed);

    // A link put in place after the file was created: the open refuses it.
    ASSERT_EQ(stream->createUnpackFile(60, kProduct, "late.txt", 3, 3, 0, 0, 0, UnpackType::Stored, 0, false, false), 0);
    ASSERT_EQ(::symlink((sentinel + "/secret.txt").c_str(), (root + "/late.txt").c_str()), 0);
    DownloaderTest::LogRecorder log;
    EXPECT_FALSE(feed(stream, *events, 60, "abc"));
    ASSERT_EQ(events->errors().size(), 1u);
    EXPECT_EQ(events->errors()[0].error.type, UnpackError::IOCreateOpenFailed);
    EXPECT_TRUE(log.anyContains("Refusing to unpack outside the unpack folder: late.txt"));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(root + "/late.txt")).isSymLink()) << "left as it was";

    // A FIFO at the destination does not make the open wait.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(stream->createUnpackFile(70, kProduct, "fifo", 3, 3, 0, 0, 0, UnpackType::Stored, 0, false, false),
              UnpackError::IOCreateOpenFailed);
}

TEST_F(HostileFixture, ALinkEntryOfAnArchiveIsWrittenAsTheTextItHolds)
{
    const std::string work = makeTempDir("links");
    ASSERT_EQ(::symlink("../../sentinel/secret.txt", (work + "/link").c_str()), 0);
    const std::string zip = work + "/links.zip";
    ASSERT_EQ(runProgram({"sh", "-c", "cd '" + work + "' && zip -q -y '" + zip + "' link"}), 0);
    const std::vector<ZipInfoRecord> records = pythonInfoList(zip);
    ASSERT_EQ(records.size(), 1u);
    const QByteArray archive = readWholeFile(zip);
    const int offset = int(records[0].headerOffset);
    const int skip = 30 + (quint8(archive[offset + 26]) | quint8(archive[offset + 27]) << 8) +
                     (quint8(archive[offset + 28]) | quint8(archive[offset + 29]) << 8);
    const QByteArray payload = archive.mid(offset + skip, int(records[0].compressedSize));
    ASSERT_EQ(stream->createUnpackFile(1, kProduct, records[0].name, records[0].compressedSize,
                                       records[0].uncompressedSize, records[0].dosDate, records[0].dosTime, 0,
                                       UnpackType::code(records[0].method), records[0].crc, false, false),
              0);
    EXPECT_TRUE(feed(stream, *events, 1, payload));
    const QFileInfo written(QString::fromStdString(root + "/link"));
    EXPECT_FALSE(written.isSymLink());
    EXPECT_EQ(readWholeFile(root + "/link"), QByteArray("../../sentinel/secret.txt"));
}

TEST_F(HostileFixture, OverlappingMembersDecodeInBoundsWithTheirOffsetsAsWritten)
{
    const std::string zip = makeTempDir("overlap") + "/overlap.zip";
    // A second directory record that names the first member's bytes under another name.
    const char script[] = R"PY(
import struct, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, 'w') as z:
    z.writestr(zipfile.ZipInfo('first.txt', (2020, 1, 1, 0, 0, 0)), b'shared bytes ' * 100, zipfile.ZIP_DEFLATED)
data = bytearray(open(path, 'rb').read())
end = data.rfind(b'PK\x05\x06')
count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
central = data[offset:offset + size]
second = bytearray(central)
name_len = struct.unpack('<H', second[28:30])[0]
second[46:46 + name_len] = b'other.txt'
tail = data[end:]
tail[8:10] = struct.pack('<H', 2)
tail[10:12] = struct.pack('<H', 2)
tail[12:16] = struct.pack('<I', 2 * size)
open(path, 'wb').write(data[:offset] + central + second + tail)
)PY";
    ASSERT_EQ(runProgram({"python3", "-c", script, zip}), 0);
    const QByteArray archive = readWholeFile(zip);
    MemBuffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(archive.constData())), archive.size(), false);
    ZipFileInfo info;
    ASSERT_TRUE(info.ReadCentralDirectory(buffer, archive.size()));
    ASSERT_EQ(info.records().size(), 2);
    EXPECT_EQ(info.records()[0]->localHeaderOffset, info.records()[1]->localHeaderOffset);
    // The first record's data offset is then before its own header: not to be trusted.
    EXPECT_LT(info.records()[0]->GetDataOffset(), info.records()[0]->localHeaderOffset);
    UnpackStreamFileId id = 0;
    for (const ZipFileEntryInfo* r : info.records()) {
        const int offset = int(r->localHeaderOffset);
        const int skip = 30 + (quint8(archive[offset + 26]) | quint8(archive[offset + 27]) << 8) +
                         (quint8(archive[offset + 28]) | quint8(archive[offset + 29]) << 8);
        ASSERT_LE(offset + skip + r->compressedSize, archive.size());
        ASSERT_EQ(stream->createUnpackFile(++id, kProduct, r->name, r->compressedSize, r->uncompressedSize, r->dosDate,
                                           r->dosTime, 0, UnpackType::code(r->compressionMethod), r->crc, false, false),
                  0);
        EXPECT_TRUE(feed(stream, *events, id, archive.mid(offset + skip, int(r->compressedSize))));
    }
    EXPECT_EQ(readWholeFile(root + "/first.txt"), readWholeFile(root + "/other.txt"));
    EXPECT_EQ(readWholeFile(root + "/other.txt").size(), 1300);
}

// Declares 1 MiB and inflates to 1 GiB, on a disk that takes 1 MiB: refused as too many bytes
// before anything past the declared size is written, never as a full disk.
TEST_F(HostileFixture, AnEntryThatInflatesPastItsDeclaredSizeStopsAtIt)
{
    // The small disk is a process of its own, started afresh: a child forked from this threaded
    // process could wait for ever on a lock another thread held at the fork.
    if (!inFreshProcess()) {
        expectPassInFreshProcess({"VELMAR_HOSTILE_ROOT=" + root});
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root + "/bomb.bin")));
        return;
    }
    root = std::getenv("VELMAR_HOSTILE_ROOT");
    UnpackService::DestroyUnpackStream(stream);
    stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
    const QByteArray bomb = deflatedZeros(qint64(1) << 30);
    const qint64 declared = 1 << 20;
    ASSERT_EQ(stream->createUnpackFile(1, kProduct, "bomb.bin", bomb.size(), declared, 0, 0, 0, UnpackType::Deflate, 0,
                                       false, false),
              0);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit {rlim_t(declared), rlim_t(declared)};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    DownloaderTest::LogRecorder log;
    IUnpackStreamFile* file = stream->getUnpackFile(1);
    bool failed = false;
    for (int at = 0; at < bomb.size() && !failed; at += 512 * 1024) {
        quint32 written = 0;
        bool complete = false;
        const int n = std::min(512 * 1024, bomb.size() - at);
        failed = !file->processChunk(const_cast<char*>(bomb.constData()) + at, quint32(n), {}, written, complete);
        EXPECT_FALSE(complete);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(file->getErrorType(), UnpackError::StreamStateInvalid);
    EXPECT_EQ(file->getErrorCode(), 2);
    EXPECT_TRUE(log.anyContains("Too many bytes!  Saved: "));
    EXPECT_FALSE(log.anyContains("WriteChunkToDisk"));
}

TEST_F(HostileFixture, ATruthfulLargeZeroEntryUnpacksInFlatMemory)
{
    const qint64 size = qint64(256) << 20;
    const QByteArray packed = deflatedZeros(size);
    ASSERT_EQ(stream->createUnpackFile(1, kProduct, "zeros.bin", packed.size(), size, 0, 0, 0, UnpackType::Deflate,
                                       0, false, false),
              0);
    const long startKiB = residentKiB();
    long peakKiB = startKiB;
    IUnpackStreamFile* file = stream->getUnpackFile(1);
    bool complete = false;
    for (int at = 0; at < packed.size(); at += 4096) {
        quint32 written = 0;
        const int n = std::min(4096, packed.size() - at);
        ASSERT_TRUE(file->processChunk(const_cast<char*>(packed.constData()) + at, quint32(n), {}, written, complete));
        peakKiB = std::max(peakKiB, residentKiB());
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(QFileInfo(QString::fromStdString(root + "/zeros.bin")).size(), size);
    EXPECT_LT(peakKiB - startKiB, 64 * 1024) << "resident memory grew by " << (peakKiB - startKiB) << " KiB";
}
