// Synchronous requests against the range server: the refused ranges, the range header and the
// delivered bytes, the time-out that gives the job up without touching it afterwards, the retry
// rule, cancellation from another thread and a session destroyed under a running call; and the
// chunk-size speed tracker.
#include "DownloaderTestSupport.h"
#include "SessionSignals.h"

#include "helpers/HttpTestServer.h"
#include "services/downloader/ChunkSizeSpeedTracker.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/MemBuffer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <future>

using namespace Velmar::Downloader;
using DownloaderTest::SessionPtr;
using DownloaderTest::SessionSignals;
using VelmarTest::BodySource;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

constexpr qint64 kSource = 1024 * 1024;

HttpResponse status(int code)
{
    HttpResponse response;
    response.status = code;
    response.body = "no";
    return response;
}

class SyncRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        DownloadService::init();
        mHosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
        mServer.routePrefix("GET", "/src", VelmarTest::rangeHandler(BodySource::pattern(kSource)));
    }
    void TearDown() override { mLatch->release(); }

    IDownloadSession* readySession(const QString& path, DownloadServiceOptions options = {})
    {
        mSession = DownloaderTest::createSession(mServer.url(path).toString(), QStringLiteral("S"), options);
        mSession->initialize();
        return mSession.get();
    }

    DownloaderTest::ScopedSystemProxy mNoProxy;
    DownloaderTest::ScopedHostTable mHosts;
    // Made before the server and so gone after it: the server's threads let go of it first.
    std::shared_ptr<VelmarTest::ResponseLatch> mLatch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpTestServer mServer;
    // Gone after the session, whose event thread may log until it ends.
    RestTest::LogRecorder mLog;
    SessionPtr mSession;
};

TEST_F(SyncRequestTest, FetchesTheWholeRangeOrRefusesIt)
{
    IDownloadSession* session = readySession(QStringLiteral("/src"));
    const RestTest::LogRecorder& log = mLog;
    const RequestId empty = session->createRequest(1000, 1000);
    EXPECT_FALSE(session->requestAndWait(empty, 5000));
    EXPECT_EQ(session->getRequest(empty)->errorType(), DownloadError::RangeRequestInvalid);
    EXPECT_TRUE(log.anyContains(QStringLiteral("Invalid length specified [0] for request ")));
    // Too large for one buffer.
    const RequestId huge = session->createRequest(0, 4LL * 1024 * 1024 * 1024);
    EXPECT_FALSE(session->requestAndWait(huge, 5000));
    EXPECT_EQ(session->getRequest(huge)->errorType(), DownloadError::RangeRequestInvalid);
    EXPECT_FALSE(session->requestAndWait(987654321, 5000));
    EXPECT_TRUE(log.anyContains(QStringLiteral("Invalid request.")));

    const RequestId id = session->createRequest(0, 65536);
    ASSERT_TRUE(session->requestAndWait(id, 0));
    EXPECT_TRUE(DownloaderTest::waitForRange(mServer, "bytes=0-65535", 1));
    IDownloadRequest* request = session->getRequest(id);
    ASSERT_TRUE(request->isChunkAvailable());
    const MemBuffer* chunk = request->chunkData();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(chunk->GetBufferPtr()), int(chunk->TotalSize())),
              VelmarTest::patternBytes(0, 65536));
    EXPECT_TRUE(request->isComplete());
    request->chunkConsumed();
}

TEST_F(SyncRequestTest, ATimeOutGivesTheJobUp)
{
    // The answer is held past the whole case, so the wait always ends first: held for a moment
    // only, it could come before a caller that a loaded machine woke late had given the job up.
    mServer.routePrefix("GET", "/late", VelmarTest::rangeHandler(BodySource::pattern(kSource), [](HttpResponse& r) {
                            r.headerDelayMs = 600000;
                        }));
    IDownloadSession* session = readySession(QStringLiteral("/late"));
    const RequestId id = session->createRequest(0, 1000);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(session->requestAndWait(id, 50));
    // The semaphore's timed wait and this timer round differently by a millisecond or so.
    EXPECT_GE(timer.elapsed(), 45);
    // The caller waits for the aborted job to let go of the request; under the sanitizers a job
    // that is still making its channel may take a few hundred milliseconds more.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(session->getRequest(id)->isChunkAvailable());
    EXPECT_NE(session->getRequest(id)->errorType(), 0);
}

TEST_F(SyncRequestTest, ServerErrorsAreRetriedOthersAreNot)
{
    int failures = 0; // on the server's thread only
    mServer.route("GET", "/busy", [&failures](const HttpRequest& request) {
        if (request.header("Range") != "bytes=0-0" && failures < 2) {
            ++failures;
            return status(500);
        }
        return VelmarTest::rangeResponse(request, BodySource::pattern(kSource));
    });
    mServer.route("GET", "/denied", status(403));
    IDownloadSession* busy = readySession(QStringLiteral("/busy"));
    const RequestId id = busy->createRequest(0, 4096);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(busy->requestAndWait(id, 0));
    EXPECT_GE(timer.elapsed(), 2000); // two pauses of a second
    EXPECT_EQ(DownloaderTest::rangeRequests(mServer, "bytes=0-4095"), 3);

    IDownloadSession* denied = readySession(QStringLiteral("/denied"));
    const RequestId other = denied->createRequest(0, 4096);
    EXPECT_FALSE(denied->requestAndWait(other, 0));
    EXPECT_EQ(denied->getRequest(other)->errorType(), DownloadError::HttpError);
    EXPECT_EQ(denied->getRequest(other)->errorCode(), 403);
    int attempts = 0; // besides the session's probe
    for (const HttpRequest& request : mServer.requests())
        attempts += request.path() == "/denied" && request.header("Range") == "bytes=0-4095";
    EXPECT_EQ(attempts, 1);
}

TEST_F(SyncRequestTest, ABlockedCallEndsOnCancelOrWithItsSession)
{
    mServer.routePrefix("GET", "/held", [this](const HttpRequest& request) {
        HttpResponse response = VelmarTest::rangeResponse(request, BodySource::pattern(kSource));
        if (request.header("Range") != "bytes=0-0")
            response.latch = mLatch;
        return response;
    });
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        IDownloadSession* session = readySession(QStringLiteral("/held"));
        const RequestId id = session->createRequest(0, 4096);
        auto call = std::async(std::launch::async, [session, id] { return session->requestAndWait(id, 0); });
        ASSERT_TRUE(DownloaderTest::waitForRange(mServer, "bytes=0-4095", destroy ? 2 : 1));
        if (destroy)
            mSession.reset();
        else
            session->cancelSynchronousRequests();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(call.get());
    }
}

TEST_F(SyncRequestTest, AGoneLoginSessionFailsWithAReason)
{
    DownloadServiceOptions options;
    options.requiresLoginSession = true; // and none given
    IDownloadSession* session = readySession(QStringLiteral("/src"), options);
    const RequestId id = session->createRequest(0, 4096);
    EXPECT_FALSE(session->requestAndWait(id, 0));
    EXPECT_EQ(session->getRequest(id)->errorType(), DownloadError::NotConnectedError);
}

TEST(ChunkSizeSpeedTracker, KeepsTheLastSamples)
{
    RestTest::prepareMachine();
    DownloadService::init();
    ChunkSizeSpeedTracker tracker(10);
    EXPECT_EQ(tracker.samples(), std::vector<quint64>(10, 32768));
    tracker.addSample(1000000, 0);
    EXPECT_EQ(tracker.samples(), std::vector<quint64>(10, 32768));
    tracker.addSample(1000000, 500);
    EXPECT_EQ(tracker.samples().at(0), 2000000u);
    for (quint64 i = 1; i < 12; ++i)
        tracker.addSample(i * 1000, 1000);
    EXPECT_EQ(tracker.samples().at(0), 10000u); // overwritten
    EXPECT_EQ(tracker.samples().at(1), 11000u);
    EXPECT_EQ(tracker.samples().at(2), 2000u);

    ChunkSizeSpeedTracker mixed(10);
    mixed.addSample(40000, 1000);
    mixed.addSample(50000, 1000);
    EXPECT_EQ(mixed.averageRecentBPS(), 35214u);
    EXPECT_EQ(mixed.slowestRecentBPS(), 32768u);
    ChunkSizeSpeedTracker none(0);
    EXPECT_EQ(none.averageRecentBPS(), 0u);
    EXPECT_EQ(none.slowestRecentBPS(), DownloadService::maxRequestSize());
}

} // namespace
