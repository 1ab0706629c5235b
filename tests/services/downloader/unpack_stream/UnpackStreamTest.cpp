#include "UnpackTestSupport.h"

#include "DownloaderTestSupport.h"

#include "services/downloader/MemBuffer.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/platform/TelemetryRecorder.h"

#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/FreshProcess.h"
#include "tests/helpers/ProcessState.h"
#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include "oslayer/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace Velmar::Downloader;
using namespace UnpackTest;
using namespace VelmarTest;

namespace {

const char kProduct[] = "Velmar.Test.Product";




// The Unix time python3 gives a zip date_time read as local time.
qint64 pythonLocalTime(int y, int mo, int d, int h, int mi, int s)
{
    QByteArray out;
    const std::string script = "import time; print(int(time.mktime((" + std::to_string(y) + "," + std::to_string(mo) +
                               "," + std::to_string(d) + "," + std::to_string(h) + "," + std::to_string(mi) + "," +
                               std::to_string(s) + ",0,0,-1))))";
    EXPECT_EQ(runProgram({"python3", "-c", script}, &out), 0);
    return out.trimmed().toLongLong();
}

struct StreamFixture : ::testing::Test {
    void SetUp() override
    {
        // The time zone is the whole process's: TearDown puts the old one back.
        zone.emplace("TZ", "America/New_York");
        ::tzset();
        root = makeTempDir("root");
        QDir().mkpath(QString::fromStdString(root + "/Bin"));
        stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
        ASSERT_NE(stream, nullptr);
        events.reset(new StreamEvents(stream));
    }
    void TearDown() override
    {
        UnpackService::DestroyUnpackStream(stream);
        zone.reset();
        ::tzset();
    }

    qint32 create(UnpackStreamFileId id, const QString& name, qint64 packed, qint64 unpacked, UnpackType::code method,
                  quint32 crc, bool tolerate = false, bool discard = false)
    {
        return stream->createUnpackFile(id, kProduct, name, packed, unpacked, dosDate(2020, 5, 17),
                                        dosTime(13, 45, 30), 0x20, method, crc, tolerate, discard);
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    ServiceScope service;
    std::string root;
    IUnpackStream* stream = nullptr;
    std::unique_ptr<StreamEvents> events;
    std::optional<VelmarTest::ScopedEnvironmentVariable> zone;
};

} // namespace

TEST_F(StreamFixture, StoredEntryInThreeChunksCompletesOnlyWithTheLast)
{
    EXPECT_EQ(stream->generateFileId(), 1);
    EXPECT_EQ(stream->generateFileId(), 2);
    const QByteArray data("abcdefghi");
    ASSERT_EQ(create(2, "Bin/three.txt", 9, 9, UnpackType::Stored, crcOf(data)), 0);
    ASSERT_TRUE(feedInChunks(stream, *events, 2, data, {3}));
    const std::vector<Processed> seen = events->processed();
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].id, 2);
        EXPECT_EQ(seen[i].consumed, 3);
        EXPECT_EQ(seen[i].written, 3);
        EXPECT_EQ(seen[i].complete, i == 2);
    }
    IUnpackStreamFile* file = stream->getUnpackFile(2);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getSavedBytes(), 9);
    EXPECT_EQ(file->getProcessedBytes(), 9);
    struct stat st {};
    ASSERT_EQ(::stat(at("Bin/three.txt").c_str(), &st), 0);
    EXPECT_EQ(readWholeFile(at("Bin/three.txt")), data);
    const qint64 expected = pythonLocalTime(2020, 5, 17, 13, 45, 30);
    EXPECT_EQ(st.st_mtime, expected);
    EXPECT_EQ(st.st_atime, expected);
    EXPECT_EQ(stream->closeUnpackFile(2), 1);
    EXPECT_EQ(stream->closeUnpackFile(2), 0);
    EXPECT_EQ(stream->getUnpackFile(2), nullptr);
}

TEST_F(StreamFixture, DeflateEntryRewritesAfterResumeAndTruncatesTheRest)
{
    const QByteArray data = wordText(900000);
    const QByteArray packed = rawDeflate(data, 9);
    ASSERT_EQ(create(1, "Bin/big.txt", packed.size(), data.size(), UnpackType::Deflate, crcOf(data)), 0);
    ASSERT_TRUE(feedInChunks(stream, *events, 1, packed, {4096, 70000, 1}));
    EXPECT_EQ(readWholeFile(at("Bin/big.txt")), data);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/big.txt_stream"))));
    qint64 written = 0;
    for (const Processed& p : events->processed())
        written += p.written;
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(events->processed().back().complete);
}

TEST_F(StreamFixture, UnsupportedMethodCreatesNothing)
{
    TelemetryRecorder telemetry;
    DownloaderTest::LogRecorder log;
    EXPECT_EQ(create(1, "Bin/x.bin", 10, 10, UnpackType::code(12), 0), UnpackError::StreamTypeInvalid);
    EXPECT_TRUE(log.anyContains("Unsupported compression format [12] for file:"));
    EXPECT_TRUE(anyEventNames(telemetry.take(), "UnsupportedZipFormat"));
    EXPECT_EQ(stream->getUnpackFile(1), nullptr);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/x.bin"))));
}

TEST_F(StreamFixture, CrcZeroSkipsTheCheckAndToleranceKeepsAMismatchedFile)
{
    ASSERT_EQ(create(1, "Bin/nocheck.txt", 3, 3, UnpackType::Stored, 0), 0);
    EXPECT_TRUE(feed(stream, *events, 1, "abc"));
    EXPECT_TRUE(events->processed().back().complete);
    ASSERT_EQ(create(2, "Bin/tolerated.txt", 3, 3, UnpackType::Stored, 0x12345678, true), 0);
    EXPECT_TRUE(feed(stream, *events, 2, "abc"));
    EXPECT_TRUE(events->processed().back().complete);
    EXPECT_EQ(readWholeFile(at("Bin/tolerated.txt")), QByteArray("abc"));
}

TEST_F(StreamFixture, DiscardExistingDeletesTheDestinationAndItsState)
{
    QFile(QString::fromStdString(at("Bin/old.bin"))).open(QIODevice::WriteOnly);
    {
        QFile partial(QString::fromStdString(at("Bin/old.bin")));
        partial.open(QIODevice::WriteOnly);
        partial.write("partial");
        QFile state(QString::fromStdString(at("Bin/old.bin_stream")));
        state.open(QIODevice::WriteOnly);
        state.write("state");
    }
    ASSERT_EQ(create(1, "Bin/old.bin", 100, 100, UnpackType::Deflate, 0, false, true), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/old.bin"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/old.bin_stream"))));
    EXPECT_EQ(stream->getUnpackFile(1)->getSavedBytes(), 0);
}

// Each failure: its code and sub-code in the signal, its log line and telemetry word, and what is
// left on disk.
TEST_F(StreamFixture, FailuresAreSignalledWithCodeSubCodeLogAndTelemetry)
{
    const QByteArray data = wordText(300000, 9);
    const QByteArray packed = rawDeflate(data);
    struct Case {
        const char* what;
        const char* name;
        UnpackType::code method;
        qint64 packedSize;
        qint64 unpackedSize;
        quint32 crc;
        std::vector<QByteArray> chunks; // the last one fails
        qint32 type;
        int code;
        const char* log;
        const char* telemetry;
    };
    const Case cases[] = {
        {"CRC mismatch", "Bin/crc.txt", UnpackType::Stored, 3, 3, 0x1234, {"abc"}, UnpackError::CRCFailed, 0,
         "CRC Mismatch [0x    1234 != 0x352441c2]! Redownloading File: ", nullptr},
        {"stored chunk after completion", "Bin/again.txt", UnpackType::Stored, 3, 3, 0, {"abc", "d"},
         UnpackError::StreamStateInvalid, 2, "Too many bytes!  Saved: 4 > total size: 3", "TooManyBytes"},
        {"deflate chunk after completion", "Bin/again.z", UnpackType::Deflate, packed.size(), data.size(), 0,
         {packed, packed.left(10)}, UnpackError::StreamStateInvalid, 0,
         "Decompression stream doesn't match downloaded stream....redownloading: ", nullptr},
        {"deflate stream ends early", "Bin/short.z", UnpackType::Deflate, packed.size(), data.size() + 5, 0, {packed},
         UnpackError::StreamStateInvalid, 0, "Decompression State is Z_STREAM_END but bytes saved: ", nullptr},
        {"compressed bytes run out", "Bin/cut.z", UnpackType::Deflate, packed.size() / 2, data.size(), 0,
         {packed.left(packed.size() / 2)}, UnpackError::StreamStateInvalid, 3,
         "Ran out of compressed stream but did not decompress enough data!", "CompressedStreamExhausted"},
        {"more output than declared", "Bin/bomb.z", UnpackType::Deflate, packed.size(), 1000, 0, {packed},
         UnpackError::StreamStateInvalid, 2, "Too many bytes!  Saved: ", "TooManyBytes"},
        {"more input than declared", "Bin/long.z", UnpackType::Deflate, 10, data.size(), 0, {packed.left(4000)},
         UnpackError::StreamStateInvalid, 1, "Too many bytes processed!  Processed: 4000 > total compressed size: 10",
         "TooManyCompressedBytes"},
        {"corrupt deflate data", "Bin/corrupt.z", UnpackType::Deflate, 40, 100, 0, {QByteArray(40, '\x07')},
         UnpackError::StreamUnpackFailed, -1, "Couldn't decompress downloaded data:  Error code: -1", nullptr},
        {"missing folder", "Nowhere/x.txt", UnpackType::Stored, 3, 3, 0, {"abc"}, UnpackError::DirectoryNotFound, -1,
         "Directory did not exist, \"", "DirectoryMissing"},
    };
    UnpackStreamFileId id = 0;
    for (const Case& c : cases) {
        ++id;
        TelemetryRecorder telemetry;
        DownloaderTest::LogRecorder log;
        ASSERT_EQ(create(id, c.name, c.packedSize, c.unpackedSize, c.method, c.crc), 0) << c.what;
        for (size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(feed(stream, *events, id, c.chunks[i]), i + 1 < c.chunks.size()) << c.what << " chunk " << i;
        const std::vector<Failed> errors = events->errors();
        ASSERT_FALSE(errors.empty()) << c.what;
        EXPECT_EQ(errors.back().id, id) << c.what;
        EXPECT_EQ(errors.back().error.type, c.type) << c.what;
        EXPECT_EQ(errors.back().error.code, c.code) << c.what;
        EXPECT_TRUE(log.anyContains(c.log)) << c.what << ": " << log.messages(Velmar::Services::LogError).join("\n").toStdString();
        if (c.telemetry)
            EXPECT_TRUE(anyEventNames(telemetry.take(), c.telemetry)) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at(c.name)))) << c.what << ": the destination goes";
        EXPECT_EQ(stream->getUnpackFile(id)->getErrorType(), c.type) << c.what;
    }
    // The declared size bounds what reaches the disk: nothing of the inflated excess was written.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/bomb.z"))));
}

TEST_F(StreamFixture, AFileHeldOpenIsRetriedThreeTimesThenReported)
{
    const std::string path = at("Bin/held.txt");
    QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly);
    ASSERT_EQ(create(1, "Bin/held.txt", 3, 3, UnpackType::Stored, 0), 0);
    const std::u16string path16 = QString::fromStdString(path).toStdU16String();
    // Another program has it open (and, as Windows would refuse it, the open is refused).
    HeldChild holder({"cat"}, {path});
    oslayer::InjectFileInUse(path16, -1);
    DownloaderTest::LogRecorder log;
    EXPECT_FALSE(feed(stream, *events, 1, "abc"));
    oslayer::InjectFileInUse(path16, 0);
    ASSERT_EQ(events->errors().size(), 1u);
    EXPECT_EQ(events->errors()[0].error.type, UnpackError::IOCreateOpenFailed);
    EXPECT_EQ(events->errors()[0].error.code, 32);
    EXPECT_TRUE(log.anyContains("Retry #3 failed.  Sleeping 1000ms"));
    EXPECT_TRUE(log.anyContains(":32)[InUse;")) << log.messages(Velmar::Services::LogError).join("\n").toStdString();

    // Released after two failures: the third attempt opens it.
    ASSERT_EQ(create(2, "Bin/held2.txt", 3, 3, UnpackType::Stored, 0), 0);
    oslayer::InjectFileInUse(QString::fromStdString(at("Bin/held2.txt")).toStdU16String(), 2);
    EXPECT_TRUE(feed(stream, *events, 2, "abc"));
    EXPECT_TRUE(log.anyContains("for read/write after retry #2."));
}

TEST(UnpackStreamAccess, AFolderTheUserMayNotWriteIsAccessDeniedWithItsAccessList)
{
    const std::string root = makeSharedTempDir();
    const std::string locked = root + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0); // root's, read-only for others
    RestTest::prepareMachine(); // as root, before the child becomes nobody
    expectPassInChild(
        [&] {
            DownloaderTest::LogRecorder log;
            UnpackStreamFile file({}, -1, QString::fromStdString(locked), QString::fromStdString(locked + "/a.txt"), 3, 3,
                                  0, 0, 0x20, UnpackType::Stored, 0, kProduct, false);
            quint32 written = 0;
            bool complete = false;
            char data[] = "abc";
            EXPECT_FALSE(file.processChunk(data, 3, {}, written, complete));
            EXPECT_EQ(file.getErrorType(), UnpackError::IOCreateOpenFailed);
            EXPECT_EQ(file.getErrorCode(), 5);
            EXPECT_TRUE(log.anyContains("[DACL;")) << log.messages(Velmar::Services::LogError).join("\n").toStdString();
        },
        nobodyUid(), nobodyGid());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(locked + "/a.txt")));
}

TEST_F(StreamFixture, AFullDiskKeepsThePartialFileAndHaltsTheStream)
{
    // The disk "fills" at 256 KiB in a process of its own, started afresh (a child forked from this
    // threaded process could wait for ever on a lock another thread held at the fork); the stream
    // in it halts for good.
    if (!inFreshProcess()) {
        expectPassInFreshProcess({"VELMAR_STREAM_ROOT=" + root});
        EXPECT_EQ(QFileInfo(QString::fromStdString(at("Bin/full.txt"))).size(), 256 * 1024);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/other.txt"))));
        return;
    }
    root = std::getenv("VELMAR_STREAM_ROOT");
    UnpackService::DestroyUnpackStream(stream);
    stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
    events.reset(new StreamEvents(stream));
    const QByteArray data = wordText(600000);
    ASSERT_EQ(create(1, "Bin/full.txt", data.size(), data.size(), UnpackType::Stored, crcOf(data)), 0);
    ASSERT_EQ(create(2, "Bin/other.txt", 3, 3, UnpackType::Stored, 0), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit {256 * 1024, 256 * 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    IUnpackStreamFile* full = stream->getUnpackFile(1);
    quint32 written = 0;
    bool complete = false;
    EXPECT_FALSE(full->processChunk(const_cast<char*>(data.constData()), quint32(data.size()), {}, written, complete));
    EXPECT_EQ(full->getErrorType(), UnpackError::IOWriteFailed);
    EXPECT_EQ(full->getErrorCode(), 112);
    ASSERT_EQ(events->errors().size(), 1u);
    written = 0;
    char small[] = "abc";
    EXPECT_FALSE(stream->getUnpackFile(2)->processChunk(small, 3, {}, written, complete));
    EXPECT_EQ(events->total(), 1u) << "a halted stream signals nothing more";
    EXPECT_EQ(stream->getUnpackFile(2)->getErrorType(), 0);
}

TEST_F(StreamFixture, WholeArchivesFedInRandomChunksMatchUnzip)
{
    const std::string zip = makeTempDir("zip") + "/package.zip";
    std::vector<ZipMember> members;
    auto add = [&](const char* name, const char* kind, long long size, int method, int level) {
        ZipMember m;
        m.name = name;
        m.kind = kind;
        m.size = size;
        m.method = method;
        m.level = level;
        members.push_back(m);
    };
    add("Bin/", "bytes", 0, 0, 6);
    add("Bin/app.bin", "random", 300000, 8, 6);
    add("Bin/readme.txt", "text", 700000, 8, 9);
    add("Data/zeros.dat", "zeros", 2000000, 8, 1);
    add("Data/stored.txt", "text", 100000, 0, 0);
    add("Data/empty.txt", "bytes", 0, 8, 6);
    add("Daten/Übersicht.txt", "text", 5000, 8, 6);
    ASSERT_TRUE(makeZip(zip, members));
    ASSERT_EQ(runProgram({"unzip", "-tq", zip}), 0);
    const std::string reference = makeTempDir("reference");
    ASSERT_EQ(runProgram({"unzip", "-q", "-d", reference, zip}), 0);

    const QByteArray archive = readWholeFile(zip);
    std::mt19937 rng(11);
    for (const ZipInfoRecord& r : pythonInfoList(zip)) {
        if (r.name.endsWith('/')) {
            QDir().mkpath(QString::fromStdString(root + "/") + r.name);
            continue;
        }
        QDir().mkpath(QFileInfo(QString::fromStdString(root + "/") + r.name).absolutePath());
        const int nameLength = int(quint8(archive[int(r.headerOffset) + 26])) | int(quint8(archive[int(r.headerOffset) + 27])) << 8;
        const int extraLength = int(quint8(archive[int(r.headerOffset) + 28])) | int(quint8(archive[int(r.headerOffset) + 29])) << 8;
        const QByteArray payload = archive.mid(int(r.headerOffset) + 30 + nameLength + extraLength, int(r.compressedSize));
        const UnpackStreamFileId id = stream->generateFileId();
        ASSERT_EQ(stream->createUnpackFile(id, kProduct, r.name, r.compressedSize, r.uncompressedSize, r.dosDate,
                                           r.dosTime, 0x20, UnpackType::code(r.method), r.crc, false, false),
                  0);
        std::vector<int> sizes;
        for (int i = 0; i < 40; ++i)
            sizes.push_back(int(rng() % 200000) + 1);
        if (payload.isEmpty())
            EXPECT_TRUE(feed(stream, *events, id, payload)) << r.name.toStdString();
        else
            EXPECT_TRUE(feedInChunks(stream, *events, id, payload, sizes)) << r.name.toStdString();
        EXPECT_TRUE(events->processed().back().complete) << r.name.toStdString();
        stream->closeUnpackFile(id);
    }
    EXPECT_EQ(runProgram({"diff", "-r", reference, root}), 0);
}

TEST_F(StreamFixture, AChunkBufferFreedOnceCloseReturnsIsNeverRead)
{
    const QByteArray data = wordText(2000000);
    const QByteArray packed = rawDeflate(data, 1);
    ASSERT_EQ(create(1, "Bin/race.txt", packed.size(), data.size(), UnpackType::Deflate, 0), 0);
    for (int round = 0; round < 20; ++round) {
        // A long chunk in progress, a second one queued behind it; close, then free the second.
        const int half = packed.size() / 2;
        char* second = new char[size_t(packed.size() - half)];
        std::memcpy(second, packed.constData() + half, size_t(packed.size() - half));
        stream->processFileChunk(1, const_cast<char*>(packed.constData()), quint32(half), {});
        stream->processFileChunk(1, second, quint32(packed.size() - half), {});
        stream->closeUnpackFile(1);
        delete[] second;
        ASSERT_EQ(create(1, "Bin/race.txt", packed.size(), data.size(), UnpackType::Deflate, 0, false, true), 0);
    }
}

TEST_F(StreamFixture, InjectedWriteFailuresDeleteOrKeepAsTheErrorSays)
{
    const std::u16string faulty = QString::fromStdString(at("Bin/faulty.txt")).toStdU16String();
    const std::u16string full = QString::fromStdString(at("Bin/full.txt")).toStdU16String();
    ASSERT_EQ(create(1, "Bin/faulty.txt", 6, 6, UnpackType::Stored, 0), 0);
    ASSERT_EQ(create(2, "Bin/full.txt", 6, 6, UnpackType::Stored, 0), 0);
    ASSERT_EQ(create(3, "Bin/after.txt", 3, 3, UnpackType::Stored, 0), 0);
    EXPECT_TRUE(feed(stream, *events, 1, "abc"));
    EXPECT_TRUE(feed(stream, *events, 2, "abc"));

    oslayer::InjectWriteFailure(faulty, 1, oslayer::ERROR_WRITE_FAULT);
    EXPECT_FALSE(feed(stream, *events, 1, "def"));
    EXPECT_EQ(events->errors().back().error.type, UnpackError::IOWriteFailed);
    EXPECT_EQ(events->errors().back().error.code, int(oslayer::ERROR_WRITE_FAULT));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/faulty.txt"))));

    // A full disk keeps what was written and halts the stream.
    oslayer::InjectWriteFailure(full, 1, oslayer::ERROR_DISK_FULL);
    EXPECT_FALSE(feed(stream, *events, 2, "def"));
    EXPECT_EQ(events->errors().back().error.code, 112);
    EXPECT_EQ(readWholeFile(at("Bin/full.txt")), QByteArray("abc"));
    quint32 written = 0;
    bool complete = false;
    char data[] = "xyz";
    EXPECT_FALSE(stream->getUnpackFile(3)->processChunk(data, 3, {}, written, complete));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("Bin/after.txt"))));
}

TEST_F(StreamFixture, AWriteHeldBackFinishesOnceReleased)
{
    const std::u16string path = QString::fromStdString(at("Bin/held.txt")).toStdU16String();
    ASSERT_EQ(create(1, "Bin/held.txt", 3, 3, UnpackType::Stored, 0), 0);
    oslayer::InjectWriteFailure(path, -1, 0);
    stream->processFileChunk(1, const_cast<char*>("abc"), 3, {});
    for (int spin = 0; oslayer::WaitingInjectedWrites(path) == 0 && spin < 100000000; ++spin)
        std::this_thread::yield();
    ASSERT_EQ(oslayer::WaitingInjectedWrites(path), 1);
    EXPECT_EQ(events->total(), 0u);
    oslayer::InjectWriteFailure(path, 0, 0);
    ASSERT_TRUE(events->waitForSignals(1));
    EXPECT_TRUE(events->processed().back().complete);
    EXPECT_EQ(readWholeFile(at("Bin/held.txt")), QByteArray("abc"));
}

namespace {

// Waits for a path's write to be held in the write hook (bounded).
bool writeHeld(const std::u16string& path)
{
    for (int spin = 0; oslayer::WaitingInjectedWrites(path) == 0 && spin < 100000000; ++spin)
        std::this_thread::yield();
    return oslayer::WaitingInjectedWrites(path) == 1;
}

} // namespace

TEST_F(StreamFixture, AFileClosedWithinATimeWaitsForAWriteThatEndsAndKeepsItsProgress)
{
    const QByteArray data = wordText(300000);
    const int first = 100000;
    const int second = 100000;
    const std::u16string path = QString::fromStdString(at("Bin/held.txt")).toStdU16String();
    ASSERT_EQ(create(1, "Bin/held.txt", data.size(), data.size(), UnpackType::Stored, crcOf(data)), 0);
    ASSERT_TRUE(feed(stream, *events, 1, data.left(first)));
    oslayer::InjectWriteFailure(path, -1, 0);
    stream->processFileChunk(1, const_cast<char*>(data.constData() + first), quint32(second), {});
    ASSERT_TRUE(writeHeld(path));
    // Let go while the close waits (or just before): either way the chunk is written whole.
    std::thread release([&] { oslayer::InjectWriteFailure(path, 0, 0); });
    EXPECT_TRUE(stream->closeUnpackFileWithin(1, 60000, nullptr));
    release.join();
    EXPECT_EQ(stream->getUnpackFile(1), nullptr);
    EXPECT_TRUE(stream->closeUnpackFileWithin(1, 0, nullptr)); // already closed

    // A new file for the destination takes up after the chunk that was being written.
    ASSERT_EQ(create(2, "Bin/held.txt", data.size(), data.size(), UnpackType::Stored, crcOf(data)), 0);
    EXPECT_EQ(stream->getUnpackFile(2)->getSavedBytes(), first + second);
    ASSERT_TRUE(feed(stream, *events, 2, data.mid(first + second)));
    EXPECT_TRUE(events->processed().back().complete);
    EXPECT_EQ(readWholeFile(at("Bin/held.txt")), data);
}

TEST_F(StreamFixture, AWriteThatDoesNotEndInTimeIsGivenUpWithTheBytesOfItsChunk)
{
    const QByteArray data = wordText(100000);
    const std::u16string path = QString::fromStdString(at("Bin/held.txt")).toStdU16String();
    ASSERT_EQ(create(1, "Bin/held.txt", data.size(), data.size(), UnpackType::Stored, crcOf(data)), 0);
    ASSERT_EQ(create(2, "Bin/idle.txt", 3, 3, UnpackType::Stored, 0), 0);
    {
        MemBuffer idleChunk(3);
        stream->abandonUnpackFile(2, &idleChunk);
        EXPECT_TRUE(idleChunk.IsOwner()); // nothing reads it: its owner keeps it
        EXPECT_EQ(stream->getUnpackFile(2), nullptr);

        // The buffer the chunk came from goes as soon as the file is given up, as a session's does.
        MemBuffer chunk(quint32(data.size()));
        std::memcpy(chunk.GetBufferPtr(), data.constData(), size_t(data.size()));
        oslayer::InjectWriteFailure(path, -1, 0);
        stream->processFileChunk(1, chunk.GetBufferPtr(), chunk.TotalSize(), {});
        ASSERT_TRUE(writeHeld(path));
        EXPECT_FALSE(stream->closeUnpackFileWithin(1, 20, &chunk));
        EXPECT_FALSE(chunk.IsOwner());
        EXPECT_EQ(stream->getUnpackFile(1), nullptr);
    }
    oslayer::InjectWriteFailure(path, 0, 0);
    ASSERT_TRUE(events->waitForSignals(1));
    EXPECT_TRUE(events->processed().back().complete);
    EXPECT_EQ(readWholeFile(at("Bin/held.txt")), data);
}
