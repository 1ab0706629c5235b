// The package protocol's run control: pause, resume and cancel around initialisation, the delayed
// cancel's hand-off, session errors, the reset that ends a run, and packages read from disc spans.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"

#include "services/debug/DebugService.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "tests/services/platform/TelemetryRecorder.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

bool recorded(TelemetryRecorder& telemetry, const std::string& part)
{
    for (const auto& event : telemetry.take())
        if (event.codes.find(part) != std::string::npos)
            return true;
    return false;
}

class PackageRunControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        Velmar::Services::DebugService::init();
        DownloadService::init();
        work = dir.filePath("work") + "/";
        unpack = dir.filePath("unpack") + "/";
        QDir().mkpath(work);
        zip = dir.filePath("Client.zip").toStdString();
        ASSERT_TRUE(makeZip(zip, {zipMember("bin/Game.exe", "random", 5000), zipMember("data/x.pak", "text", 9000)}));
        server.route("GET", "/Client.zip", rangeHandler(BodySource::file(QString::fromStdString(zip))));
    }
    void TearDown() override { DownloadService::release(); }

    OpenPackageProtocol* makeProtocol(bool registered = true)
    {
        auto* protocol = new OpenPackageProtocol(QStringLiteral("Client_Update"), work);
        protocol->setGameTitle(QStringLiteral("T"));
        protocol->SetCrcMapKey(QStringLiteral("selfupdate"));
        if (registered) {
            ContentProtocols::RegisterProtocol(protocol);
            // A first call of ours on the protocol thread, so that what was set up here is seen
            // there by ThreadSanitizer before Qt's own first call.
            onProtocolThread(protocol, [] {});
        }
        return protocol;
    }

    QTemporaryDir dir;
    QString work;
    QString unpack;
    std::string zip;
    HttpTestServer server;
    ScopedRangeSessions sessions;
};

TEST_F(PackageRunControlTest, PauseWhileInitialisingStopsTheRunAndResumeIsRefused)
{
    // On this thread, so that the pause comes while the session is still to answer.
    std::unique_ptr<OpenPackageProtocol> protocol(makeProtocol(false));
    SignalLog log(protocol.get());
    DownloaderTest::LogRecorder logs;
    protocol->Initialize(server.url("/Client.zip").toString(), unpack, false);
    ASSERT_EQ(protocol->protocolState(), ContentProtocolInitializing);
    protocol->Pause(false);
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Can't pause.  Protocol not running.")));
    EXPECT_EQ(protocol->protocolState(), ContentProtocolPaused);
    EXPECT_TRUE(log.has("Paused"));
    EXPECT_FALSE(log.has("Error:"));

    protocol->Resume();
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Can't resume.  Protocol was shutdown.")));
    EXPECT_TRUE(log.has(QStringLiteral("Error:%1:0").arg(ContentDownloadError::CommandInvalid)));
}

TEST_F(PackageRunControlTest, CancelOfAnInitialisedProtocolEndsAtOnceAndResumeNeedsANewRun)
{
    TelemetryRecorder telemetry;
    OpenPackageProtocol* protocol = makeProtocol();
    protocol->SetRepairFlag(true);
    SignalLog log(protocol);
    protocol->Initialize(server.url("/Client.zip").toString(), unpack, false);
    ASSERT_TRUE(log.waitFor("Initialized"));
    telemetry.take();

    protocol->Cancel();
    ASSERT_TRUE(log.waitFor("Canceled"));
    EXPECT_EQ(protocol->protocolState(), ContentProtocolCanceled);
    EXPECT_FALSE(protocol->IsInitialized());
    EXPECT_TRUE(recorded(telemetry, "DNDL/CACH/VCNL")); // a repair cancelled before its job was sized
    // The map was saved and handed back: the file holds the verified entries.
    EXPECT_TRUE(QFileInfo(work + "map.crc").size() > 0);
    onProtocolThread(protocol, [protocol] { EXPECT_FALSE(protocol->crcMapHeld()); });

    DownloaderTest::LogRecorder logs;
    protocol->Resume();
    ASSERT_TRUE(log.waitFor("Error:"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Can't resume.  Protocol not ready.")));
    destroyProtocol(protocol);
}

TEST_F(PackageRunControlTest, DelayedCancelNeverLosesItsWakeUp)
{
    OpenPackageProtocol* protocol = makeProtocol();
    SignalLog log(protocol);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        protocol->pendingReads().storeRelease(1);
        protocol->Cancel();
        // The read ends at a different point of the hand-off each round: before the cancel has
        // run on the protocol thread, while it runs, or after the pool has started to wait.
        for (int spin = 0; spin < round % 7; ++spin)
            QThread::yieldCurrentThread();
        {
            QMutexLocker locker(&protocol->pendingLock());
            protocol->pendingReads().storeRelease(0);
            protocol->pendingDone().wakeAll();
        }
        ASSERT_TRUE(log.waitFor(QStringLiteral("Canceled"), 10000));
        EXPECT_EQ(protocol->protocolState(), ContentProtocolCanceled);
        log.clear();
    }
    destroyProtocol(protocol);
}

TEST_F(PackageRunControlTest, AForcedPauseBreaksAHeldDirectoryReadWithoutAnError)
{
    // A real download session: its synchronous reads are the ones a cancel breaks.
    DownloadService::setSessionFactoryForTesting({});
    ScopedSystemProxy noProxy;
    ScopedHostTable hosts;
    hosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
    // The server answers the probe and holds every read of the directory.
    auto latch = std::make_shared<ResponseLatch>();
    const BodySource source = BodySource::file(QString::fromStdString(zip));
    server.route("GET", "/silent.zip", [latch, source](const HttpRequest& request) {
        HttpResponse response = rangeResponse(request, source);
        if (request.header("Range") != "bytes=0-0")
            response.latch = latch;
        return response;
    });
    OpenPackageProtocol* protocol = makeProtocol();
    SignalLog log(protocol);
    protocol->Initialize(server.url("/silent.zip").toString(), unpack, false);
    const auto heldReads = [this] {
        int held = 0;
        for (const HttpRequest& request : server.requests())
            held += request.header("Range") != "bytes=0-0";
        return held;
    };
    for (int round = 0; round < 100 && heldReads() == 0; ++round)
        server.waitForRequests(server.requestCount() + 1, 100);
    ASSERT_EQ(heldReads(), 1);
    ASSERT_EQ(protocol->pendingReads().loadAcquire(), 1);

    protocol->Pause(true);
    // The blocked read ends at once; the run stops without reporting a failure.
    ASSERT_TRUE(log.waitFor(QStringLiteral("Paused"), 5000));
    {
        QMutexLocker locker(&protocol->pendingLock());
        QDeadlineTimer deadline(5000);
        while (protocol->pendingReads().loadAcquire() > 0 && !deadline.hasExpired())
            protocol->pendingDone().wait(&protocol->pendingLock(), deadline);
        EXPECT_EQ(protocol->pendingReads().loadAcquire(), 0);
    }
    EXPECT_FALSE(log.has(QStringLiteral("Error:"))) << log.events().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(protocol->IsInitialized());
    EXPECT_EQ(heldReads(), 1);
    latch->release();
    destroyProtocol(protocol);
}

TEST_F(PackageRunControlTest, ClearingTheRunStateSavesAndReleasesTheCrcMap)
{
    OpenPackageProtocol* protocol = makeProtocol();
    SignalLog log(protocol);
    protocol->Initialize(server.url("/Client.zip").toString(), unpack, false);
    ASSERT_TRUE(log.waitFor("Initialized"));
    ASSERT_TRUE(protocol->crcMapHeld());
    ASSERT_NE(protocol->package(), nullptr);

    // The map the protocol holds, held once more here, with a change it has not saved yet.
    const QString mapPath = work + "map.crc";
    CRCMap* shared = CRCMapFactory::instance()->getCRCMap(mapPath);
    shared->AddModify(QStringLiteral("selfupdate/extra.bin"), 0x1234abcdu, 7, QStringLiteral("Client_Update"));
    ASSERT_TRUE(shared->HasChanges());

    onProtocolThread(protocol, [protocol] { protocol->ClearRunState(true); });
    EXPECT_FALSE(protocol->crcMapHeld());
    EXPECT_EQ(protocol->package(), nullptr);
    EXPECT_FALSE(protocol->IsInitialized());
    EXPECT_EQ(protocol->protocolState(), ContentProtocolUnknown);
    EXPECT_FALSE(shared->HasChanges()); // saved on its way out

    // Ours was the last hold: the next one reads the map from its file again.
    CRCMapFactory::instance()->releaseCRCMap(shared);
    CRCMap* again = CRCMapFactory::instance()->getCRCMap(mapPath);
    EXPECT_FALSE(again->IsLoaded());
    ASSERT_TRUE(again->Load());
    EXPECT_EQ(again->GetCRC(QStringLiteral("selfupdate/extra.bin")).crc, 0x1234abcdu);
    CRCMapFactory::instance()->releaseCRCMap(again);
    destroyProtocol(protocol);
}

TEST_F(PackageRunControlTest, SessionErrorsWhileInitialising)
{
    OpenPackageProtocol* protocol = makeProtocol();
    SignalLog log(protocol);
    protocol->Initialize(server.url("/missing.zip").toString(), unpack, false);
    ASSERT_TRUE(log.waitFor("Error:"));
    EXPECT_EQ(log.events().last(), QStringLiteral("Error:%1:404").arg(ContentDownloadError::HttpError));
    EXPECT_EQ(protocol->protocolState(), ContentProtocolUnknown);
    destroyProtocol(protocol);

    std::unique_ptr<OpenPackageProtocol> local(makeProtocol(false));
    SignalLog localLog(local.get());
    local->setProtocolState(ContentProtocolInitializing);
    DownloadErrorInfo untyped;
    untyped.type = 0;
    untyped.code = 77;
    local->onDownloadSessionError(untyped);
    EXPECT_EQ(localLog.events(), QStringList{QStringLiteral("Error:%1:77").arg(ContentDownloadError::DownloadSessionFailure)});
    EXPECT_EQ(local->protocolState(), ContentProtocolUnknown);

    // Outside the handled states only the log and telemetry hear of it.
    local->setProtocolState(ContentProtocolFinished);
    local->onDownloadSessionError(untyped);
    EXPECT_EQ(localLog.events().size(), 1);
}

TEST(DiscSpans, NamesFollowTheSplitZipConvention)
{
    struct Case {
        const char* url;
        int count;
        int disc;
        const char* span;
    };
    const Case cases[] = {
        {"file:///m/Game.zip", 3, 0, "file:///m/Game.z01"}, {"file:///m/Game.zip", 3, 1, "file:///m/Game.z02"},
        {"file:///m/Game.zip", 3, 2, "file:///m/Game.zip"}, {"file:///m/Game.zip", 12, 9, "file:///m/Game.z10"},
        {"nodot", 3, 2, "zip"},                             {"nodot", 3, 0, "z01"},
        {"/a.b/c.zip", 2, 0, "/a.b/c.z01"},
    };
    for (const Case& c : cases) {
        OpenPackageProtocol protocol(QStringLiteral("P"), "/w");
        protocol.setDiscs(QString::fromUtf8(c.url), c.count, 0, 0);
        EXPECT_EQ(protocol.getPathForDisc(c.disc), QString::fromUtf8(c.span)) << c.url << " " << c.disc;
    }
}

class DiscTest : public PackageRunControlTest {
protected:
    // Three spans of about 64 KiB, made by zip itself.
    void makeSpans()
    {
        const QString folder = dir.filePath("media");
        QDir().mkpath(folder + "/src");
        ASSERT_EQ(runProgram({"python3", "-c",
                              "import os,sys;open(sys.argv[1],'wb').write(os.urandom(0)+bytes((i*7919)%251 for i in range(150000)))",
                              (folder + "/src/big.bin").toStdString()}),
                  0);
        ASSERT_EQ(runProgram({"sh", "-c", "cd '" + (folder + "/src").toStdString() + "' && zip -q -0 -s 64k ../Game.zip big.bin"}), 0);
        spans = folder + "/Game";
        ASSERT_TRUE(QFile::exists(spans + ".z01"));
        ASSERT_TRUE(QFile::exists(spans + ".z02"));
        ASSERT_TRUE(QFile::exists(spans + ".zip"));
    }
    QString spans;
};

TEST_F(DiscTest, InitialisingReadsTheLastSpanAndMovesToTheFirst)
{
    makeSpans();
    OpenPackageProtocol* protocol = makeProtocol();
    protocol->SetSkipCrcVerification(true);
    SignalLog log(protocol);
    protocol->Initialize(QUrl::fromLocalFile(spans + ".zip").toString(), unpack, true);
    ASSERT_TRUE(log.waitFor("Initialized") || log.has("Error:")) << log.events().join(' ').toStdString();
    EXPECT_FALSE(log.has("Error:")) << log.events().join(' ').toStdString();
    EXPECT_TRUE(log.has("SourceFound:0"));
    onProtocolThread(protocol, [protocol] {
        EXPECT_EQ(protocol->discCount(), 3);
        EXPECT_EQ(protocol->currentDisc(), 0);
        EXPECT_TRUE(protocol->sourceUrl().endsWith(QStringLiteral("Game.z01")));
    });
    // The disc-0 session's late answer does not undo the initialisation.
    onProtocolThread(protocol, [] {});
    EXPECT_EQ(protocol->protocolState(), ContentProtocolInitialized);
    destroyProtocol(protocol);
}

TEST_F(DiscTest, AMissingFirstSpanMakesTheContentUnavailable)
{
    makeSpans();
    QFile::remove(spans + ".z01");
    OpenPackageProtocol* protocol = makeProtocol();
    protocol->SetSkipCrcVerification(true);
    SignalLog log(protocol);
    protocol->Initialize(QUrl::fromLocalFile(spans + ".zip").toString(), unpack, true);
    ASSERT_TRUE(log.waitFor("Error:"));
    EXPECT_EQ(log.events().last(), QStringLiteral("Error:%1:0").arg(ContentDownloadError::ContentUnavailable));
    EXPECT_EQ(protocol->protocolState(), ContentProtocolUnknown);
    destroyProtocol(protocol);
}

TEST_F(DiscTest, AMissingDiscIsAskedForWithTheOtherDiscThatOpens)
{
    makeSpans();
    ContentProtocolPackage::setTimerIntervalsForTesting(60000, 1);
    std::unique_ptr<OpenPackageProtocol> protocol(makeProtocol(false));
    SignalLog log(protocol.get());
    const QString url = QUrl::fromLocalFile(spans + ".zip").toString();
    QFile::rename(spans + ".z02", spans + ".z02.away");
    QFile::rename(spans + ".zip", spans + ".zip.away");

    // Disc 1 wanted while disc 0 is in use.
    protocol->setDiscs(url, 3, 0, 1);
    EXPECT_TRUE(protocol->ChangeDiscIfNeeded());
    EXPECT_EQ(log.events(), QStringList{QStringLiteral("CannotFindSource:2,3,-1,0")});
    // The disc check asks again; only disc 0 opens, and it is the one in use: no other disc is
    // offered.
    log.clear();
    ASSERT_TRUE(log.waitFor(QStringLiteral("CannotFindSource:"), 10000));
    EXPECT_EQ(log.events().first(), QStringLiteral("CannotFindSource:2,3,-1,0"));
    QFile::rename(spans + ".zip.away", spans + ".zip");
    log.clear();
    ASSERT_TRUE(log.waitFor(QStringLiteral("CannotFindSource:"), 10000));
    EXPECT_EQ(log.events().first(), QStringLiteral("CannotFindSource:2,3,2,0"));

    // Disc 1 comes: the check switches to it.
    QFile::rename(spans + ".z02.away", spans + ".z02");
    ASSERT_TRUE(log.waitFor(QStringLiteral("SourceFound:0"), 10000));
    EXPECT_EQ(protocol->currentDisc(), 1);
    EXPECT_TRUE(protocol->sourceUrl().endsWith(QStringLiteral("Game.z02")));
    ContentProtocolPackage::setTimerIntervalsForTesting(0, 0);

    // With the last disc in use nothing changes.
    OpenPackageProtocol last(QStringLiteral("P"), work);
    SignalLog lastLog(&last);
    last.setDiscs(url, 3, 2, 1);
    EXPECT_FALSE(last.ChangeDiscIfNeeded());
    EXPECT_TRUE(lastLog.events().isEmpty());
}

} // namespace
