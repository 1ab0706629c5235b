#include "DownloaderTestSupport.h"

#include "services/downloader/GetTick.h"
#include "services/downloader/MovingAverage.h"
#include "services/downloader/TransferRateWindow.h"
#include "services/downloader/TransferStats.h"

#include <gtest/gtest.h>

using namespace Velmar::Downloader;

TEST(TransferStats, Texts)
{
    struct Size {
        qint64 bytes;
        const char* size;
        const char* speed;
    };
    const Size sizes[] = {
        {0, "", "0 Bytes/sec"},         {-1, "", "0 Bytes/sec"},
        {512, "512 Bytes", "512 Bytes/sec"}, {1024, "1024 Bytes", "1024 Bytes/sec"},
        {1025, "1.00 KB", "1.00 KB/sec"}, {2048, "2.00 KB", "2.00 KB/sec"},
        {1048576, "1024.00 KB", "1024.00 KB/sec"}, {1572864, "1.50 MB", "1.50 MB/sec"},
        {10737418240LL, "10240.00 MB", "10240.00 MB/sec"},
    };
    for (const Size& s : sizes) {
        EXPECT_EQ(TransferStats::sizeString(s.bytes), QString::fromLatin1(s.size)) << s.bytes;
        EXPECT_EQ(TransferStats::speedString(s.bytes), QString::fromLatin1(s.speed)) << s.bytes;
    }

    struct Interval {
        qint64 seconds;
        bool clock;
        const char* text;
    };
    const Interval intervals[] = {
        {-1, false, "unknown"}, {-1, true, "unknown"}, {3725, true, "01:02:05"}, {65, true, "01:05"},
        {360000, true, "100:00:00"}, {309, true, "05:09"}, {3600, false, "1 hour 0 min 0 sec"},
        {3605, false, "1 hour 0 min 5 sec"}, {7380, false, "2 hours 3 min 0 sec"},
        {125, false, "2 min 5 sec"}, {0, false, "0 sec"}, {59, false, "59 sec"},
    };
    for (const Interval& i : intervals)
        EXPECT_EQ(TransferStats::timeIntervalString(i.seconds, i.clock), QString::fromLatin1(i.text)) << i.seconds;
}

TEST(TransferStats, RateIsSampledEveryTwoSecondsOfTheTestClock)
{
    TransferStats stats(QStringLiteral("Download"), QStringLiteral("job"));
    EXPECT_EQ(stats.estimatedTimeToCompletion(false), -1) << "no total yet";
    stats.onStart(1000000, 0);
    EXPECT_EQ(stats.estimatedTimeToCompletion(false), -1) << "no rate yet";
    stats.onDataReceived(50000);
    EXPECT_EQ(stats.bps(), 0.0) << "less than two seconds since the start";
    EXPECT_EQ(stats.totalReceived(), 50000);
    EXPECT_EQ(stats.sessionReceived(), 50000);

    AdvanceTickForTesting(100 * 1000000LL);
    stats.onDataReceived(50000);
    EXPECT_NEAR(stats.bps(), 1000.0, 20.0) << "100000 bytes over 100 s";
    EXPECT_NEAR(stats.historicBps(), 1000.0, 20.0);
    EXPECT_NEAR(static_cast<double>(stats.estimatedTimeToCompletion(false)), 900.0, 20.0);
    EXPECT_GE(stats.elapsed(), 100000);
    EXPECT_EQ(stats.totalReceivedString(), QStringLiteral("97.66 KB"));
}

TEST(TransferStats, EstimatesAndRestarts)
{
    TransferStats stats(QStringLiteral("Download"), QStringLiteral("job"));
    stats.onStart(1950, 1000);
    stats.seedBps(100);
    EXPECT_EQ(stats.estimatedTimeToCompletion(false), 10) << "9.5 s rounds up";
    stats.setTotalSize(1950, 1950);
    EXPECT_EQ(stats.estimatedTimeToCompletion(false), 0);
    stats.setCurrentDiscSize(1000, 500);
    EXPECT_EQ(stats.estimatedTimeToCompletionDisc(false), 5);
    EXPECT_EQ(stats.bpsString(), QStringLiteral("100 Bytes/sec"));

    // A restart carries the last rate into the new session.
    stats.seedBps(100000);
    stats.setHistorySize(1);
    EXPECT_EQ(stats.bps(), 100000.0);
    stats.onStart(500000, 0);
    EXPECT_EQ(stats.bps(), 100000.0);
    EXPECT_EQ(stats.sessionReceived(), 0);
    EXPECT_EQ(stats.estimatedTimeToCompletion(false), 5);

    TransferStats copy(stats);
    copy.onDataReceived(10);
    EXPECT_EQ(copy.totalReceived(), 10);
    EXPECT_EQ(stats.totalReceived(), 0) << "a copy has its own record";
}

TEST(TransferStats, FinishWritesOneSummaryLine)
{
    DownloaderTest::LogRecorder log;
    TransferStats stats(QStringLiteral("CRC Map"), QStringLiteral("not set"));
    stats.setLogId(QStringLiteral("abc"));
    stats.onFinished();
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent).isEmpty()) << "never started";
    stats.onStart(1572864, 0);
    stats.onDataReceived(1572864);
    AdvanceTickForTesting(65 * 1000000LL);
    stats.onFinished();
    const QStringList lines = log.messages(Velmar::Services::LogEvent);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("[abc] CRC Map 100% Complete  |  Session Bytes: 1.50 MB  |  Session Time: "
                                       "01:05  |  Session Speed: 23.63 KB/sec"));
    EXPECT_EQ(stats.elapsedString(), QStringLiteral("1 min 5 sec"));
}

TEST(MovingAverage, KeepsTheLastSamples)
{
    MovingAverage average(3);
    EXPECT_EQ(average.mean(), 0.0);
    for (double sample : {1.0, 2.0, 3.0, 4.0})
        average.addSample(sample);
    EXPECT_EQ(average.mean(), 3.0);
    average.setWindow(1);
    EXPECT_EQ(average.mean(), 4.0);
    average.setWindow(0);
    EXPECT_EQ(average.count(), 0u);
    EXPECT_EQ(average.mean(), 0.0);
}

TEST(TransferRateWindow, RateOverTheWindow)
{
    TransferRateWindow window(10);
    EXPECT_EQ(window.bps(3000), 0u);
    window.addSample(500, 1000);
    window.addSample(500, 3000);
    EXPECT_EQ(window.bps(3000), 500u);
    EXPECT_EQ(window.bpsWith(1000, 3000), 1000u);
    EXPECT_EQ(window.bps(1000), 0u) << "no time has passed";
    window.expireOlderThan(1500, 3000);
    EXPECT_EQ(window.bps(3000), 0u);
    EXPECT_EQ(window.bps(4000), 500u);
    window.expireOlderThan(-1, 3000);
    window.expireOlderThan(5000, 3000);
    EXPECT_EQ(window.bps(4000), 500u) << "nothing to expire";
    window.reset();
    EXPECT_EQ(window.bps(4000), 0u);

    // Old samples are overwritten when the ring is full.
    TransferRateWindow ring(2);
    ring.addSample(100, 1000);
    ring.addSample(100, 2000);
    ring.addSample(100, 3000);
    EXPECT_EQ(ring.bps(4000), 100u);
    EXPECT_EQ(TransferRateWindow(0).bps(4000), 0u);
}
