// How a session hands out its waiting requests, seen from the range server: clusters of close
// small requests, singles otherwise; the request size that follows the measured speed; what a
// worker error turns into for the owner; and what holds a pass back: no worker permit, an owner
// that is behind in taking data, the user limit of 1 byte/s. The session's servicing hooks witness
// its passes, so that "nothing happens" is checked after passes that had the chance to act.
#include "DownloaderTestSupport.h"
#include "SessionSignals.h"

#include "helpers/HttpTestServer.h"
#include "services/downloader/ChunkSizeSpeedTracker.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadRateLimiter.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/GetTick.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace Velmar::Downloader;
using DownloaderTest::SessionPtr;
using DownloaderTest::SessionSignals;
using VelmarTest::BodySource;
using VelmarTest::HttpTestServer;

namespace {

// Counts the session's servicing passes and records the permit waits they ask for; a wait is
// answered at once, with a permit when one is free. The hooks share its record, so that a pass
// still running when the witness goes uses nothing freed.
class PassWitness {
public:
    PassWitness()
    {
        DownloadSession::ServicingHooks hooks;
        hooks.permitWait = [record = mRecord](QSemaphore& permits, int waitMs) {
            {
                std::lock_guard<std::mutex> lock(record->lock);
                record->waits.append(waitMs);
            }
            return permits.tryAcquire(1, 0);
        };
        hooks.passDone = [record = mRecord] {
            std::lock_guard<std::mutex> lock(record->lock);
            ++record->passes;
            record->changed.notify_all();
        };
        DownloadSession::setServicingHooksForTesting(hooks);
    }
    ~PassWitness() { DownloadSession::setServicingHooksForTesting({}); }

    // Until `count` more passes have ended; false after 10 s.
    bool waitForPasses(int count)
    {
        std::unique_lock<std::mutex> lock(mRecord->lock);
        const int until = mRecord->passes + count;
        return mRecord->changed.wait_for(lock, std::chrono::seconds(10), [&] { return mRecord->passes >= until; });
    }
    QVector<int> waits() const
    {
        std::lock_guard<std::mutex> lock(mRecord->lock);
        return mRecord->waits;
    }

private:
    struct Record {
        std::mutex lock;
        std::condition_variable changed;
        int passes = 0;
        QVector<int> waits;
    };
    const std::shared_ptr<Record> mRecord = std::make_shared<Record>();
};

// The ranges the server was asked for, the session's probe left out.
QList<QByteArray> rangesSeen(const HttpTestServer& server)
{
    QList<QByteArray> seen;
    for (const VelmarTest::HttpRequest& request : server.requests())
        if (request.header("Range") != "bytes=0-0")
            seen.append(request.header("Range"));
    return seen;
}

class ServicingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        DownloadService::init();
        mHosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
        mServer.routePrefix("GET", "/src", VelmarTest::rangeHandler(BodySource::pattern(1024 * 1024)));
    }

    IDownloadSession* readySession()
    {
        mSignals.reset();
        mSession = DownloaderTest::createSession(mServer.url(QStringLiteral("/src")).toString(), QStringLiteral("SV"));
        mSignals = std::make_unique<SessionSignals>(mSession.get());
        mSession->initialize();
        EXPECT_TRUE(mSignals->waitForCount(QStringLiteral("initialized"), 1));
        return mSession.get();
    }

    DownloaderTest::ScopedSystemProxy mNoProxy;
    DownloaderTest::ScopedHostTable mHosts;
    HttpTestServer mServer;
    SessionPtr mSession;
    std::unique_ptr<SessionSignals> mSignals;
};

TEST_F(ServicingTest, CloseSmallRequestsShareOneRange)
{
    struct Case {
        QVector<QPair<qint64, qint64>> requests;
        QList<QByteArray> ranges; // as the server sees them
    };
    const Case cases[] = {
        {{{0, 10000}, {10000, 20000}, {30000, 40000}}, {"bytes=0-39999"}},
        {{{0, 10000}, {50000, 60000}}, {"bytes=0-9999", "bytes=50000-59999"}},
        // As large as the request size (262144): never the start of a cluster.
        {{{0, 262144}, {262144, 272144}}, {"bytes=0-262143", "bytes=262144-272143"}},
    };
    for (const Case& c : cases) {
        IDownloadSession* session = readySession();
        ASSERT_EQ(session->currentRequestSize(), 262144);
        const int before = mServer.requestCount();
        QVector<RequestId> ids;
        for (const auto& range : c.requests)
            ids.append(session->createRequest(range.first, range.second));
        session->submitRequests(ids, 1);
        ASSERT_TRUE(mSignals->waitForCount(QStringLiteral("chunk"), ids.size()));
        QList<QByteArray> seen;
        const QList<VelmarTest::HttpRequest> requests = mServer.requests();
        for (int i = before; i < requests.size(); ++i)
            if (requests.at(i).header("Range") != "bytes=0-0")
                seen.append(requests.at(i).header("Range"));
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.ranges);
    }
}

TEST_F(ServicingTest, RequestSizeFollowsTheMeasuredSpeed)
{
    ChunkSizeSpeedTracker slow(10);
    for (int i = 0; i < 10; ++i)
        slow.addSample(20000, 1000);
    ChunkSizeSpeedTracker average(10);
    for (int i = 0; i < 10; ++i)
        average.addSample(100000, 1000);
    struct Case {
        int position;
        const ChunkSizeSpeedTracker* tracker;
        bool limiting;
        qint64 burst;
        quint64 size;
    };
    const Case cases[] = {
        {0, &slow, false, 0, 32768},          // never below the minimum
        {2, &average, false, 0, 393216},      // 400000 down to a multiple of 32768
        {9, &average, false, 0, 16777216},    // the maximum request size
        {2, &average, true, 100000, 98304},   // the limiter's burst
        {2, &average, true, 1000, 32768},     // but not below the minimum
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadSession::requestSizeFor(c.position, *c.tracker, c.limiting, c.burst), c.size)
            << c.position << " " << c.burst;
}

TEST_F(ServicingTest, WorkerErrorsReachTheOwnerAsTheyShould)
{
    auto* session = static_cast<DownloadSession*>(readySession());
    IDownloadRequest* request = session->getRequest(session->createRequest(0, 100));
    RestTest::ErrorNoticeEvents notices;
    session->workerError({request}, DownloadError::DownloadWorkerCancelled, 0, nullptr);
    session->workerError({request}, DownloadError::TimeOut, 0, nullptr); // retried, nothing to say
    EXPECT_EQ(mSignals->count(QStringLiteral("error")), 0);
    ASSERT_EQ(mSignals->count(QStringLiteral("requestError")), 1);
    EXPECT_EQ(mSignals->entries(QStringLiteral("requestError")).at(0).type, DownloadError::DownloadWorkerCancelled);

    session->workerError({request}, DownloadError::HttpError, 403, nullptr);
    ASSERT_EQ(mSignals->count(QStringLiteral("requestError")), 2);
    const auto failed = mSignals->entries(QStringLiteral("requestError")).at(1);
    EXPECT_EQ(failed.value, request->id());
    EXPECT_EQ(failed.type, DownloadError::HttpError);
    EXPECT_EQ(failed.code, 403);
    ASSERT_EQ(mSignals->count(QStringLiteral("error")), 1);
    EXPECT_EQ(mSignals->entries(QStringLiteral("error")).at(0).function,
              "Velmar::Downloader::DownloadSession::workerError");
    const std::pair<std::string, std::string> raw {"WorkerErrorRaw", "Type=196629,Code=403"};
    const auto seen = notices.events();
    EXPECT_NE(std::find(seen.begin(), seen.end(), raw), seen.end());
}

} // namespace

namespace {

TEST_F(ServicingTest, AWorkerlessSessionWaitsForAPermitAndStartsNothing)
{
    QSemaphore* permits = DownloadService::workerPermits();
    ASSERT_TRUE(permits->tryAcquire(4)); // as another session's four workers would
    PassWitness witness;
    IDownloadSession* session = readySession();
    session->submitRequests({session->createRequest(0, 10000)}, 1);
    const bool passed = witness.waitForPasses(3);
    const QList<QByteArray> ranges = rangesSeen(mServer);
    const QVector<int> waits = witness.waits();
    permits->release(4);
    ASSERT_TRUE(passed);
    EXPECT_TRUE(ranges.isEmpty());
    EXPECT_EQ(mSignals->count(QStringLiteral("chunk")), 0);
    ASSERT_GE(waits.size(), 2);
    for (const int wait : waits)
        EXPECT_EQ(wait, 5000);
    // Once a permit is free the same request is served.
    ASSERT_TRUE(mSignals->waitForCount(QStringLiteral("chunk"), 1));
    EXPECT_EQ(rangesSeen(mServer), QList<QByteArray> {"bytes=0-9999"});
}

TEST_F(ServicingTest, AtMostTenRequestsWithDataWaitForTheOwner)
{
    PassWitness witness;
    IDownloadSession* session = readySession();
    // Ten requests first in the queue hold a chunk the owner has not taken yet, as requests whose
    // workers went on do; two more, far apart, wait for a worker.
    QVector<RequestId> ids;
    for (qint64 i = 0; i < 12; ++i)
        ids.append(session->createRequest(i * 50000, i * 50000 + 1000));
    for (int i = 0; i < 10; ++i) {
        auto* request = static_cast<DownloadRequest*>(session->getRequest(ids.at(i)));
        request->setAssigned(true);
        DownloadRequest::ChunkSlot* slot = request->takeFreeChunk(0);
        ASSERT_TRUE(slot && slot->data.Create(1000));
        request->queueReadyChunk(slot);
    }
    session->submitRequests(ids, 1);
    ASSERT_TRUE(witness.waitForPasses(3));
    EXPECT_TRUE(rangesSeen(mServer).isEmpty());

    session->getRequest(ids.at(0))->chunkConsumed(); // nine left: the pass goes on to the others
    ASSERT_TRUE(mSignals->waitForCount(QStringLiteral("chunk"), 2));
    QList<QByteArray> seen = rangesSeen(mServer);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (QList<QByteArray> {"bytes=500000-500999", "bytes=550000-550999"}));
}

TEST_F(ServicingTest, TheUserLimitOfOneByteLetsNoChunkThrough)
{
    struct LimitReset {
        ~LimitReset() { DownloadService::SetUserDownloadRateLimitBps(0); }
    } reset;
    DownloadService::SetUserDownloadRateLimitBps(1);
    PassWitness witness;
    auto* session = static_cast<DownloadSession*>(readySession());
    session->submitRequests({session->createRequest(0, 10000)}, 1);
    ASSERT_TRUE(DownloaderTest::waitForRange(mServer, "bytes=0-9999", 1));
    for (int pass = 0; pass < 1000 && session->rateLimiter()->heldNoticeCount() == 0; ++pass)
        ASSERT_TRUE(witness.waitForPasses(1));
    ASSERT_EQ(session->rateLimiter()->heldNoticeCount(), 1);
    // Far beyond the age at which a held notice leaves anyway under a limit.
    AdvanceTickForTesting(10 * 1000 * 1000);
    ASSERT_TRUE(witness.waitForPasses(3));
    EXPECT_EQ(mSignals->count(QStringLiteral("chunk")), 0);
    EXPECT_EQ(session->rateLimiter()->heldNoticeCount(), 1);
}

} // namespace
