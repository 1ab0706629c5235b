// The interface is called from many threads at once: sessions, timers, the login context, the
// announced launches and the setters must stay consistent and free of data races.

#include "StatefulTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

using namespace TelemetryTest;

namespace {

using K = KairoTelemetryAPI;

constexpr int kThreads = 8;
constexpr int kRounds = 200;

} // namespace

TEST(TelemetryConcurrency, ThreadsSharingSessionsAndClocks)
{
    RecordingTelemetry t;
    t.Metric_DL_START("production", "shared", "new", "game", "full", "https://cdn/a", 1, "", "", false, false, "");
    t.events.clear();

    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&t, n] {
            const std::string own = "game-" + std::to_string(n);
            for (int round = 0; round < kRounds; ++round) {
                t.Metric_GAME_SESSION_START(own.c_str(), "exe", "", "", false, false, false, false, false);
                t.Metric_GAME_SESSION_END(own.c_str(), 0, false, false, false, false, false);
                t.UpdateDownloadSession("shared", static_cast<std::uint64_t>(round), 1);
                t.Metric_DL_SUCCESS("shared", "");
                t.Metric_GAME_INSTALL_START("install", "full");
                t.Metric_GAME_INSTALL_SUCCESS("install", "full");
                t.Metric_LOCALHOST_AUTH_SSO_START("sso", "u", own.c_str());
                t.Metric_LOGIN_OK(true, false, "sso", true);
                t.setSDKStartGameLaunch("src", own.c_str());
                t.Metric_PERFORMANCE_TIMER_START(K::Authentication, 0);
                t.Metric_PERFORMANCE_TIMER_END(K::Authentication, 0, 0, "");
                t.Metric_ACTIVE_TIMER_START();
                t.Metric_ACTIVE_TIMER_END(round % 2 == 0);
                t.RUNNING_TIMER_START(0);
                t.RUNNING_TIMER_CLEAR();
                t.SetLocale("en_US");
                t.SetIsFreeToPlayQesh(round % 2 == 0);
                t.SetGameLaunchSource(K::LaunchSourceClient);
                t.SetBootstrapVersion("1.2.3.4");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Whether a launch is still pending shows in what the next announcement reports.
    const std::size_t before = t.events.size();
    t.setSDKStartGameLaunch("last", "none");
    const int stillPending = static_cast<int>(t.events.size() - before);
    t.events.resize(before);

    std::map<std::string, int> counts;
    int launchesStarted = 0;
    for (const CapturedEvent& captured : t.events) {
        ++counts[codesOf(captured.event)];
        if (codesOf(captured.event) == "GSMR/SESS/STRT" && attributeOf(captured.event, "gsrc") == "src")
            ++launchesStarted;
        // A login always reports the site of a sign-in that announced it, never a torn or
        // mixed one.
        if (codesOf(captured.event) == "USER/LGIN/SUCC") {
            const std::string site = attributeOf(captured.event, "orgn");
            EXPECT_TRUE(site.empty() || site.rfind("game-", 0) == 0) << site;
        }
    }
    EXPECT_EQ(counts["GSMR/SESS/STRT"], kThreads * kRounds);
    EXPECT_EQ(counts["GSMR/SESS/ENDS"], kThreads * kRounds);
    EXPECT_EQ(counts["DNDL/SESS/SUCC"], kThreads * kRounds);
    EXPECT_EQ(counts["USER/LGIN/SUCC"], kThreads * kRounds);
    // Every install start is followed by one end, whichever thread's it was.
    EXPECT_EQ(counts["INST/GAME/STRT"], counts["INST/GAME/SUCC"]);
    // Every announced launch is reported as lost, started, or still pending: exactly one of them.
    EXPECT_EQ(counts["GSMR/ALTL/FAIL"] + launchesStarted + stillPending, kThreads * kRounds);
}
