// The rate limiter of a session: the ideal rate, worker count and burst size for each combination of
// utilization and user limit, and the release of held chunk notices against the ten-slot window on
// a frozen downloader clock (the 2000 ms stale rule at its boundary, a lowered rate measured afresh).
#include "DownloaderTestSupport.h"

#include "services/downloader/DownloadRateLimiter.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/GetTick.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using DownloaderTest::SessionPtr;

namespace {

class RateLimiterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        DownloadService::init();
        setInputs(2.0f, 0, false);
        FreezeTickForTesting(true);
    }
    void TearDown() override
    {
        FreezeTickForTesting(false);
        setInputs(2.0f, 0, false);
    }

    static void setInputs(float utilization, quint64 limit, bool ignore)
    {
        DownloadService::SetGameRequestedDownloadUtilization(1.0f);
        DownloadService::SetDownloadUtilization(utilization);
        DownloadService::SetUserDownloadRateLimitBps(limit);
        DownloadService::SetIgnoreUserDownloadRateLimitBps(ignore);
    }

    // A file session is never resolved; its limiter emits through it on this thread.
    SessionPtr makeSession()
    {
        return DownloaderTest::createSession(QStringLiteral("file:///tmp/source.bin"), QStringLiteral("RL"));
    }

    static DownloadRateLimiter* limiterOf(const SessionPtr& session)
    {
        return static_cast<DownloadSession*>(session.get())->rateLimiter();
    }
};

void advanceMs(qint64 milliseconds)
{
    AdvanceTickForTesting(milliseconds * 1000);
}

} // namespace

TEST_F(RateLimiterTest, BudgetFollowsUtilizationAndUserLimit)
{
    struct Case {
        float utilization;
        quint64 limit;
        bool ignore;
        qint64 ideal;
        bool limiting;
        short workers; // of 10
        qint64 burst;
        const char* rateLine; // behind "[Download Rate Limiter] New desired MBPS: "
    };
    const Case cases[] = {
        {2.0f, 0, false, 1073741824, false, 10, 1310720, "UNLIMITED"},
        {0.5f, 0, false, 1310720, true, 5, 655360, "1.25"},
        {2.0f, 1048576, false, 1119387, true, 4, 524288, "1"},
        {0.5f, 1048576, false, 1119387, true, 4, 524288, "1"},
        {2.0f, 50000, false, 50000, true, 1, 25000, "0.0476837"},
        {2.0f, 1, false, 0, true, 1, 0, "0"},
        {2.0f, 1, true, 1073741824, false, 10, 1310720, "UNLIMITED"},
        {0.0f, 0, false, 0, false, 1, 0, "0"},
        {1.0f, 3000000, false, 2621440, true, 10, 1310720, "2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.utilization << " / " << c.limit << (c.ignore ? " ignored" : ""));
        setInputs(c.utilization, c.limit, c.ignore);
        SessionPtr session = makeSession();
        DownloadRateLimiter* limiter = limiterOf(session);
        DownloaderTest::LogRecorder log;
        EXPECT_EQ(limiter->getIdealBps(), c.ideal);
        EXPECT_EQ(limiter->getIdealBps(), c.ideal);
        EXPECT_EQ(limiter->isLimiting(), c.limiting);
        EXPECT_EQ(limiter->getAllowedWorkers(10), c.workers);
        EXPECT_EQ(limiter->getBurstSize(), c.burst);

        const QString rateLine = QStringLiteral("[Download Rate Limiter] New desired MBPS: ") + c.rateLine;
        // Logged when the rate changes, not on every call; a new limiter starts from 0.
        EXPECT_EQ(log.messages(Velmar::Services::LogEvent).count(rateLine), c.ideal != 0 ? 1 : 0);
        const bool throttled = c.utilization >= 0.0f && c.utilization <= 1.0f;
        if (c.ideal != 0) {
            EXPECT_EQ(log.anyContains(QStringLiteral("[Download Rate Limiter] throttled by game - utilization set to : ")
                                      + QString::number(c.utilization)),
                      throttled);
            EXPECT_EQ(log.anyContains(QStringLiteral("[Download Rate Limiter] ignoreUserBps")), c.ignore);
        }
    }
}

TEST_F(RateLimiterTest, OverheadIsAddedAboveTheThresholds)
{
    const std::pair<qint64, qint64> cases[] = {
        {50000, 50000}, {95999, 95999}, {96000, 100608}, {307200, 321945}, {307201, 342426}, {1048576, 1119387},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadRateLimiter::withOverhead(c.first), c.second) << c.first;
}

TEST_F(RateLimiterTest, HeldNoticesLeaveWithinBudgetOrWhenStale)
{
    setInputs(0.5f, 0, false); // 1310720 bytes per second
    SessionPtr session = makeSession();
    DownloadRateLimiter* limiter = limiterOf(session);
    QSignalSpy released(session.get(), &IDownloadSession::requestChunkAvailable);
    const auto releasedIds = [&released] {
        QList<RequestId> ids;
        for (const QList<QVariant>& signal : released)
            ids << signal.at(0).value<RequestId>();
        return ids;
    };

    limiter->holdNotice(1, 3000000); // an empty window: out at once
    EXPECT_EQ(releasedIds(), QList<RequestId> {1});
    advanceMs(500);
    limiter->holdNotice(2, 3000000); // 12 MB/s if released now
    limiter->holdNotice(3, 10);
    EXPECT_EQ(limiter->heldNoticeCount(), 2);

    advanceMs(2000); // notice 2 held exactly 2000 ms: not stale, and the window still says 2.4 MB/s
    limiter->releaseNotices();
    EXPECT_EQ(limiter->heldNoticeCount(), 2);
    advanceMs(1); // now stale: out, alone, although over budget
    limiter->releaseNotices();
    EXPECT_EQ(releasedIds(), (QList<RequestId> {1, 2}));
    EXPECT_EQ(limiter->heldNoticeCount(), 1);

    // A lower rate empties the window, so notice 3 is measured afresh and leaves.
    setInputs(0.25f, 0, false);
    limiter->releaseNotices();
    EXPECT_EQ(releasedIds(), (QList<RequestId> {1, 2, 3}));

    // A higher one keeps it: 100 ms after the last release, 3 MB more would be far over budget.
    setInputs(0.5f, 0, false);
    advanceMs(100);
    limiter->holdNotice(4, 3000000);
    EXPECT_EQ(limiter->heldNoticeCount(), 1);
}

TEST_F(RateLimiterTest, TheUserLimitOneHoldsEverything)
{
    setInputs(2.0f, 1, false);
    SessionPtr session = makeSession();
    QSignalSpy released(session.get(), &IDownloadSession::requestChunkAvailable);
    limiterOf(session)->holdNotice(1, 10);
    advanceMs(10000);
    limiterOf(session)->releaseNotices();
    EXPECT_EQ(released.count(), 0);
    EXPECT_EQ(limiterOf(session)->heldNoticeCount(), 1);
}

TEST_F(RateLimiterTest, AnIgnoredUserLimitStillMakesNoticesStale)
{
    struct Case {
        quint64 limit;
        bool ignore;
        bool staleRule;
    };
    const Case cases[] = {{1048576, true, true}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        setInputs(2.0f, c.limit, c.ignore); // 1 GiB per second either way
        SessionPtr session = makeSession();
        DownloadRateLimiter* limiter = limiterOf(session);
        QSignalSpy released(session.get(), &IDownloadSession::requestChunkAvailable);
        limiter->holdNotice(1, 2000000000);
        advanceMs(500);
        limiter->holdNotice(2, 2000000000); // 8 GB/s if released now
        advanceMs(2001); // 1.6 GB/s in the window: over budget, and stale
        limiter->releaseNotices();
        EXPECT_EQ(released.count(), c.staleRule ? 2 : 1);
    }
}
