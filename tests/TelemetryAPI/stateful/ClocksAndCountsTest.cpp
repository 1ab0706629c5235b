// The active-use, application and login clocks, the named performance timers, the counts taken at
// login, and the LPX error reported once.

#include "StatefulTestSupport.h"

#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/metrics/MetricClock.h"

#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace TelemetryTest;

namespace {

using K = KairoTelemetryAPI;

constexpr std::uint64_t kNsPerMs = 1000000;

std::uint64_t number(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::uint64_t nowMs()
{
    return VelmarTelemetry::MetricNowMilliseconds();
}

// Reads the application start the interface keeps.
class ClockTelemetry : public RecordingTelemetry {
public:
    std::uint64_t applicationStartMs() const { return m_applicationStartMs; }
};

} // namespace

TEST(TelemetryClocks, ActiveTimerReportsNothingUntilTimeHasPassed)
{
    RecordingTelemetry t;
    t.Metric_ACTIVE_TIMER_END(true);
    EXPECT_TRUE(t.events.empty()) << "never started";

    // An end in the start's own millisecond has nothing to report and keeps the timer running.
    // The pair runs in microseconds; a millisecond turning in between only costs one more try.
    bool sameMillisecond = false;
    for (int attempt = 0; attempt < 100 && !sameMillisecond; ++attempt) {
        waitForNextMillisecond();
        t.Metric_ACTIVE_TIMER_START();
        t.Metric_ACTIVE_TIMER_END(true);
        sameMillisecond = t.events.empty();
        t.events.clear();
    }
    ASSERT_TRUE(sameMillisecond);
    waitForNextMillisecond();
    t.Metric_ACTIVE_TIMER_END(true);
    EXPECT_GE(number(attributeOf(t.takeOne(), "actv")), 1u);
}

TEST(TelemetryClocks, ActiveTimerEndWithoutSendingAddsUpForTheNextReport)
{
    RecordingTelemetry t;
    const std::uint64_t before = nowMs();
    t.Metric_ACTIVE_TIMER_START();
    waitForNextMillisecond();
    t.Metric_ACTIVE_TIMER_END(false);
    EXPECT_TRUE(t.events.empty());
    waitForNextMillisecond();
    t.Metric_ACTIVE_TIMER_END(true);
    const std::uint64_t actv = number(attributeOf(t.takeOne(), "actv"));
    EXPECT_GE(actv, 2u);
    EXPECT_LE(actv, nowMs() - before + 1);
    // Reported and cleared: an end without a new start has nothing to add.
    t.Metric_ACTIVE_TIMER_END(true);
    EXPECT_TRUE(t.events.empty());
}

TEST(TelemetryClocks, ApplicationAndLoginClocks)
{
    // Whole seconds of what passed, which this thread may stretch on a loaded machine: each is
    // held to the clock read after it (none passed on an idle machine).
    ClockTelemetry t;
    const std::uint64_t start = t.applicationStartMs();
    t.Metric_APP_END();
    const std::uint64_t ended = nowMs();
    const VelmarTelemetry::TelemetryEvent end = t.takeOne();
    EXPECT_EQ(end.getCriticality(), 1);
    EXPECT_EQ(number(attributeOf(end, "strt")), start / 1000);
    EXPECT_GE(number(attributeOf(end, "endt")), start / 1000);
    EXPECT_LE(number(attributeOf(end, "endt")), ended / 1000);
    EXPECT_LE(number(attributeOf(end, "time")), (ended - start) / 1000);

    // Without a login the logout is sent all the same, measured from 0.
    const std::uint32_t lowBefore = static_cast<std::uint32_t>(nowMs()) / 1000u;
    t.Metric_LOGOUT("user");
    const std::uint32_t lowAfter = static_cast<std::uint32_t>(nowMs()) / 1000u;
    VelmarTelemetry::TelemetryEvent logout = t.takeOne();
    EXPECT_EQ(attributeOf(logout, "strt"), "0");
    const std::uint64_t time = number(attributeOf(logout, "time"));
    EXPECT_TRUE(time == lowBefore || time == lowAfter) << time;
    EXPECT_EQ(attributeOf(logout, "reas"), "user");

    const std::uint64_t beforeLogin = nowMs();
    t.Metric_LOGIN_OK(true, false, "ui", true);
    t.events.clear();
    t.Metric_LOGOUT("timeout");
    const std::uint64_t loggedOut = nowMs();
    logout = t.takeOne();
    EXPECT_GE(number(attributeOf(logout, "strt")), beforeLogin / 1000);
    EXPECT_LE(number(attributeOf(logout, "time")), (loggedOut - beforeLogin) / 1000);

    // A failed login forgets the earlier one.
    t.Metric_LOGIN_FAIL("svc", 1, "ui", 401, "u", 0, "s", "d", "q");
    t.events.clear();
    t.Metric_LOGOUT("x");
    EXPECT_EQ(attributeOf(t.takeOne(), "strt"), "0");

    t.Metric_ENTITLEMENT_REFRESH_REQUEST_REFUSED(7, "client");
    const std::uint64_t refusedAt = nowMs();
    const VelmarTelemetry::TelemetryEvent refused = t.takeOne();
    const std::string sess = attributeOf(refused, "sess");
    EXPECT_LE(number(sess), (refusedAt - start) / 1000);
    EXPECT_EQ(paramsOf(refused), R"(dlta="7" clnt="client" sess=")" + sess + "\"");
}

TEST(TelemetryPerformanceTimers, AOneShotTimerReportsOncePerProcess)
{
    // The timers are the process's: this case needs a process that has reported none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    RecordingTelemetry first;
    first.Metric_PERFORMANCE_TIMER_START(K::LoginToMainPage, (nowMs() - 1500) * kNsPerMs);
    first.Metric_PERFORMANCE_TIMER_END(K::LoginToMainPage, 1, 2, "x");
    const VelmarTelemetry::TelemetryEvent event = first.takeOne();
    EXPECT_EQ(codesOf(event), "PERF/PROF/TIME");
    EXPECT_EQ(event.getMetricId(), 288u);
    EXPECT_EQ(event.getCategory(), 29u);
    EXPECT_EQ(attributeOf(event, "area"), "LoginToMainPage");
    EXPECT_GE(number(attributeOf(event, "time")), 1500u);

    // Not again, not even through another interface.
    RecordingTelemetry second;
    for (RecordingTelemetry* t : {&first, &second}) {
        t->Metric_PERFORMANCE_TIMER_CLEAR(K::LoginToMainPage);
        t->Metric_PERFORMANCE_TIMER_START(K::LoginToMainPage, 0);
        t->Metric_PERFORMANCE_TIMER_END(K::LoginToMainPage, 0, 0, "");
        EXPECT_TRUE(t->events.empty());
    }
}

TEST(TelemetryPerformanceTimers, ARepeatableTimerMeasuresFromItsStartOrReportsItsStoppedDuration)
{
    RecordingTelemetry t;
    const std::uint64_t startMs = nowMs() - 3000;
    t.Metric_PERFORMANCE_TIMER_START(K::Bootstrap, startMs * kNsPerMs);
    for (int report = 0; report < 2; ++report) {
        t.Metric_PERFORMANCE_TIMER_END(K::Bootstrap, 4, 5, "again");
        const VelmarTelemetry::TelemetryEvent event = t.takeOne();
        EXPECT_EQ(attributeOf(event, "strt"), std::to_string(startMs / 1000));
        EXPECT_GE(number(attributeOf(event, "time")), 3000u);
        EXPECT_LT(number(attributeOf(event, "time")), nowMs() - startMs + 1);
        EXPECT_EQ(attributeOf(event, "xtra") + attributeOf(event, "xtr2") + attributeOf(event, "xtrs"), "45again");
    }

    const std::uint64_t before = nowMs();
    t.Metric_PERFORMANCE_TIMER_START(K::ContentRetrieval, (before - 5000) * kNsPerMs);
    t.Metric_PERFORMANCE_TIMER_STOP(K::ContentRetrieval);
    const std::uint64_t stoppedWithin = nowMs() - before;
    t.Metric_PERFORMANCE_TIMER_END(K::ContentRetrieval, 0, 0, "");
    const VelmarTelemetry::TelemetryEvent stopped = t.takeOne();
    EXPECT_EQ(attributeOf(stopped, "strt"), "0");
    EXPECT_GE(number(attributeOf(stopped, "time")), 5000u);
    EXPECT_LE(number(attributeOf(stopped, "time")), 5000u + stoppedWithin);
}

TEST(TelemetryPerformanceTimers, TimersNotRunningOrOutsideTheTableRecordNothing)
{
    RecordingTelemetry t;
    t.Metric_PERFORMANCE_TIMER_CLEAR(K::GeneralGameUpdateDialog);
    t.Metric_PERFORMANCE_TIMER_STOP(K::GeneralGameUpdateDialog);
    t.Metric_PERFORMANCE_TIMER_END(K::GeneralGameUpdateDialog, 0, 0, "");
    // A start in the future has not begun yet.
    t.Metric_PERFORMANCE_TIMER_START(K::RequiredGameUpdateDialog, (nowMs() + 60000) * kNsPerMs);
    t.Metric_PERFORMANCE_TIMER_END(K::RequiredGameUpdateDialog, 0, 0, "");
    for (const int outside : {-1, 13, 1000}) {
        const auto timer = static_cast<K::PerformanceTimerEnum>(outside);
        t.Metric_PERFORMANCE_TIMER_START(timer, 0);
        t.Metric_PERFORMANCE_TIMER_STOP(timer);
        t.Metric_PERFORMANCE_TIMER_END(timer, 0, 0, "");
        t.Metric_PERFORMANCE_TIMER_CLEAR(timer);
    }
    EXPECT_TRUE(t.events.empty());
}

TEST(TelemetryCounts, EntitlementChangeBetweenLoginAndLogout)
{
    const struct {
        int atLogin;
        int atLogout;
        const char* degm;
    } cases[] = {{5, 8, "3"}, {5, 2, "-3"}, {-1, 4, "4"}, {-1, -3, "-2"}, {0, 0, "0"}};
    for (const auto& c : cases) {
        RecordingTelemetry t;
        t.Metric_ENTITLEMENT_GAME_COUNT_LOGIN(c.atLogin, 2);
        EXPECT_EQ(paramsOf(t.takeOne()), "game=\"" + std::to_string(c.atLogin) + "\" nvgs=\"2\"");
        t.Metric_ENTITLEMENT_GAME_COUNT_LOGOUT(10, c.atLogout, 1, 0, 3);
        const VelmarTelemetry::TelemetryEvent logout = t.takeOne();
        EXPECT_EQ(attributeOf(logout, "stgm"), std::to_string(c.atLogin));
        EXPECT_EQ(attributeOf(logout, "degm"), c.degm) << c.atLogin << " -> " << c.atLogout;
    }
}

TEST(TelemetryCounts, NonStoreGamesReportOnlyAGrowth)
{
    const struct {
        int atLogout;
        const char* params;
    } cases[] = {{3, nullptr}, {5, R"(sttl="5" entl="5" detl="0")"}, {9, R"(sttl="5" entl="9" detl="4")"}};
    for (const auto& c : cases) {
        RecordingTelemetry t;
        t.Metric_NON_VELMAR_GAME_COUNT_LOGIN(5);
        EXPECT_EQ(paramsOf(t.takeOne()), R"(totl="5")");
        t.Metric_NON_VELMAR_GAME_COUNT_LOGOUT(c.atLogout);
        if (c.params)
            EXPECT_EQ(paramsOf(t.takeOne()), c.params);
        else
            EXPECT_TRUE(t.events.empty()) << c.atLogout;
    }
}

TEST(TelemetryLpxError, EachContentIdAndMessageIsReportedOnce)
{
    RecordingTelemetry t;
    t.Metric_ERROR_LPX_IPC("lpx-once", "pipe broken");
    const VelmarTelemetry::TelemetryEvent event = t.takeOne();
    EXPECT_EQ(codesOf(event), "ERRO/LPXX/IPCC");
    EXPECT_EQ(event.getMetricId(), 454u);
    EXPECT_EQ(event.getCategory(), 7u);
    EXPECT_EQ(paramsOf(event), R"(ctid="lpx-once" message="pipe broken")");
    t.Metric_ERROR_LPX_IPC("lpx-once", "pipe broken");
    EXPECT_TRUE(t.events.empty());
    // The key is the two texts joined, so another split of the same characters counts as seen.
    t.Metric_ERROR_LPX_IPC("lpx-on", "cepipe broken");
    EXPECT_TRUE(t.events.empty());
    t.Metric_ERROR_LPX_IPC("lpx-once", "pipe broken again");
    EXPECT_EQ(t.events.size(), 1u);
}

TEST(TelemetryLpxError, LongMessagesKeepTheirEnd)
{
    const std::string message300 = std::string(150, 'a') + std::string(150, 'z');
    const struct {
        std::string ctid;
        std::string message;
        std::string recorded;
    } cases[] = {
        {"lpx-len-10", message300, message300.substr(70)},
        {"lpx-len-sum-239", std::string(239 - 15, 'm'), std::string(239 - 15, 'm')},
        {"lpx-len-sum-240", std::string(240 - 15, 'n'), std::string(240 - 15, 'n')},
        {"lpx-len-sum-242", std::string(240 - 14, 'o') + "!", std::string(240 - 16, 'o') + "!"},
        {std::string(250, 'c'), "gone", ""},
    };
    for (const auto& c : cases) {
        RecordingTelemetry t;
        t.Metric_ERROR_LPX_IPC(c.ctid.c_str(), c.message.c_str());
        EXPECT_EQ(attributeOf(t.takeOne(), "message"), c.recorded) << c.ctid;
    }
}

TEST(TelemetryLpxError, ThreePartFormUsesTheCurrentContentId)
{
    // In a child: the content id and the errors already reported are the process's.
    VelmarTest::expectPassInChild([] {
        RecordingTelemetry t;
        TelemetryConfig::setLpxContext("lpx-context-1");
        t.Metric_ERROR_LPX_IPC("connect", "refused", -5);
        EXPECT_EQ(paramsOf(t.takeOne()), R"(ctid="lpx-context-1" message="connect,refused,-5")");
        t.Metric_ERROR_LPX_IPC("connect", "refused", -5);
        EXPECT_TRUE(t.events.empty());
        TelemetryConfig::setLpxContext("lpx-context-2");
        t.Metric_ERROR_LPX_IPC("connect", nullptr, 0);
        EXPECT_EQ(paramsOf(t.takeOne()), R"(ctid="lpx-context-2" message="connect,,0")");
    });
}
