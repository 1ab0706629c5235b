// Metrics that compute, reorder, drop or add values on the way to their event.

#include "TelemetryAPI/support/RecordingTelemetry.h"

#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"
#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace TelemetryTest;

namespace {

using K = KairoTelemetryAPI;

std::string paramsOfOnly(RecordingTelemetry& telemetry)
{
    return paramsOf(telemetry.takeOne());
}

// A survey that has finished with fixed values, for the texts built from a finished survey.
class FinishedSurvey : public VelmarTelemetry::HardwareSurveyConcrete {
public:
    FinishedSurvey() { SetSurveyState(Finished); }
    void StartSurvey() override {}
    const char* GetOsVersion() const override { return "Windows 10 Pro"; }
    std::uint32_t GetOsBitness() const override { return 64; }
    const char* GetCpuName() const override { return "Cpu X"; }
    std::uint32_t GetCpuCount() const override { return 1; }
    std::uint32_t GetCpuCoreCount() const override { return 8; }
    std::uint32_t GetVideoAdapterCount() const override { return 2; }
    const char* GetVideoAdapterName(std::uint32_t i) const override { return i == 0 ? "Gpu A" : "Gpu B"; }
    std::uint32_t GetVideoMemoryMiB(std::uint32_t i) const override { return i == 0 ? 4096 : 512; }
    const char* GetOsLocaleName() const override { return "enUS"; }
};

} // namespace

TEST(MetricConversions, ComputedTextsFollowTheirArguments)
{
    RecordingTelemetry t;
    t.Metric_GREYMARKET_LANGUAGE_LIST("c1", "en,de");
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" list="en,de" from="sdk")");
    t.Metric_GUI_MYGAMEVIEWSTATETOGGLE(5);
    EXPECT_EQ(paramsOfOnly(t), R"(view="list")");
    t.Metric_GUI_MYGAMEVIEWSTATETOGGLE(0);
    EXPECT_EQ(paramsOfOnly(t), R"(view="grid")");
    t.Metric_GUI_MYGAMEVIEWSTATEEXIT(-1);
    EXPECT_EQ(paramsOfOnly(t), R"(view="list")");
    t.Metric_GAME_FORWARD_REQUEST("c1", "1.0", "x", K::LaunchSourceSdk);
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" gmvs="1.0" addx="x" frwd="sdk")");
    t.Metric_GAME_SESSION_UNMONITORED("c1", "exe", "x", "1.0");
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" ltyp="exe" lsrc="unknown" addx="x" gmvs="1.0")");
    t.Metric_APP_POWER_MODE(K::PowerShutdown);
    const VelmarTelemetry::TelemetryEvent power = t.takeOne();
    EXPECT_NE(paramsOf(power).find(R"(mode="PowerShutdown")"), std::string::npos);
    t.Metric_NET_PROMOTER_GAME_SCORE("c1", "9", "x", "en", true);
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" resp="9" ptfm="pc" xtra="x" lang="en" cont="1")");
    t.Metric_CRITICAL_PERFORMANCE_TIMER("Boot", 10, 1, 2, 1700000000999ull, 1700000012345ull, "s");
    EXPECT_EQ(paramsOfOnly(t), R"(area="Boot" time="10" xtra="1" xtr2="2" strt="1700000000" ends="1700000012" xtrs="s")");
}

TEST(MetricConversions, ProfileSourceComparesExactly)
{
    const struct {
        const char* source;
        const char* params;
    } cases[] = {{"EXPANSION", R"(srcx="2")"}, {"DETAILS", R"(srcx="1")"}, {"expansion", R"(srcx="0")"},
                 {"", R"(srcx="0")"},          {nullptr, R"(srcx="0")"}};
    RecordingTelemetry t;
    for (const auto& c : cases) {
        t.Metric_USER_PROFILE_VIEWGAMESOURCE(c.source);
        EXPECT_EQ(paramsOfOnly(t), c.params) << (c.source ? c.source : "null");
    }
}

TEST(MetricConversions, FileAttributesKeepOnlyTheFileName)
{
    const struct {
        const char* file;
        const char* name;
    } cases[] = {{"c:/a/b.txt", "b.txt"}, {"c:\\a\\b.txt", "b.txt"}, {"dir\\", "\\"}, {"plain.cpp", "plain.cpp"},
                 {nullptr, ""}};
    RecordingTelemetry t;
    for (const auto& c : cases) {
        t.Metric_DL_DATA_ERROR("c1", "cat", "det", c.file, 1);
        EXPECT_EQ(paramsOfOnly(t), std::string(R"(ctid="c1" ecat="cat" edet="det" file=")") + c.name + R"(" line="1")");
    }
}

TEST(MetricConversions, ReorderedArgumentsArriveInAttributeOrder)
{
    RecordingTelemetry t;
    t.Metric_ENTITLEMENT_CATALOG_MASTERTITLE_UPDATE_DETECTED("m1", 18446744073709551615ull);
    EXPECT_EQ(paramsOfOnly(t), R"(btch="18446744073709551615" mast="m1")");
    t.Metric_ENTITLEMENT_CATALOG_OFFER_UPDATE_DETECTED("o1", 7);
    EXPECT_EQ(paramsOfOnly(t), R"(btch="7" offr="o1")");
    t.Metric_RESSA_CLIENT_CONNECTED("ch", "in", -1, -300, 12, "out", 301, true, 9);
    EXPECT_EQ(paramsOfOnly(t),
              R"(chid="ch" idev="in" iagc="-1" igai="-300" odev="out" ogai="301" vsip="1" capm="9" ithd="12")");
    t.Metric_DL_IMMEDIATE_ERROR("c1", "e1", "e2", "f", 5, 4242);
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" ueid="4242" err1="e1" err2="e2" func="f" line="5")");
}

TEST(MetricConversions, DroppedArgumentsLeaveNoAttribute)
{
    RecordingTelemetry t;
    t.Metric_APP_UNINSTALL("anything");
    const VelmarTelemetry::TelemetryEvent uninstall = t.takeOne();
    EXPECT_EQ(codesOf(uninstall), "INST/KARU/UNIN");
    EXPECT_EQ(uninstall.getMetricId(), 14u);
    EXPECT_EQ(uninstall.getCriticality(), 1);
    EXPECT_EQ(paramsOf(uninstall), "");
    t.Metric_BROADCAST_STREAM_START("s", "svc", 3000, 60, "dropped");
    EXPECT_EQ(paramsOfOnly(t), R"(strm="s" srvc="svc" btrt="3000" fps_="60")");
}

TEST(MetricConversions, FortyValuesOfAClientDisconnectAllArrive)
{
    RecordingTelemetry t;
    t.Metric_RESSA_CLIENT_DISCONNECTED("ch", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, "end");
    const VelmarTelemetry::TelemetryEvent event = t.takeOne();
    ASSERT_FALSE(event.isEmpty());
    EXPECT_EQ(event.getAttributeMap().size(), 40u);
    const std::string params = paramsOf(event);
    EXPECT_EQ(params.rfind(R"(chid="ch" dura="1" )", 0), 0u) << params;
    EXPECT_NE(params.find(R"(errs="38" clsr="end")"), std::string::npos) << params;
}

TEST(MetricConversions, ImmediateErrorWithUrlRecordsTwoEventsSharingTheirId)
{
    RecordingTelemetry t;
    t.Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO("c1", "StartDownloadFail", "https://cdn.example/p/a.zip?x=1", "f", 12);
    ASSERT_EQ(t.events.size(), 2u);
    const VelmarTelemetry::TelemetryEvent& error = t.events[0].event;
    const VelmarTelemetry::TelemetryEvent& extension = t.events[1].event;
    EXPECT_EQ(codesOf(error), "DNDL/IMMD/ERRO");
    EXPECT_EQ(error.getMetricId(), 106u);
    EXPECT_EQ(codesOf(extension), "DNDL/IMMD/EREX");
    EXPECT_EQ(extension.getMetricId(), 107u);
    unsigned long ueid = 0;
    char rest[256] = {};
    ASSERT_EQ(std::sscanf(paramsOf(error).c_str(), R"(ctid="c1" ueid="%lu" %255[^$])", &ueid, rest), 2);
    EXPECT_EQ(std::string(rest), R"(err1="StartDownloadFail" err2="cdn.example" func="f" line="12")");
    EXPECT_EQ(paramsOf(extension), "ueid=\"" + std::to_string(ueid) + R"(" exte="https://cdn.example/p/a.zip?x=1")");
}

TEST(MetricConversions, SetupDownloadUrlsLoseTheirQueryValues)
{
    RecordingTelemetry t;
    t.Metric_THINSETUP_DOWNLOAD_START("https://cdn.example/Client.zip?sauth=SECRET1&token=SECRET2&v=3#top");
    EXPECT_EQ(paramsOfOnly(t), R"(url_="https://cdn.example/Client.zip?sauth=&amp;token=&amp;v=#top")");
    t.Metric_THINSETUP_DOWNLOAD_SUCCESS("https://cdn.example/Client.zip?token=SECRET", 10, 1, 10);
    EXPECT_EQ(paramsOfOnly(t), R"(url_="https://cdn.example/Client.zip?token=" size="10" secs="1" bps_="10")");
    EXPECT_EQ(VelmarTelemetry::WithoutQueryValues("https://h/p?flag&k=v"), "https://h/p?flag&k=");
    EXPECT_EQ(VelmarTelemetry::WithoutQueryValues(nullptr), "");
}

TEST(MetricConversions, InstallPathsAreEscapedForJson)
{
    RecordingTelemetry t;
    t.Metric_THINSETUP_OPTIONS(false, false, false, false, false, false, "C:\\Games\\\"V\"", "en", 1, "t", "c");
    EXPECT_NE(paramsOfOnly(t).find(R"(path="C:\\Games\\\&quot;V\&quot;")"), std::string::npos);
    t.Metric_GAMEPROPERTIES_APPLY_CHANGES("c1", "en", nullptr, true);
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" lang="en" path="" audl="1")");
}

TEST(MetricConversions, InterfaceFlagsAndAnAbsentIdentityAreRecordedAsTheyStand)
{
    RecordingTelemetry t;
    t.Metric_APP_INSTALL("ignored");
    EXPECT_EQ(paramsOfOnly(t), R"(free="0" brws="")");
    t.Metric_APP_SETTINGS(true, false, true, false, true, 16384);
    EXPECT_EQ(paramsOfOnly(t), R"(admn="0" priv="1" asrt="0" beta="1" free="1" rame="16384" bver="")");
    t.Metric_APP_INSTALL("ignored");
    EXPECT_EQ(paramsOfOnly(t), R"(free="1" brws="")");
    t.Metric_NUX_START("1", "login");
    EXPECT_EQ(paramsOfOnly(t), R"(step="1" strt="login" free="1")");
}

TEST(MetricConversions, PrivacySettingsNameThePersonaState)
{
    const struct {
        int level;
        int underage;
        const char* params;
    } cases[] = {{0, 0, R"(tmoo="notset" uage="notset" send="false")"},
                 {2, 2, R"(tmoo="all" uage="false" send="true")"},
                 {2, 1, R"(tmoo="all" uage="true" send="false")"},
                 {1, 2, R"(tmoo="critical" uage="false" send="false")"}};
    for (const auto& c : cases) {
        RecordingTelemetry t;
        t.telemetryLevel = c.level;
        t.underage = c.underage;
        t.Metric_PRIVACY_SETTINGS();
        EXPECT_EQ(paramsOfOnly(t), c.params);
    }
}

TEST(MetricConversions, SettingsWithASurveyThatNeverStarted)
{
    RecordingTelemetry t;
    t.Metric_SETTINGS(true, false, true, false, true, false, true, K::DefaultTabStore, K::LUMOSupportedGames);
    EXPECT_EQ(paramsOfOnly(t),
              R"(lang="not_set" alog="1" apat="0" asrt="1" aclu="0" beta="1" clod="0" hwoi="0" dtab="Store" lmoe="SupportedGames" oslo="none")");
    t.Metric_SETTINGS(false, false, false, false, false, false, false, K::DefaultTabHome, K::LUMODisabled);
    EXPECT_EQ(paramsOfOnly(t),
              R"(lang="not_set" alog="0" apat="0" asrt="0" aclu="0" beta="0" clod="0" hwoi="1" dtab="Home" lmoe="Disabled" oslo="none")");
}

TEST(MetricConversions, HookingBeginDescribesTheMachineOnlyFromAFinishedSurvey)
{
    RecordingTelemetry t;
    t.Metric_LUMO_HOOKING_BEGIN("c1", -5, 77, true);
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" tstp="-5" ppid="77" osid="" cpus="" gpus="")");

    FinishedSurvey finished;
    t.survey = &finished;
    t.Metric_LUMO_HOOKING_BEGIN("c1", 1, 2, false);
    EXPECT_EQ(paramsOfOnly(t), R"(ctid="c1" tstp="1" ppid="2" osid="" cpus="" gpus="")");
    t.Metric_LUMO_HOOKING_BEGIN("c1", 1, 2, true);
    EXPECT_EQ(paramsOfOnly(t),
              R"x(ctid="c1" tstp="1" ppid="2" osid="not_set_pc, Windows 10 Pro(64 bits)" cpus="Cpu X (1/8)" gpus="Gpu A (4096) - Gpu B (512)")x");
    t.Metric_SETTINGS(false, false, false, false, false, false, false, K::DefaultTabDecide, K::LUMOAllGames);
    const std::string settings = paramsOfOnly(t);
    EXPECT_NE(settings.find(R"(dtab="Decide" lmoe="AllGames" oslo="enUS")"), std::string::npos) << settings;
}
