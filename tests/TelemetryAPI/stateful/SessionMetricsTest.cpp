// Game, install and download sessions: which calls find a session, and what the session carries
// from its start into the events that follow.

#include "StatefulTestSupport.h"

#include "TelemetryAPI/dev/source/metrics/MetricClock.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TelemetryTest;

namespace {

using K = KairoTelemetryAPI;
using Codes = std::vector<std::string>;

void startDownload(RecordingTelemetry& t, const char* ctid, const char* envt = "production",
                   const char* stst = "new", const char* ctty = "game", const char* link = "https://cdn/a.zip")
{
    t.Metric_DL_START(envt, ctid, stst, ctty, "full", link, 100, "p1", "C:\\Games\\\"V\"", true, true, "pl");
}

} // namespace

TEST(TelemetryGameSessions, StartEndAndTheBrowserMappingShareOneSession)
{
    RecordingTelemetry t;
    t.underage = 2;
    t.Metric_GAME_SESSION_START(nullptr, "exe", "x", "1.0", false, false, false, false, false);
    t.Metric_GAME_SESSION_END("g1", 0, false, false, false, false, false);
    t.Metric_LUMO_BROWSER_MAPP("g1");
    EXPECT_TRUE(t.events.empty());

    // The session's length is whole seconds of the wall clock, which may tick between start and end.
    const std::uint64_t startedAt = VelmarTelemetry::MetricNowSeconds();
    t.Metric_GAME_SESSION_START("g1", "exe", "x", "1.0", true, true, false, true, false);
    const VelmarTelemetry::TelemetryEvent start = t.takeOne();
    EXPECT_EQ(codesOf(start), "GSMR/SESS/STRT");
    const std::string gsid = attributeOf(start, "gsid");
    EXPECT_EQ(paramsOf(start), "gsid=\"" + gsid +
                                   R"(" gsrc="" ctid="g1" nvgs="1" ltyp="exe" lsrc="unknown" addx="x" gmvs="1.0" uage="false" lapy="1" sbac="0" sdsi="1" sben="0")");

    t.Metric_LUMO_BROWSER_MAPP("g1");
    EXPECT_EQ(paramsOf(t.takeOne()), "ctid=\"g1\" gsid=\"" + gsid + "\"");
    t.Metric_GAME_SESSION_END("g1", -2, false, false, true, false, true);
    const VelmarTelemetry::TelemetryEvent end = t.takeOne();
    const std::string time = attributeOf(end, "time");
    EXPECT_LE(std::stoull(time), VelmarTelemetry::MetricNowSeconds() - startedAt);
    EXPECT_EQ(paramsOf(end), "gsid=\"" + gsid + "\" time=\"" + time +
                                 R"(" ctid="g1" nvgs="0" code="-2" uage="false" lapy="0" sbac="1" sdsi="0" sben="1")");
    t.Metric_GAME_SESSION_END("g1", 0, false, false, false, false, false);
    EXPECT_TRUE(t.events.empty()) << "ended";
}

TEST(TelemetryGameSessions, AnnouncedLaunchesAreConsumedByTheNextStart)
{
    const struct {
        const char* name;
        void (K::*announce)(const YarroSTL::string8&, const YarroSTL::string8&);
        const char* announcedFor;
        Codes codes;
        const char* gsrc;
        const char* lsrc;
    } cases[] = {
        {"sdk, other game", &K::setSDKStartGameLaunch, "g9", {"GSMR/ALTL/FAIL", "GSMR/SESS/STRT"}, "", "steam"},
        {"sdk, this game", &K::setSDKStartGameLaunch, "g1", {"GSMR/SESS/STRT"}, "overlay", "sdk"},
        {"software id, other game", &K::setAlternateSoftwareIDLaunch, "g9", {"ALTL/SESS/FAIL", "GSMR/SESS/STRT"}, "",
         "steam"},
        {"software id, this game", &K::setAlternateSoftwareIDLaunch, "g1", {"GSMR/SESS/STRT"}, "overlay",
         "softwareid"},
    };
    for (const auto& c : cases) {
        RecordingTelemetry t;
        t.SetGameLaunchSource(K::LaunchSourceSteam);
        (t.*c.announce)("overlay", c.announcedFor);
        t.Metric_GAME_SESSION_START("g1", "exe", "", "", false, false, false, false, false);
        const std::vector<CapturedEvent> events = t.events;
        EXPECT_EQ(takeCodes(t), c.codes) << c.name;
        ASSERT_FALSE(events.empty());
        const VelmarTelemetry::TelemetryEvent& start = events.back().event;
        EXPECT_EQ(attributeOf(start, "gsrc"), c.gsrc) << c.name;
        EXPECT_EQ(attributeOf(start, "lsrc"), c.lsrc) << c.name;
        if (events.size() == 2) {
            const std::string failure = paramsOf(events.front().event);
            EXPECT_NE(failure.find("Game Never Launched"), std::string::npos) << failure;
            EXPECT_NE(failure.find("\"g9\""), std::string::npos) << failure;
        }

        // The launch is consumed and the launch source reset by the start.
        t.Metric_GAME_SESSION_START("g1", "exe", "", "", false, false, false, false, false);
        EXPECT_EQ(takeAttribute(t, "lsrc"), std::vector<std::string>{"unknown"}) << c.name;
        (t.*c.announce)("next", "g2");
        EXPECT_TRUE(t.events.empty()) << c.name;
    }
}

TEST(TelemetryInstallSessions, OneStartOneEnd)
{
    RecordingTelemetry t;
    t.Metric_GAME_INSTALL_SUCCESS("i1", "full");
    t.Metric_GAME_INSTALL_ERROR("i1", "full", "disk", 112);
    EXPECT_TRUE(t.events.empty());

    t.Metric_GAME_INSTALL_START("i1", "full");
    t.Metric_GAME_INSTALL_START("i1", "repair");
    EXPECT_EQ(paramsOf(t.takeOne()), R"(ctid="i1" dtyp="full")");
    t.Metric_GAME_INSTALL_ERROR("i1", "full", "disk", 112);
    EXPECT_EQ(paramsOf(t.takeOne()), R"(ctid="i1" dtyp="full" type="disk" code="112")");
    t.Metric_GAME_INSTALL_SUCCESS("i1", "full");
    EXPECT_TRUE(t.events.empty());

    t.Metric_GAME_INSTALL_START("i1", "full");
    t.events.clear();
    t.Metric_GAME_INSTALL_SUCCESS("i1", "full");
    EXPECT_EQ(codesOf(t.takeOne()), "INST/GAME/SUCC");
}

TEST(TelemetryDownloadSessions, ARestartKeepsTheFirstStartAndTakesTheRest)
{
    RecordingTelemetry t;
    const std::uint64_t beforeStart = VelmarTelemetry::MetricNowSeconds();
    startDownload(t, "d1", "staging", "new", "game");
    const VelmarTelemetry::TelemetryEvent first = t.takeOne();
    const std::string strt = attributeOf(first, "strt");
    EXPECT_EQ(paramsOf(first), R"(envt="staging" strt=")" + strt +
                                   R"(" stst="new" dtyp="full" ctid="d1" ctty="game" link="https://cdn/a.zip" ptch="p1" ndip="1" tpth="C:\\Games\\\&quot;V\&quot;" plod="pl")");

    t.UpdateDownloadSession("d1", 500, 9);
    // Production leaves the environment as it was.
    startDownload(t, "d1", "production", "resumed", "dlc", "https://cdn/b.zip");
    const VelmarTelemetry::TelemetryEvent second = t.takeOne();
    EXPECT_EQ(attributeOf(second, "strt"), strt);
    EXPECT_EQ(attributeOf(second, "stst"), "new");
    EXPECT_EQ(attributeOf(second, "envt"), "staging");

    t.Metric_DL_CANCEL("d1", "pc");
    // Wall-clock seconds, between the clock's readings around the session (which a loaded
    // machine may stretch).
    const std::uint64_t afterEnd = VelmarTelemetry::MetricNowSeconds();
    const VelmarTelemetry::TelemetryEvent cancel = t.takeOne();
    const std::string endt = attributeOf(cancel, "endt");
    EXPECT_GE(std::stoull(strt), beforeStart);
    EXPECT_GE(std::stoull(endt), std::stoull(strt));
    EXPECT_LE(std::stoull(endt), afterEnd);
    EXPECT_EQ(paramsOf(cancel), R"(envt="staging" strt=")" + strt + R"(" stst="new" endt=")" + endt +
                                    R"(" enst="cancel" dtyp="full" byte="100" bitr="0" ctid="d1" ctty="dlc" link="https://cdn/b.zip" ptch="p1" ndip="1" plod="pc")");
}

TEST(TelemetryDownloadSessions, EnvironmentIsEmptyForProduction)
{
    RecordingTelemetry t;
    startDownload(t, "d2", "production");
    EXPECT_EQ(attributeOf(t.takeOne(), "envt"), "");
    // A null content id is the empty one, and finds its session again.
    startDownload(t, nullptr, "int");
    t.events.clear();
    t.Metric_DL_SUCCESS(nullptr, "");
    const VelmarTelemetry::TelemetryEvent success = t.takeOne();
    EXPECT_EQ(attributeOf(success, "envt"), "int");
    EXPECT_EQ(attributeOf(success, "ctid"), "");
    EXPECT_EQ(attributeOf(success, "enst"), "success");
}

TEST(TelemetryDownloadSessions, EveryDownloadEventNeedsItsSession)
{
    RecordingTelemetry t;
    t.Metric_DL_SUCCESS("none", "");
    t.Metric_DL_CANCEL("none", "");
    t.Metric_DL_DYNAMIC_PLAYABLE("none", "");
    t.Metric_DL_PAUSE("none", "user");
    t.Metric_DL_CONNECTION_STATS("none", "u", "d", "l", 1, 2, 3, 4);
    t.Metric_DL_CONTENT_LENGTH("none", "l", "r", "s", "1", "2", "ip");
    t.Metric_DL_CRC_FAILURE("none", "f", 1, 2, 3, 4, 5);
    t.Metric_DL_PKG3_PREPARE("none", 1);
    t.Metric_DL_PKG3_SUCCESS("none");
    t.Metric_DL_PKG3_CANCELED("none", 1, 2);
    t.Metric_DL_PKG3_ERROR("none", 1, 2, "c");
    t.Metric_DL_PKG3_SUMMARY("none", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    t.Metric_DL_REDOWNLOAD("none", "f", "e", 1, 2, 3);
    t.Metric_DL_ERROR_PREALLOCATE("none", "t", "p", 1, 2);
    t.Metric_DL_ERROR_VENDOR_IP("none", "ip", 1, 2);
    t.Metric_DL_OPTI_DATA("none", "a", "b", "c", "d", 1, "h", 2, 3, 4, 5);
    t.Metric_DL_ERROR("none", "t", "ctx", 1, 2, "f.cpp", 3, "");
    EXPECT_TRUE(t.events.empty());

    // Except the error box, which needs none.
    t.Metric_DL_ERRORBOX("none", 5, "disk");
    EXPECT_EQ(paramsOf(t.takeOne()), R"(ctid="none" code="5" type="disk")");
}

TEST(TelemetryDownloadSessions, EventsOfAStartedDownloadCarryItsValues)
{
    RecordingTelemetry t;
    startDownload(t, "d3", "staging");
    t.events.clear();
    const struct {
        std::function<void()> call;
        const char* params;
    } cases[] = {
        {[&] { t.Metric_DL_PAUSE("d3", "user"); },
         R"(envt="staging" ctid="d3" prsn="user" ctty="game" dtyp="full" byte="100" ptch="p1" ndip="1")"},
        {[&] { t.Metric_DL_CRC_FAILURE("d3", "f.pak", 1, 2, 3, 4, 5); },
         R"(envt="staging" ctid="d3" dtyp="full" file="f.pak" utyp="1" crcf="2" crcc="3" fdat="4" ftim="5" ndip="1")"},
        {[&] { t.Metric_DL_PKG3_PREPARE("d3", 7); }, R"(envt="staging" ctid="d3" numf="7")"},
        {[&] { t.Metric_DL_PKG3_SUCCESS("d3"); }, R"(envt="staging" ctid="d3" ndip="1")"},
        {[&] { t.Metric_DL_PKG3_CANCELED("d3", 1, 2); }, R"(envt="staging" ctid="d3" reat="1" reac="2" ndip="1")"},
        {[&] { t.Metric_DL_PKG3_ERROR("d3", 1, 2, "c"); },
         R"(envt="staging" ctid="d3" errt="1" errc="2" ectx="c" ndip="1")"},
        {[&] { t.Metric_DL_PKG3_SUMMARY("d3", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); },
         R"(envt="staging" ctid="d3" totf="1" numf="2" numr="3" adsz="4" orsz="5" dusz="6" ndsz="7" disz="8" dsav="9" bitr="10" ndip="1")"},
        {[&] { t.Metric_DL_REDOWNLOAD("d3", "f", "e", -1, 2, 3); },
         R"(envt="staging" ctid="d3" file="f" erdl="e" esys="-1" ext1="2" ext2="3" dtyp="full" ndip="1")"},
        {[&] { t.Metric_DL_ERROR_PREALLOCATE("d3", "space", "C:\\x\"y", 112, 9); },
         R"(envt="staging" ctid="d3" dtyp="full" etyp="space" path="C:\\x\&quot;y" code="112" size="9" ndip="1")"},
        {[&] { t.Metric_DL_ERROR_VENDOR_IP("d3", "1.2.3.4", -7, 8); },
         R"(ctid="d3" link="https://cdn/a.zip" cipr="1.2.3.4" ejob="-7" esys="8")"},
        {[&] { t.Metric_DL_OPTI_DATA("d3", "a", "b", "c", "d", 1, "h", -2, 3, 4, 5); },
         R"(ctid="d3" fdrt="a" airt="b" wkst="c" chst="d" avcs="1" host="h" ipus="-2" iper="3" nrqc="4" nsfc="5")"},
        {[&] { t.Metric_DL_ERROR("d3", "dropped", "ctx", 3, 4, "src/dl/Worker.cpp", 88, "pl"); },
         R"(dtyp="full" ctid="d3" ctty="game" link="https://cdn/a.zip" ectx="ctx" ejob="3" esys="4" file="Worker.cpp" line="88" ptch="p1" ndip="1" syml="1" plod="pl")"},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_EQ(paramsOf(t.takeOne()), c.params);
    }
}

TEST(TelemetryDownloadSessions, ErrorWithoutASessionOnlyForTheUnsessionedJob)
{
    RecordingTelemetry t;
    t.Metric_DL_ERROR("none", "text", "ctx", 131076, 2, "f.cpp", 3, "pl");
    EXPECT_TRUE(t.events.empty());
    t.Metric_DL_ERROR("none", "text", "ctx", 131077, 2, "f.cpp", 3, "pl");
    EXPECT_EQ(paramsOf(t.takeOne()),
              R"(dtyp="" ctid="" ctty="" link="" ectx="ctx" ejob="131077" esys="2" file="" line="0" ptch="" ndip="0" syml="0" plod="pl")");
}

TEST(TelemetryDownloadSessions, UrlsLeaveWithoutTheirQueryValues)
{
    RecordingTelemetry t;
    startDownload(t, "d4", "production", "new", "game", "https://cdn/a.zip?token=SECRET&v=2");
    EXPECT_EQ(attributeOf(t.takeOne(), "link"), "https://cdn/a.zip?token=&amp;v=");

    // The content length keeps the URL up to its query for the later events.
    t.Metric_DL_CONTENT_LENGTH("d4", "a?b=c", "GET", "ok", "10", "20", "1.2.3.4");
    EXPECT_EQ(paramsOf(t.takeOne()),
              R"(envt="" ctid="d4" link="a?b=" rtyp="GET" rslt="ok" lenb="10" totl="20" cipr="1.2.3.4")");
    t.Metric_DL_SUCCESS("d4", "");
    EXPECT_EQ(attributeOf(t.takeOne(), "link"), "a");

    t.Metric_DL_CONNECTION_STATS("d4", "u1", "edge", "https://e/x?sig=SECRET", 1, 2, 3, 65535);
    EXPECT_EQ(paramsOf(t.takeOne()),
              R"(envt="" ctid="d4" uuid="u1" dest="edge" link="https://e/x?sig=" byte="1" time="2" used="3" errc="65535")");
}
