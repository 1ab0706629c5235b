#include "UnpackTestSupport.h"

#include "DownloaderTestSupport.h"
#include "RestTestSupport.h"

#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <set>
#include <zlib.h>

using namespace Velmar::Downloader;
using namespace UnpackTest;
using namespace VelmarTest;
using Velmar::Services::writeSetting;

namespace {

const char kProduct[] = "Velmar.Test.Product";


void setTunables(int threads, int compressed, int uncompressed)
{
    writeSetting(Velmar::Services::SETTING_MaxUnpackServiceThreads, threads);
    writeSetting(Velmar::Services::SETTING_MaxUnpackCompressedChunkSize, compressed);
    writeSetting(Velmar::Services::SETTING_MaxUnpackUncompressedChunkSize, uncompressed);
}

} // namespace

TEST(UnpackService, NothingIsHandedOutWithoutTheService)
{
    RestTest::prepareMachine();
    EXPECT_EQ(UnpackService::GetUnpackStream(kProduct, "/tmp", {}), nullptr);
    EXPECT_EQ(UnpackService::GetStandaloneUnpackStreamFile(kProduct, "/tmp/x", 1, 1, 0, 0, 0, UnpackType::Stored, 0),
              nullptr);
    UnpackService::DestroyUnpackStream(nullptr);
    UnpackService::release();
    {
        ServiceScope service;
        UnpackService::DestroyUnpackStream(nullptr);
        UnpackService::DestroyUnpackStream(reinterpret_cast<IUnpackStream*>(0x1000)); // never handed out
        UnpackService::DestroyStandaloneUnpackStreamFile(nullptr);
    }
    EXPECT_EQ(UnpackService::GetUnpackStream(kProduct, "/tmp", {}), nullptr);
}

TEST(UnpackService, TunablesAreReadOnceByTheFirstInit)
{
    RestTest::prepareMachine();
    setTunables(0, 0, 0);
    UnpackService::init();
    EXPECT_EQ(UnpackStreamFile::sMaxCompressedChunkSize, 524288u);
    EXPECT_EQ(UnpackStreamFile::sMaxUncompressedChunkSize, 2097152u);
    setTunables(1, 1000, 2000);
    UnpackService::init(); // a second call changes nothing
    EXPECT_EQ(UnpackStreamFile::sMaxCompressedChunkSize, 524288u);
    UnpackService::release();

    UnpackService::init();
    EXPECT_EQ(UnpackStreamFile::sMaxCompressedChunkSize, 1000u);
    EXPECT_EQ(UnpackStreamFile::sMaxUncompressedChunkSize, 2000u);
    const std::string root = makeTempDir();
    IUnpackStream* stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
    ASSERT_EQ(stream->createUnpackFile(1, kProduct, "a.z", 10, 10, 0, 0, 0, UnpackType::Deflate, 0, false, false), 0);
    ASSERT_EQ(stream->createUnpackFile(2, kProduct, "b.txt", 10, 10, 0, 0, 0, UnpackType::Stored, 0, false, false), 0);
    EXPECT_EQ(static_cast<UnpackStreamFile*>(stream->getUnpackFile(1))->chunkLimit(), 1000u);
    EXPECT_EQ(static_cast<UnpackStreamFile*>(stream->getUnpackFile(2))->chunkLimit(), 2000u);

    // One thread: every chunk of every file is unpacked on the same thread.
    StreamEvents events(stream);
    std::set<Qt::HANDLE> threads;
    QObject::connect(
        stream, &IUnpackStream::UnpackFileChunkProcessed, stream,
        [&](UnpackStreamFileId, qint64, qint64, bool) { threads.insert(QThread::currentThreadId()); },
        Qt::DirectConnection);
    std::vector<QByteArray> bodies;
    for (int i = 0; i < 8; ++i) {
        bodies.push_back(QByteArray(100000, char('a' + i)));
        const QString name = QStringLiteral("f%1.txt").arg(i);
        ASSERT_EQ(stream->createUnpackFile(10 + i, kProduct, name, 100000, 100000, 0, 0, 0, UnpackType::Stored, 0,
                                           false, false),
                  0);
        stream->processFileChunk(10 + i, bodies.back().data(), 100000, {});
    }
    ASSERT_TRUE(events.waitForSignals(8));
    EXPECT_EQ(threads.size(), 1u);
    UnpackService::release();
    setTunables(0, 0, 0);
}

TEST(UnpackService, ChunksOfClosedFilesAndOfAReleasedServiceWriteNothing)
{
    const std::string root = makeTempDir();
    QByteArray body(300000, 'x');
    {
        ServiceScope service;
        IUnpackStream* stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
        StreamEvents events(stream);
        ASSERT_EQ(stream->createUnpackFile(1, kProduct, "closed.txt", 3, 3, 0, 0, 0, UnpackType::Stored, 0, false, false), 0);
        EXPECT_EQ(stream->closeUnpackFile(1), 1);
        stream->processFileChunk(1, body.data(), 3, {});
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(stream->createUnpackFile(100 + i, kProduct, QStringLiteral("q%1.txt").arg(i), body.size(),
                                               body.size(), 0, 0, 0, UnpackType::Stored, crcOf(body), false, false),
                      0);
            stream->processFileChunk(100 + i, body.data(), quint32(body.size()), {});
        }
        UnpackService::release(); // waits until the pool is idle
        const size_t seen = events.total();
        EXPECT_LE(seen, 40u);
        // Every chunk that ran wrote its whole file; the rest found their file gone.
        int written = 0;
        for (int i = 0; i < 40; ++i) {
            const QFileInfo info(QString::fromStdString(root) + QStringLiteral("/q%1.txt").arg(i));
            if (info.exists()) {
                EXPECT_EQ(info.size(), body.size());
                ++written;
            }
        }
        EXPECT_EQ(size_t(written), seen);
        UnpackService::init();
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root + "/closed.txt")));
}

TEST(UnpackService, StandaloneFilesCheckTheirCrcAndRefuseOtherMethods)
{
    ServiceScope service;
    const std::string root = makeTempDir();
    const QString path = QString::fromStdString(root + "/single.txt");
    const QByteArray body("single file");
    EXPECT_EQ(UnpackService::GetStandaloneUnpackStreamFile(kProduct, path, 11, 11, 0, 0, 0, UnpackType::code(12), 0),
              nullptr);
    EXPECT_FALSE(QFileInfo::exists(path));

    IUnpackStreamFile* good = UnpackService::GetStandaloneUnpackStreamFile(kProduct, path, 11, 11, 0, 0, 0,
                                                                           UnpackType::Stored, crcOf(body));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->getId(), -1);
    quint32 written = 0;
    bool complete = false;
    EXPECT_TRUE(good->processChunk(const_cast<char*>(body.constData()), 11, {}, written, complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(readWholeFile(path.toStdString()), body);
    UnpackService::DestroyStandaloneUnpackStreamFile(good);

    const QString badPath = QString::fromStdString(root + "/corrupt.txt");
    IUnpackStreamFile* bad =
        UnpackService::GetStandaloneUnpackStreamFile(kProduct, badPath, 11, 11, 0, 0, 0, UnpackType::Stored, 0x1234);
    written = 0;
    EXPECT_FALSE(bad->processChunk(const_cast<char*>(body.constData()), 11, {}, written, complete));
    EXPECT_EQ(bad->getErrorType(), UnpackError::CRCFailed);
    EXPECT_FALSE(QFileInfo::exists(badPath)) << "a single file is never delivered corrupt";
    UnpackService::DestroyStandaloneUnpackStreamFile(bad);
}

TEST(UnpackService, NamesFindExistingFoldersWithoutCaseAndTwoMembersNeverShareADestination)
{
    ServiceScope service;
    const std::string root = makeTempDir();
    QDir().mkpath(QString::fromStdString(root + "/Bin"));
    IUnpackStream* stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), {});
    StreamEvents events(stream);
    ASSERT_EQ(stream->createUnpackFile(1, kProduct, "bin/New.TXT", 2, 2, 0, 0, 0, UnpackType::Stored, 0, false, false), 0);
    EXPECT_EQ(stream->getUnpackFile(1)->getFileName(), QString::fromStdString(root + "/Bin/New.TXT"));
    EXPECT_TRUE(feed(stream, events, 1, "ok"));
    EXPECT_EQ(readWholeFile(root + "/Bin/New.TXT"), QByteArray("ok"));

    DownloaderTest::LogRecorder log;
    EXPECT_EQ(stream->createUnpackFile(2, kProduct, "BIN\\new.txt", 2, 2, 0, 0, 0, UnpackType::Stored, 0, false, true),
              UnpackError::IOCreateOpenFailed);
    EXPECT_TRUE(log.anyContains("Refusing to unpack a second member to one destination: BIN\\new.txt"));
    EXPECT_EQ(readWholeFile(root + "/Bin/New.TXT"), QByteArray("ok")) << "the first member's file is kept";
    EXPECT_EQ(stream->closeUnpackFile(1), 1);
    EXPECT_EQ(stream->createUnpackFile(2, kProduct, "BIN\\new.txt", 2, 2, 0, 0, 0, UnpackType::Stored, 0, false, true), 0);
}
