// The interface's running timer, session values, announced launches and configuration setters.

#include "StatefulTestSupport.h"

#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/metrics/MetricClock.h"

#include "helpers/FreshProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace TelemetryTest;

namespace {

using K = KairoTelemetryAPI;

constexpr std::uint64_t kNanosecondsPerMs = 1000000;

// The total time of an active-use report that follows a short active stretch.
std::uint64_t reportedTotalMs(RecordingTelemetry& t)
{
    t.Metric_ACTIVE_TIMER_START();
    waitForNextMillisecond();
    t.Metric_ACTIVE_TIMER_END(true);
    EXPECT_EQ(t.events.size(), 1u);
    return t.events.empty() ? 0 : std::strtoull(takeAttribute(t, "totl").front().c_str(), nullptr, 10);
}

} // namespace

TEST(TelemetrySetters, RunningTimerMarksWhereTheActiveReportMeasuresFrom)
{
    RecordingTelemetry t;
    const std::uint64_t nowMs = VelmarTelemetry::MetricNowMilliseconds();
    t.RUNNING_TIMER_START((nowMs - 10000) * kNanosecondsPerMs);
    // A second start while it runs keeps the first one.
    t.RUNNING_TIMER_START((nowMs - 100000) * kNanosecondsPerMs);
    const std::uint64_t first = reportedTotalMs(t);
    EXPECT_GE(first, 10000u);
    EXPECT_LT(first, 10000u + (VelmarTelemetry::MetricNowMilliseconds() - nowMs) + 1);

    // The next report measures from the last one.
    EXPECT_LT(reportedTotalMs(t), 10000u);

    // Cleared, nothing is known to measure from; a new start takes effect again.
    t.RUNNING_TIMER_CLEAR();
    EXPECT_EQ(reportedTotalMs(t), 0u);
    t.RUNNING_TIMER_CLEAR();
    t.RUNNING_TIMER_START(0);
    t.RUNNING_TIMER_CLEAR();
    t.RUNNING_TIMER_START((VelmarTelemetry::MetricNowMilliseconds() - 20000) * kNanosecondsPerMs);
    EXPECT_GE(reportedTotalMs(t), 20000u);
}

TEST(TelemetrySetters, LocaleLosesOnlyItsFirstUnderscore)
{
    const struct {
        const char* locale;
        const char* stored;
    } cases[] = {{"en_US", "enUS"}, {"de", "de"}, {"zh_Hant_TW", "zhHant_TW"}, {"_", ""}, {"", ""}, {nullptr, ""}};
    for (const auto& c : cases) {
        RecordingTelemetry t;
        t.SetLocale(c.locale);
        t.Metric_SETTINGS(false, false, false, false, false, false, false, K::DefaultTabHome, K::LUMODisabled);
        EXPECT_EQ(attributeOf(t.takeOne(), "lang"), c.stored) << (c.locale ? c.locale : "null");
    }
}

TEST(TelemetrySetters, SessionValuesReachTheEventsThatReportThem)
{
    RecordingTelemetry t;
    t.SetBootstrapVersion("10.5.1.2");
    t.Metric_APP_SETTINGS(false, false, false, false, false, 1);
    EXPECT_EQ(attributeOf(t.takeOne(), "bver"), "10.5.1.2");

    t.SetIsFreeToPlayQesh(true);
    t.Metric_LOGIN_START("ui");
    EXPECT_EQ(attributeOf(t.takeOne(), "free"), "1");
    t.SetIsFreeToPlayQesh(false);
    t.Metric_APP_END();
    EXPECT_EQ(attributeOf(t.takeOne(), "free"), "0");
}

TEST(TelemetrySetters, IdentityTextsBeforeAnyUser)
{
    RecordingTelemetry t;
    EXPECT_EQ(t.hashedCorvaneId(), "0");
    const YarroSTL::string8 session = t.sessionIdAsHex();
    ASSERT_EQ(session.size(), 16u);
    EXPECT_EQ(session.find_first_not_of("0123456789ABCDEF"), YarroSTL::string8::npos) << session.c_str();
    EXPECT_EQ(session, t.sessionIdAsHex());
}

TEST(TelemetrySetters, DownloadProgressChangesOnlyAStartedDownload)
{
    RecordingTelemetry t;
    t.UpdateDownloadSession("unknown", 5, 6);
    t.Metric_DL_SUCCESS("unknown", "");
    EXPECT_TRUE(t.events.empty());

    t.Metric_DL_START("production", "upd1", "new", "game", "full", "https://cdn/x", 100, "", "", false, false, "");
    t.events.clear();
    t.Metric_DL_SUCCESS("upd1", "");
    EXPECT_NE(paramsOf(t.takeOne()).find(R"(byte="100" bitr="0")"), std::string::npos);
    t.UpdateDownloadSession("upd1", 4096, 800);
    t.Metric_DL_SUCCESS("upd1", "");
    EXPECT_NE(paramsOf(t.takeOne()).find(R"(byte="4096" bitr="800")"), std::string::npos);
}

TEST(TelemetrySetters, AnAnnouncedLaunchStillPendingIsReportedWhenTheNextArrives)
{
    using Announce = void (K::*)(const YarroSTL::string8&, const YarroSTL::string8&);
    const struct {
        Announce announce;
        const char* codes;
        std::uint32_t id;
        const char* params;
    } cases[] = {
        {&K::setSDKStartGameLaunch, "GSMR/ALTL/FAIL", 101, R"(gsrc="src1" ctid="game1" state="Lost")"},
        {&K::setAlternateSoftwareIDLaunch, "ALTL/SESS/FAIL", 100,
         R"(ctid="src1" ltyp="software_id" reas="game never launched" valu="game1")"},
    };
    for (const auto& c : cases) {
        RecordingTelemetry t;
        (t.*c.announce)("src1", "game1");
        EXPECT_TRUE(t.events.empty());
        (t.*c.announce)("src2", "game2");
        const VelmarTelemetry::TelemetryEvent event = t.takeOne();
        EXPECT_EQ(codesOf(event), c.codes);
        EXPECT_EQ(event.getMetricId(), c.id);
        EXPECT_EQ(event.getCategory(), 5u);
        EXPECT_EQ(paramsOf(event), c.params);
        // The second launch is the one now pending.
        (t.*c.announce)("src3", "game3");
        EXPECT_NE(paramsOf(t.takeOne()).find("game2"), std::string::npos);
    }
}

TEST(TelemetrySetters, ConfigurationSettersReachTheirOwnField)
{
    // In a process of its own: the settings are the process's, and the other cases read them as
    // they start. A fresh program rather than a fork: the earlier cases of this process may have
    // left threads running, and a forked child must not meet a lock one of them held.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    RecordingTelemetry t;
    const struct {
        void (K::*set)(const YarroSTL::string8&);
        std::function<YarroSTL::string8()> get;
        const char* value;
    } cases[] = {
        {&K::setTelemetryServer, [] { return TelemetryConfig::getTelemetryServer(); }, "https://t.example:8443"},
        {&K::setCountriesBlacklist, [] { return TelemetryConfig::getCountriesBlacklist(); }, "AA,BB"},
        {&K::setHooksBlacklist, [] { return TelemetryConfig::getHooksBlacklist(); }, "hook.exe"},
        {&K::setSorvelDataPercentage, [] { return TelemetryConfig::getSorvelDataPercentage(); }, "12"},
        {&K::setSorvelServer, [] { return TelemetryConfig::getSorvelServer(); }, "https://s.example"},
    };
    for (const auto& c : cases) {
        (t.*c.set)(c.value);
        EXPECT_EQ(c.get(), c.value);
    }
    EXPECT_EQ(TelemetryConfig::getTelemetryServerPort(), 443);
    t.setSorvelSendingNonCritical(true);
    EXPECT_TRUE(TelemetryConfig::getSorvelSendingNonCritical());
    t.setSorvelSendingNonCritical(false);
    EXPECT_FALSE(TelemetryConfig::getSorvelSendingNonCritical());
}
