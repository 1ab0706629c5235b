// The download workers driven tick by tick on the test's thread against the range server: chunk
// sizing with its quarter-tail rule, the range header, a refused range, the stall limit and its
// restart, the HTTP cases that can only end in a time-out, a range seen moving while its reply
// runs, cancel, and a cluster whose length does not match its span.
#include "DownloaderTestSupport.h"
#include "SessionSignals.h"

#include "helpers/HttpTestServer.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadClusterWorker.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/DownloadSingleRequestWorker.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/MemBuffer.h"
#include "services/settings/SettingDefinitions.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace Velmar::Downloader;
using DownloaderTest::SessionPtr;
using DownloaderTest::SessionSignals;
using VelmarTest::BodySource;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr quint64 kStallLimitMs = 300;
// How long a loop waits for a worker's state before the test gives up: a bound for a hang, so a
// loaded machine (or a sanitizer's) never meets it.
constexpr qint64 kHangBoundMs = 60000;

class DownloadWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        // The in-memory default that the dynamic configuration would otherwise set.
        Velmar::Services::SETTING_MaxTimeOutAllowed.updateDefaultValue(
            Velmar::Services::Variant(static_cast<qulonglong>(kStallLimitMs)));
        DownloadService::init();
        mHosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
        mServer.routePrefix("GET", "/src", VelmarTest::rangeHandler(BodySource::pattern(64 * kMiB)));
        mServer.routePrefix("GET", "/silent", [this](const HttpRequest&) {
            HttpResponse response;
            response.latch = mLatch;
            return response;
        });
    }

    void TearDown() override
    {
        mLatch->release();
        Velmar::Services::SETTING_MaxTimeOutAllowed.updateDefaultValue(
            Velmar::Services::Variant(static_cast<qulonglong>(0)));
    }

    DownloadSession* session(const QString& path, qint64 requestSize = kMiB)
    {
        DownloadServiceOptions options;
        options.idealRequestSize = static_cast<quint64>(requestSize);
        mSignals.reset();
        mSession.reset();
        mSession = DownloaderTest::createSession(mServer.url(path).toString(), QStringLiteral("W"), options);
        mSignals = std::make_unique<SessionSignals>(mSession.get());
        return static_cast<DownloadSession*>(mSession.get());
    }

    DownloadRequest* request(qint64 start, qint64 end)
    {
        return static_cast<DownloadRequest*>(mSession->getRequest(mSession->createRequest(start, end)));
    }

    // Ticks until `done` holds or the time is up; the channel's events run in between.
    static bool tickUntil(DownloadWorker& worker, const std::function<bool()>& done, int timeoutMs = kHangBoundMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs) {
            worker.tick();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return done();
    }
    static bool tickUntil(DownloadWorker& worker, DownloadWorker::State state, int timeoutMs = 10000)
    {
        return tickUntil(worker, [&worker, state] { return worker.state() == state; }, timeoutMs);
    }

    DownloaderTest::ScopedSystemProxy mNoProxy;
    DownloaderTest::ScopedHostTable mHosts;
    // Made before the server and so gone after it: the server's threads let go of it first.
    std::shared_ptr<VelmarTest::ResponseLatch> mLatch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpTestServer mServer;
    SessionPtr mSession;
    std::unique_ptr<SessionSignals> mSignals;
};

TEST_F(DownloadWorkerTest, ChunksFollowTheRequestSizeAndNeverLeaveASmallTail)
{
    struct Case {
        qint64 length;
        QVector<QPair<quint64, quint64>> chunks; // as two workers share the request
    };
    const qint64 tenth = kMiB / 10;
    const Case cases[] = {
        {12 * tenth, {{0, 12 * tenth}}},
        {13 * tenth, {{0, kMiB}, {kMiB, 13 * tenth}}},
        {32768, {{0, 32768}}},
    };
    DownloadSession* s = session(QStringLiteral("/silent"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        DownloadRequest* r = request(0, c.length);
        DownloadSingleRequestWorker first(s, {}, r);
        DownloadSingleRequestWorker second(s, {}, r);
        first.tick();
        second.tick();
        EXPECT_EQ(first.state(), DownloadWorker::Ready);
        EXPECT_EQ(qMakePair(first.startOffset(), first.endOffset()), c.chunks.at(0));
        if (c.chunks.size() > 1)
            EXPECT_EQ(qMakePair(second.startOffset(), second.endOffset()), c.chunks.at(1));
        else
            EXPECT_EQ(second.state(), DownloadWorker::Error); // nothing left for it
        EXPECT_EQ(r->remainingBytes(), 0);
    }
    // The range header names the last byte, inclusive.
    DownloadSingleRequestWorker worker(s, {}, request(0, 32768));
    ASSERT_TRUE(tickUntil(worker, DownloadWorker::Receiving));
    ASSERT_TRUE(mServer.waitForRequests(1));
    EXPECT_EQ(mServer.requests().last().header("Range"), "bytes=0-32767");
}

TEST_F(DownloadWorkerTest, AnEmptyRangeIsRefused)
{
    DownloadSession* s = session(QStringLiteral("/silent"));
    RestTest::LogRecorder log;
    DownloadWorker worker(s, {}, 100, 100);
    worker.tick();
    EXPECT_EQ(worker.state(), DownloadWorker::Error);
    EXPECT_TRUE(log.anyContains(QStringLiteral(
        "Failed to initialize download worker [currentState: 0, startOffset: 100, endOffset: 100]")));
    EXPECT_TRUE(log.anyContains(QStringLiteral("Worker error")));
}

TEST_F(DownloadWorkerTest, StallLimitIsOneWindowForEveryRangeAndAnyByteRestartsIt)
{
    DownloadSession* s = session(QStringLiteral("/silent"));
    for (const quint64 length : {quint64(8192), quint64(32768), quint64(81920), quint64(16 * kMiB)}) {
        DownloadWorker worker(s, {}, 0, length);
        worker.tick();
        EXPECT_EQ(worker.stallLimitMs(), kStallLimitMs) << length;
    }

    FreezeTickForTesting(true);
    DownloadWorker worker(s, {}, 0, 32768);
    worker.tick();
    worker.tick();
    ASSERT_EQ(worker.state(), DownloadWorker::Receiving);
    AdvanceTickForTesting(kStallLimitMs * 1000);
    worker.tick();
    EXPECT_EQ(worker.state(), DownloadWorker::Receiving); // at the limit, not past it
    worker.onDataReceived(worker.channel(), 1);
    worker.tick(); // the byte is seen: the measurement starts again
    AdvanceTickForTesting(kStallLimitMs * 1000);
    worker.tick();
    EXPECT_EQ(worker.state(), DownloadWorker::Receiving);
    AdvanceTickForTesting(1000);
    worker.tick();
    FreezeTickForTesting(false);
    EXPECT_EQ(worker.state(), DownloadWorker::Error);
    EXPECT_EQ(worker.errorType(), DownloadError::TimeOut);
    EXPECT_EQ(worker.errorCode(), 0);
}

// Nothing of the range ever arrives: each of these ends in a time-out.
TEST_F(DownloadWorkerTest, HttpRangesWithoutAnyByteTimeOut)
{
    mServer.route("GET", "/moved", HttpResponse::redirect(302, "/elsewhere"));
    for (const char* path : {"/silent", "/moved"}) {
        SCOPED_TRACE(path);
        DownloadSession* s = session(QString::fromLatin1(path));
        DownloadSingleRequestWorker worker(s, {}, request(0, 32768));
        ASSERT_TRUE(tickUntil(worker, DownloadWorker::Error));
        EXPECT_EQ(worker.errorType(), DownloadError::TimeOut);
        EXPECT_EQ(worker.request()->errorType(), DownloadError::TimeOut);
    }
}

// A large range whose body stops part way, on the test clock: its first bytes reach the worker
// while the reply runs, so it is not cut while it moves, and once they stop it is given up one
// window later (not one window per minimum-sized piece of its length).
TEST_F(DownloadWorkerTest, AStreamingRangeMovesWhileItRunsAndAStallIsSeenWithinOneWindow)
{
    constexpr qint64 kRange = 4 * kMiB;
    constexpr qint64 kFirstPart = 5000;
    struct Latches {
        std::shared_ptr<VelmarTest::ResponseLatch> start = std::make_shared<VelmarTest::ResponseLatch>();
        std::shared_ptr<VelmarTest::ResponseLatch> resume = std::make_shared<VelmarTest::ResponseLatch>();
        ~Latches()
        {
            start->release();
            resume->release();
        }
    } latches;
    mServer.routePrefix("GET", "/paused",
                        VelmarTest::rangeHandler(BodySource::pattern(kRange), [&latches](HttpResponse& r) {
                            r.latch = latches.start;
                            r.pauseAfter = kFirstPart;
                            r.pauseLatch = latches.resume;
                        }));
    const auto tickUntilReceived = [](DownloadWorker& worker, quint64 bytes) {
        return tickUntil(worker, [&worker, bytes] { return worker.bytesReceived() == bytes; });
    };
    DownloadSession* s = session(QStringLiteral("/paused"), kRange);
    struct FrozenClock {
        FrozenClock() { FreezeTickForTesting(true); }
        ~FrozenClock() { FreezeTickForTesting(false); }
    } frozen;
    {
        DownloadSingleRequestWorker worker(s, {}, request(0, kRange));
        ASSERT_TRUE(tickUntil(worker, DownloadWorker::Receiving));
        ASSERT_TRUE(mServer.waitForRequests(1));
        EXPECT_EQ(worker.endOffset() - worker.startOffset(), quint64(kRange));
        AdvanceTickForTesting((kStallLimitMs - 1) * 1000);
        worker.tick();
        latches.start->release();
        ASSERT_TRUE(tickUntilReceived(worker, kFirstPart));
        EXPECT_TRUE(worker.isTransferring()); // the reply has not ended
        worker.tick();
        AdvanceTickForTesting(kStallLimitMs * 1000);
        worker.tick();
        EXPECT_EQ(worker.state(), DownloadWorker::Receiving); // moving: not cut
        AdvanceTickForTesting(1000);
        worker.tick();
        EXPECT_EQ(worker.state(), DownloadWorker::Error);
        EXPECT_EQ(worker.errorType(), DownloadError::TimeOut);
        EXPECT_EQ(worker.request()->errorType(), DownloadError::TimeOut);
    }
    // The same range going on after its pause: it is handed over whole, and only once its reply
    // has ended and its length was checked.
    DownloadRequest* r = request(0, kRange);
    DownloadSingleRequestWorker worker(s, {}, r);
    ASSERT_TRUE(tickUntilReceived(worker, kFirstPart));
    EXPECT_EQ(r->bytesReceived(), 0);
    latches.resume->release();
    ASSERT_TRUE(tickUntil(worker, [r] { return r->bytesReceived() == kRange; }));
    ASSERT_TRUE(r->isChunkAvailable());
    const MemBuffer* chunk = r->chunkData();
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(chunk->GetBufferPtr()), static_cast<int>(chunk->TotalSize()))
                == VelmarTest::patternBytes(0, static_cast<int>(kRange)));
}

TEST_F(DownloadWorkerTest, CancelWhileReceivingReportsEveryServedRequest)
{
    DownloadSession* s = session(QStringLiteral("/silent"));
    DownloadRequest* a = request(0, 1000);
    DownloadRequest* b = request(1000, 2000);
    DownloadClusterWorker worker(s, {}, {a, b}, 2000);
    ASSERT_TRUE(tickUntil(worker, DownloadWorker::Receiving));
    ASSERT_TRUE(mServer.waitForRequests(1));
    EXPECT_TRUE(worker.isTransferring());
    worker.cancel();
    worker.tick();
    EXPECT_EQ(worker.state(), DownloadWorker::Canceled);
    EXPECT_FALSE(worker.isTransferring());
    ASSERT_TRUE(mSignals->waitForCount(QStringLiteral("requestError"), 2));
    for (const auto& entry : mSignals->entries(QStringLiteral("requestError")))
        EXPECT_EQ(entry.type, DownloadError::DownloadWorkerCancelled);
    EXPECT_EQ(mSignals->count(QStringLiteral("error")), 0);
    EXPECT_FALSE(a->isAssigned());
    EXPECT_EQ(a->workerCount(), 0);
}

TEST_F(DownloadWorkerTest, ClusterShortOfItsLengthFailsOnlyTheUndeliveredRequests)
{
    DownloadSession* s = session(QStringLiteral("/silent"));
    DownloadRequest* a = request(0, 100);
    DownloadRequest* b = request(100, 200);
    DownloadClusterWorker worker(s, {}, {a, b}, 300); // the span is 200
    ASSERT_TRUE(tickUntil(worker, DownloadWorker::Receiving));
    worker.onDataReceived(worker.channel(), 100);
    worker.tick();
    EXPECT_TRUE(a->isComplete());
    EXPECT_TRUE(a->isChunkAvailable());
    worker.onDataReceived(worker.channel(), 100);
    worker.tick();
    EXPECT_EQ(worker.state(), DownloadWorker::Received);
    EXPECT_EQ(a->errorType(), 0);
    EXPECT_EQ(b->errorType(), DownloadError::ClusterRead);
    ASSERT_TRUE(mSignals->waitForCount(QStringLiteral("requestError"), 1));
    EXPECT_EQ(mSignals->entries(QStringLiteral("requestError")).at(0).value, b->id());
}

TEST_F(DownloadWorkerTest, AWorkerWaitsInReceivedWhileTheOwnerTakesNothing)
{
    constexpr qint64 kChunk = 32768;
    // No case about stalls: the fixture's short stall window, which a loaded machine can let pass
    // before the first bytes, would end the range before any chunk came in.
    Velmar::Services::SETTING_MaxTimeOutAllowed.updateDefaultValue(
        Velmar::Services::Variant(static_cast<qulonglong>(kHangBoundMs)));
    DownloadService::init();
    DownloadSession* s = session(QStringLiteral("/src"), kChunk);
    DownloadRequest* r = request(0, 6 * kChunk);
    DownloadSingleRequestWorker worker(s, {}, r);
    // Three chunks fill three places; the last free place is kept for the chunk the owner needs
    // next, and the owner has not taken chunk 0 yet: chunk 3 has to wait.
    QElapsedTimer timer;
    timer.start();
    while (!(worker.chunkSequence() == 3 && worker.state() == DownloadWorker::Received) && timer.elapsed() < kHangBoundMs) {
        worker.tick();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    ASSERT_EQ(worker.chunkSequence(), 3);
    for (int i = 0; i < 5; ++i)
        worker.tick();
    EXPECT_EQ(worker.state(), DownloadWorker::Received);
    EXPECT_EQ(r->bytesReceived(), 3 * kChunk);
    // The owner takes chunk 0: the place frees and chunk 3 goes in at the next tick.
    r->chunkConsumed();
    worker.tick();
    EXPECT_EQ(r->bytesReceived(), 4 * kChunk);
    EXPECT_NE(worker.state(), DownloadWorker::Received);
}

TEST_F(DownloadWorkerTest, ATransferOfNoMeasurableTimeLeavesTheRequestSize)
{
    constexpr qint64 kChunk = 32768;
    DownloadSession* s = session(QStringLiteral("/src"), kChunk);
    DownloadRequest* r = request(0, 2 * kChunk);
    RestTest::LogRecorder log;
    FreezeTickForTesting(true); // the range starts and ends at the same tick
    DownloadSingleRequestWorker worker(s, {}, r);
    QElapsedTimer timer;
    timer.start();
    while (r->bytesReceived() < kChunk && timer.elapsed() < kHangBoundMs) {
        worker.tick();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    FreezeTickForTesting(false);
    ASSERT_EQ(r->bytesReceived(), kChunk);
    EXPECT_TRUE(log.anyContains(QStringLiteral("[ID:W] Worker reporting 0ms time to complete.")));
    EXPECT_EQ(s->currentRequestSize(), kChunk);
    EXPECT_EQ(s->speedTracker().samples(), std::vector<quint64>(10, 32768)); // the sample was dropped
}

} // namespace
