#include "UnpackTestSupport.h"

#include "DownloaderTestSupport.h"

#include "services/downloader/source/io/DeflateStreamDecompressor.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/platform/TelemetryRecorder.h"

#include "tests/helpers/FreshProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace Velmar::Downloader;
using namespace UnpackTest;
using namespace VelmarTest;

namespace {

const char kProduct[] = "Velmar.Test.Product";




void writeFile(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

struct ResumeFixture : ::testing::Test {
    void SetUp() override
    {
        root = makeTempDir("root");
        newStream();
    }
    void TearDown() override { UnpackService::DestroyUnpackStream(stream); }
    // Every chunk runnable done and every closed file gone, as at the end of a run.
    void drain()
    {
        UnpackService::DestroyUnpackStream(stream);
        stream = nullptr;
        UnpackService::release();
        UnpackService::init();
        newStream();
    }
    void newStream()
    {
        if (stream)
            UnpackService::DestroyUnpackStream(stream);
        stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
        events.reset(new StreamEvents(stream));
    }
    qint32 create(UnpackStreamFileId id, const QString& name, qint64 packed, qint64 unpacked, UnpackType::code method,
                  quint32 crc)
    {
        return stream->createUnpackFile(id, kProduct, name, packed, unpacked, dosDate(2021, 1, 2), dosTime(3, 4, 6),
                                        0x20, method, crc, false, false);
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    ServiceScope service;
    std::string root;
    IUnpackStream* stream = nullptr;
    std::unique_ptr<StreamEvents> events;
};

} // namespace

TEST(UnpackResume, StateFileNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/games/app/data.bin", "/games/app/data.bin_stream"},
        {"C:/Game/DATA~1.BIN", "C:/Game/s_t_r_DATA_1.BIN_stream"},
        {"A~B", "s_t_r_A_B_stream"},
        {"C:\\Game\\D~1~2", "C:\\Game\\s_t_r_D_1_2_stream"},
        {"/a~b/c.txt", "/a~b/s_t_r_c.txt_stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnpackStreamFile::GetDecompressorFilename(c.first), QString(c.second)) << c.first;
}

// What an earlier run left on disk, and how the new file takes it up.
TEST_F(ResumeFixture, DestinationsLeftBehindAreTakenUpOrRestarted)
{
    const QByteArray data = wordText(5000);
    const QByteArray packed = rawDeflate(data);

    // Complete: not registered, nothing touched.
    writeFile(at("done.txt"), data);
    EXPECT_EQ(create(1, "done.txt", data.size(), data.size(), UnpackType::Stored, crcOf(data)), UnpackError::AlreadyCompleted);
    EXPECT_EQ(stream->getUnpackFile(1), nullptr);
    EXPECT_EQ(readWholeFile(at("done.txt")), data);

    // Stored, 1,000 of 5,000 bytes: continues there, with the CRC of what is on disk.
    writeFile(at("part.txt"), data.left(1000));
    qint64 peeked = -1;
    EXPECT_TRUE(UnpackStreamFile::PeekProcessedBytes(QString::fromStdString(at("part.txt")), UnpackType::Stored, peeked));
    EXPECT_EQ(peeked, 1000);
    ASSERT_EQ(create(2, "part.txt", data.size(), data.size(), UnpackType::Stored, crcOf(data)), 0);
    EXPECT_EQ(stream->getUnpackFile(2)->getSavedBytes(), 1000);
    EXPECT_TRUE(feed(stream, *events, 2, data.mid(1000)));
    EXPECT_TRUE(events->processed().back().complete);
    EXPECT_EQ(readWholeFile(at("part.txt")), data);

    struct Restart {
        const char* what;
        const char* name;
        QByteArray onDisk;
        QByteArray state; // empty: no state file
        const char* reason;
    };
    const Restart restarts[] = {
        {"larger than the entry", "large.z", data + "more", QByteArray(), "RESUME_FAIL_TOO_LARGE"},
        {"deflate without a state file", "nostate.z", data.left(700), QByteArray(), "RESUME_FAIL_DECOMP_MISSING"},
        {"state of another kind", "foreign.z", data.left(700), QByteArray("stream_unknown").append(QByteArray(40, '\0')),
         "RESUME_FAIL"},
    };
    UnpackStreamFileId id = 10;
    for (const Restart& r : restarts) {
        ++id;
        writeFile(at(r.name), r.onDisk);
        const QString statePath = UnpackStreamFile::GetDecompressorFilename(QString::fromStdString(at(r.name)));
        if (!r.state.isEmpty())
            writeFile(statePath.toStdString(), r.state);
        if (r.state.isEmpty()) {
            EXPECT_FALSE(UnpackStreamFile::PeekProcessedBytes(QString::fromStdString(at(r.name)), UnpackType::Deflate,
                                                              peeked));
            EXPECT_EQ(peeked, 0);
        }
        TelemetryRecorder telemetry;
        GetTelemetryInterface()->Metric_DL_START("test", kProduct, "start", "type", "dtyp", "link", 0, "", "", false,
                                                 false, "");
        ASSERT_EQ(create(id, r.name, packed.size(), data.size(), UnpackType::Deflate, crcOf(data)), 0) << r.what;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at(r.name)))) << r.what;
        EXPECT_FALSE(QFileInfo::exists(statePath)) << r.what;
        EXPECT_EQ(stream->getUnpackFile(id)->getSavedBytes(), 0) << r.what;
        EXPECT_TRUE(anyEventNames(telemetry.take(), r.reason)) << r.what;
        EXPECT_TRUE(feed(stream, *events, id, packed)) << r.what;
        EXPECT_EQ(readWholeFile(at(r.name)), data) << r.what;
    }
}

TEST_F(ResumeFixture, ADeflateEntryContinuesAtWhatItsStateConfirms)
{
    const QByteArray data = wordText(4000000);
    const QByteArray packed = rawDeflate(data, 6);
    const int chunk = 16384;
    ASSERT_GT(packed.size(), chunk * 10);
    ASSERT_EQ(create(1, "deflate.txt", packed.size(), data.size(), UnpackType::Deflate, crcOf(data)), 0);
    ASSERT_TRUE(feedInChunks(stream, *events, 1, packed.left(chunk * 7), {chunk}));
    // Shut down mid-way: the destructor saves the state; more output than it confirms is on disk.
    stream->closeUnpackFile(1);
    drain();
    const QString statePath = UnpackStreamFile::GetDecompressorFilename(QString::fromStdString(at("deflate.txt")));
    ASSERT_TRUE(QFileInfo::exists(statePath));
    ZLibDecompressor::DeflateStreamDecompressor probe;
    ASSERT_EQ(probe.ResumeStream(statePath), 0);
    const qint64 confirmed = qint64(probe.GetTotalOutputBytes());
    const qint64 onDisk = QFileInfo(QString::fromStdString(at("deflate.txt"))).size();
    EXPECT_GT(confirmed, 0);
    EXPECT_LT(confirmed, onDisk);

    qint64 processed = -1;
    ASSERT_TRUE(UnpackStreamFile::PeekProcessedBytes(QString::fromStdString(at("deflate.txt")), UnpackType::Deflate,
                                                     processed));
    EXPECT_EQ(processed, qint64(probe.GetTotalInputBytesProcessed()));
    ASSERT_EQ(create(2, "deflate.txt", packed.size(), data.size(), UnpackType::Deflate, crcOf(data)), 0);
    EXPECT_EQ(stream->getUnpackFile(2)->getSavedBytes(), confirmed);
    ASSERT_TRUE(feedInChunks(stream, *events, 2, packed.mid(int(processed)), {chunk}));
    EXPECT_TRUE(events->processed().back().complete);
    EXPECT_TRUE(readWholeFile(at("deflate.txt")) == data);
    EXPECT_FALSE(QFileInfo::exists(statePath));
}

// A process that died between writing a save beside the state file and renaming it over left a
// newer state beside the old one. The next run resumes from the renamed state, which confirms no
// more than is on disk, and the one beside is gone whether the entry is taken up or started over.
TEST_F(ResumeFixture, ASaveCutOffBeforeItsRenameIsNeitherUsedNorLeftBehind)
{
    const QByteArray data = wordText(4000000);
    const QByteArray packed = rawDeflate(data, 6);
    const int chunk = 16384;
    ASSERT_EQ(create(1, "deflate.txt", packed.size(), data.size(), UnpackType::Deflate, crcOf(data)), 0);
    ASSERT_TRUE(feedInChunks(stream, *events, 1, packed.left(chunk * 7), {chunk}));
    stream->closeUnpackFile(1);
    drain();
    const QString statePath = UnpackStreamFile::GetDecompressorFilename(QString::fromStdString(at("deflate.txt")));
    const QString besidePath = ZLibDecompressor::DeflateStreamDecompressor::PartialStatePath(statePath);
    ZLibDecompressor::DeflateStreamDecompressor saved;
    ASSERT_EQ(saved.ResumeStream(statePath), 0);
    const qint64 confirmed = qint64(saved.GetTotalOutputBytes());
    const qint64 consumed = qint64(saved.GetTotalInputBytesProcessed());

    // A later, complete state beside it, as the dead process wrote it.
    const auto leaveLaterStateBeside = [&] {
        ZLibDecompressor::DeflateStreamDecompressor later;
        ASSERT_EQ(later.ResumeStream(statePath), 0);
        later.StartBuffer(packed.constData() + consumed, chunk * 2);
        do
            later.Decompress();
        while (later.HasMoreOutput());
        const QString elsewhere = QString::fromStdString(makeTempDir("later")) + "/state";
        ASSERT_EQ(later.SaveStream(elsewhere), 0);
        ASSERT_GT(later.GetTotalOutputBytes(), quint64(confirmed));
        QFile::remove(besidePath);
        ASSERT_TRUE(QFile::rename(elsewhere, besidePath));
    };
    leaveLaterStateBeside();
    ASSERT_EQ(create(2, "deflate.txt", packed.size(), data.size(), UnpackType::Deflate, crcOf(data)), 0);
    EXPECT_EQ(stream->getUnpackFile(2)->getSavedBytes(), confirmed);
    EXPECT_FALSE(QFileInfo::exists(besidePath));
    ASSERT_TRUE(feedInChunks(stream, *events, 2, packed.mid(int(consumed)), {chunk}));
    EXPECT_TRUE(readWholeFile(at("deflate.txt")) == data);
    EXPECT_FALSE(QFileInfo::exists(statePath));

    // Started over: the destination, its state and the save beside it all go.
    stream->closeUnpackFile(2);
    writeFile(at("deflate.txt"), data.left(1000));
    writeFile(statePath.toStdString(), "stream_0000003");
    writeFile(besidePath.toStdString(), "stream_0000003");
    ASSERT_EQ(stream->createUnpackFile(3, kProduct, "deflate.txt", packed.size(), data.size(), 0, 0, 0x20,
                                       UnpackType::Deflate, crcOf(data), false, true),
              0);
    EXPECT_FALSE(QFileInfo::exists(besidePath));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("deflate.txt"))));
}

// The main check: a process unpacking a large deflate member and a stored one dies (SIGKILL) after
// chunk K: before the first save, at a save, between saves. A new run peeks at what was consumed,
// creates the files again and feeds the rest; the results equal `unzip -p`. The run that dies is
// a process of its own, started afresh: one forked from this process, whose other threads may
// hold locks at the fork (the allocator's among them), could wait for them for ever.
TEST_F(ResumeFixture, AfterTheProcessIsKilledTheNextRunFinishesTheFiles)
{
    const int chunk = 512 * 1024;
    const auto payloadOf = [](const QByteArray& archive, const ZipInfoRecord& r) {
        const int offset = int(r.headerOffset);
        const int nameLength = quint8(archive[offset + 26]) | quint8(archive[offset + 27]) << 8;
        const int extraLength = quint8(archive[offset + 28]) | quint8(archive[offset + 29]) << 8;
        return archive.mid(offset + 30 + nameLength + extraLength, int(r.compressedSize));
    };
    if (inFreshProcess()) {
        // The run that is killed: chunk by chunk on this thread, as the pool would; then the
        // process ends at once.
        root = std::getenv("VELMAR_RESUME_ROOT");
        const std::string zip = std::getenv("VELMAR_RESUME_ZIP");
        const int killAfter = std::atoi(std::getenv("VELMAR_RESUME_KILL_AFTER"));
        newStream();
        const QByteArray archive = readWholeFile(zip);
        const std::vector<ZipInfoRecord> records = pythonInfoList(zip);
        for (size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(create(UnpackStreamFileId(i + 1), records[i].name, records[i].compressedSize,
                             records[i].uncompressedSize, UnpackType::code(records[i].method), records[i].crc),
                      0);
        std::vector<int> counts(records.size(), 0);
        for (int k = 0; k < 100; ++k) {
            for (size_t i = 0; i < records.size(); ++i) {
                const QByteArray payload = payloadOf(archive, records[i]);
                if (qint64(counts[i]) * chunk >= payload.size())
                    continue;
                IUnpackStreamFile* file = stream->getUnpackFile(UnpackStreamFileId(i + 1));
                quint32 written = 0;
                bool complete = false;
                const QByteArray piece = payload.mid(counts[i] * chunk, chunk);
                ASSERT_TRUE(file->processChunk(const_cast<char*>(piece.constData()), quint32(piece.size()), {},
                                               written, complete));
                ++counts[i];
            }
            if (k + 1 == killAfter)
                ::kill(::getpid(), SIGKILL);
        }
        FAIL() << "not killed after " << killAfter << " chunks";
    }

    const std::string zip = makeTempDir("zip") + "/package.zip";
    ZipMember big;
    big.name = "big.txt";
    big.kind = "text";
    big.size = 50 * 1024 * 1024;
    ZipMember stored;
    stored.name = "stored.bin";
    stored.kind = "random";
    stored.size = 3 * 1024 * 1024;
    stored.method = 0;
    ASSERT_TRUE(makeZip(zip, {big, stored}));
    const QByteArray archive = readWholeFile(zip);
    const std::vector<ZipInfoRecord> records = pythonInfoList(zip);
    ASSERT_EQ(records.size(), 2u);

    for (int killAfter : {2, 5, 7}) {
        QDir(QString::fromStdString(root)).removeRecursively();
        QDir().mkpath(QString::fromStdString(root));
        const pid_t child = startCurrentTestInFreshProcess({"VELMAR_RESUME_ROOT=" + root, "VELMAR_RESUME_ZIP=" + zip,
                                                            "VELMAR_RESUME_KILL_AFTER=" + std::to_string(killAfter)});
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "K=" << killAfter;

        // The next run: a new stream over the same root.
        newStream();
        for (size_t i = 0; i < records.size(); ++i) {
            const ZipInfoRecord& r = records[i];
            const QString path = QString::fromStdString(root + "/") + r.name;
            qint64 processed = 0;
            if (!UnpackStreamFile::PeekProcessedBytes(path, UnpackType::code(r.method), processed))
                processed = 0;
            const UnpackStreamFileId id = UnpackStreamFileId(100 + i);
            const qint32 created =
                create(id, r.name, r.compressedSize, r.uncompressedSize, UnpackType::code(r.method), r.crc);
            if (created == UnpackError::AlreadyCompleted) {
                EXPECT_EQ(processed, r.compressedSize); // finished before the kill
            } else {
                ASSERT_EQ(created, 0);
            }
            if (r.method == 8 && killAfter >= 5)
                EXPECT_GT(processed, 0) << "K=" << killAfter << ": resumed, not restarted";
            if (created == 0) {
                EXPECT_EQ(stream->getUnpackFile(id)->getProcessedBytes(), processed);
                ASSERT_TRUE(feedInChunks(stream, *events, id, payloadOf(archive, r).mid(int(processed)), {chunk}))
                    << "K=" << killAfter << " " << r.name.toStdString();
                EXPECT_TRUE(events->processed().back().complete);
            }
            EXPECT_EQ(runProgram({"sh", "-c", "unzip -p '" + zip + "' '" + r.name.toStdString() + "' | cmp - '" +
                                                  path.toStdString() + "'"}),
                      0)
                << "K=" << killAfter << " " << r.name.toStdString();
        }
    }
}

TEST_F(ResumeFixture, ChunkDiagnosticsReportGapsAndDumpInBoundedPieces)
{
    const QByteArray data = wordText(400);
    ASSERT_EQ(create(1, "diag.txt", data.size() + 2, data.size() + 2, UnpackType::Stored, 0x1), 0);
    IUnpackStreamFile* file = stream->getUnpackFile(1);
    TelemetryRecorder telemetry;
    DownloaderTest::LogRecorder log;
    auto diagnosticsFor = [](qint64 start, qint64 end) {
        QSharedPointer<DownloadChunkDiagnosticInfo> d(new DownloadChunkDiagnosticInfo());
        d->sessionHost = "cdn.example.test";
        d->servingHost = "127.0.0.1";
        d->urlPath = "/content/package.zip";
        d->record.rangeStart = start;
        d->record.rangeEnd = end;
        return d;
    };
    quint32 written = 0;
    bool complete = false;
    // Two contiguous chunks, then one 10 bytes late: one GAP line.
    qint64 at = 0;
    for (int i = 0; i < 200; ++i) {
        const qint64 start = at + (i == 2 ? 10 : 0);
        written = 0;
        ASSERT_TRUE(file->processChunk(const_cast<char*>(data.constData()) + i * 2, 2,
                                       diagnosticsFor(start, start + 2), written, complete));
        at = start + 2;
    }
    const QStringList errors = log.messages(Velmar::Services::LogError);
    ASSERT_EQ(errors.filter("Unpack chunk alignment error detected").size(), 1);
    EXPECT_TRUE(errors.filter("Unpack chunk alignment error detected").first().contains(
        "/content/package.zip - GAP exists.  Bytes: 10 Previous: "));
    telemetry.take();

    // The last chunk completes the file; its CRC is not 1, and the mismatch dumps the records.
    written = 0;
    EXPECT_FALSE(file->processChunk(const_cast<char*>(data.constData()), 2, {}, written, complete));
    EXPECT_EQ(file->getErrorType(), UnpackError::CRCFailed);
    const auto dumped = telemetry.take();
    int pieces = 0;
    for (const auto& event : dumped) {
        for (const auto& text : event.texts) {
            if (text.second.find("Dump$+UID~") == 0) {
                ++pieces;
                EXPECT_NE(text.second.find("Content$+ID~Velmar.Test.Product++File~package.zip+Host$+Name~cdn.example.test++IP~127.0.0.1+Ck$"), std::string::npos);
                EXPECT_LE(text.second.size(), 3095u + 80u);
            }
        }
    }
    EXPECT_GE(pieces, 2);
    EXPECT_TRUE(log.anyContains("################# Begin Downloader Diagnostic Data Dump #################"));
}
