// The trusted clock: a time point moved on by the monotonic timer, replaced only by a valid
// server time, and one initializeFinished() for each answered initialize().
#include "../TelemetryRecorder.h"
#include "helpers/TestEnvironment.h"

#include "services/platform/TrustedClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Velmar::Services::TrustedClock;

namespace {

TEST(TrustedClock, NowFollowsTheMonotonicTimerFromTheTimePoint)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    TrustedClock* clock = TrustedClock::instance();
    EXPECT_FALSE(clock->isInitialized());
    const QDateTime first = clock->nowUTC();
    EXPECT_EQ(first.timeSpec(), Qt::UTC);
    EXPECT_LE(qAbs(first.msecsTo(before)), 60000);

    QSignalSpy set(clock, &TrustedClock::serverDateTimeSet);
    QSignalSpy reset(clock, &TrustedClock::reset);
    const QDateTime server(QDate(2001, 2, 3), QTime(4, 5, 6, 7), Qt::UTC);
    clock->setServerDateTime(server);
    const qint64 elapsed = clock->timer().elapsed();
    const QDateTime now = clock->nowUTC();
    const qint64 after = clock->timer().elapsed();
    EXPECT_TRUE(clock->isInitialized());
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    // The time point plus what the timer counted between the two reads of it.
    EXPECT_GE(server.msecsTo(now), elapsed);
    EXPECT_LE(server.msecsTo(now), after);
    EXPECT_EQ(set.count(), 1);
    EXPECT_EQ(reset.count(), 1);
}

TEST(TrustedClock, InvalidServerTimeChangesNothingAndIsReported)
{
    TrustedClock* clock = TrustedClock::instance();
    const QDateTime server(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC);
    clock->setServerDateTime(server);
    QSignalSpy set(clock, &TrustedClock::serverDateTimeSet);
    QSignalSpy reset(clock, &TrustedClock::reset);
    TelemetryRecorder telemetry;

    clock->setServerDateTime(QDateTime());
    const qint64 elapsed = clock->timer().elapsed();
    EXPECT_LE(server.msecsTo(clock->nowUTC()), clock->timer().elapsed());
    EXPECT_GE(server.msecsTo(clock->nowUTC()), elapsed);
    EXPECT_TRUE(clock->isInitialized());
    EXPECT_EQ(set.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    const auto events = telemetry.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].codes, "ERRO/CRIT/NOTF");
    EXPECT_EQ(events[0].texts.at("text"), "TrustedClock");
    EXPECT_EQ(events[0].texts.at("code"), "serverDateTime invalid.");

    // A later valid time still takes.
    clock->setServerDateTime(server.addDays(1));
    EXPECT_EQ(set.count(), 1);
}

TEST(TrustedClock, InitializeFinishesOnceWhenTheServiceDoesNotAnswer)
{
    TrustedClock* clock = TrustedClock::instance();
    const QDateTime before = clock->nowUTC();
    QSignalSpy finished(clock, &TrustedClock::initializeFinished);
    clock->initialize();
    EXPECT_EQ(finished.count(), 0); // the answer comes through the event loop
    ASSERT_TRUE(finished.wait(10000));
    // Give a second emission every chance to arrive.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(clock->isInitialized());
    EXPECT_GE(before.msecsTo(clock->nowUTC()), 0);
}

TEST(TrustedClock, ReadersOnOtherThreadsSeeWholeTimePoints)
{
    TrustedClock* clock = TrustedClock::instance();
    const QDateTime early(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime late(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    clock->setServerDateTime(early);
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                const QDateTime now = clock->nowUTC();
                const bool nearEarly = early.msecsTo(now) >= 0 && early.msecsTo(now) < 60000;
                const bool nearLate = late.msecsTo(now) >= 0 && late.msecsTo(now) < 60000;
                if (!clock->isInitialized() || (!nearEarly && !nearLate))
                    wrong = true;
            }
        });
    }
    for (int n = 0; n < 200; ++n)
        clock->setServerDateTime(n % 2 ? early : late);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_FALSE(wrong);
}

} // namespace
