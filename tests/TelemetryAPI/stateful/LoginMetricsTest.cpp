// The login context that ties a local sign-in to its login events, and the hardware events sent
// at a login on a changed machine.

#include "StatefulTestSupport.h"

#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"

#include <gtest/gtest.h>

using namespace TelemetryTest;

namespace {

using Codes = std::vector<std::string>;

// A finished survey of a small machine; counts and the change flag are the test's to set.
class SurveyDouble : public VelmarTelemetry::HardwareSurveyConcrete {
public:
    bool unchanged = false;
    std::uint32_t disks = 0;
    std::uint32_t opticalDrives = 0;
    std::uint32_t webcams = 0;
    std::uint32_t monitors = 1;
    std::uint32_t audioInputs = 0;
    bool withMachineIdStatus = true;
    YarroSTL::string8 errors;

    SurveyDouble() { SetSurveyState(Finished); }
    void StartSurvey() override {}
    bool IsSurveyUnchanged() override { return unchanged; }
    YarroSTL::string8 GetSurveyErrors() const override { return errors; }
    const std::uint32_t* GetMachineIdStatus() const override { return withMachineIdStatus ? m_status : nullptr; }
    std::int32_t GetSurfaceProCode() const override { return 30; }
    const char* GetOsBuildNumber() const override { return "19045"; }
    std::uint32_t GetOsBitness() const override { return 64; }
    const char* GetOsServicePack() const override { return "0.0"; }
    const char* GetHypervisorName() const override { return "HypervisorNative"; }
    const char* GetCpuName() const override { return "Cpu X"; }
    std::uint32_t GetCpuCount() const override { return 1; }
    std::uint32_t GetCpuCoreCount() const override { return 8; }
    const char* GetCpuSpeedGhz() const override { return "3.6"; }
    const char* GetCpuInstructionSets() const override { return "HT,SSE"; }
    const char* GetBiosVersion() const override { return "B1"; }
    YarroSTL::string8 GetBiosSerialNumber() const override { return {}; }
    const char* GetBoardManufacturer() const override { return "Maker"; }
    YarroSTL::string8 GetBoardSerialNumber() const override { return {}; }
    std::uint64_t GetMemoryMiB() const override { return 32768; }
    std::uint32_t GetDiskCount() const override { return disks; }
    std::uint64_t GetDiskSizeGiB(std::uint32_t i) const override { return 500 + i; }
    const char* GetDiskModel(std::uint32_t) const override { return "Disk"; }
    const char* GetDiskMediaType(std::uint32_t) const override { return "Fixed"; }
    const char* GetDiskInterfaceType(std::uint32_t) const override { return "SCSI"; }
    std::uint32_t GetOpticalDriveCount() const override { return opticalDrives; }
    const char* GetOpticalDriveMediaType(std::uint32_t) const override { return "DVD"; }
    const char* GetOpticalDriveName(std::uint32_t) const override { return "Drive"; }
    std::uint32_t GetMonitorCount() const override { return monitors; }
    std::uint32_t GetMonitorWidth(std::uint32_t) const override { return 2560; }
    std::uint32_t GetMonitorHeight(std::uint32_t) const override { return 1440; }
    std::uint32_t GetVirtualScreenWidth() const override { return 2560; }
    std::uint32_t GetVirtualScreenHeight() const override { return 1440; }
    std::uint32_t GetVideoAdapterCount() const override { return 1; }
    std::uint32_t GetWebcamCount() const override { return webcams; }
    const char* GetVideoAdapterName(std::uint32_t) const override { return "Gpu"; }
    const char* GetVideoAdapterCompatibility(std::uint32_t) const override { return "Vendor"; }
    const char* GetVideoProcessor(std::uint32_t) const override { return "Chip"; }
    const char* GetVideoAdapterDescription(std::uint32_t) const override { return "Desc"; }
    const char* GetVideoAdapterCaption(std::uint32_t) const override { return "Cap"; }
    const char* GetVideoDrvVersion(std::uint32_t) const override { return "31.0"; }
    const char* GetWebcamName(std::uint32_t) const override { return "Cam"; }
    std::uint32_t GetVideoMemoryMiB(std::uint32_t) const override { return 8192; }
    std::uint32_t GetVideoBitsPerPixel(std::uint32_t) const override { return 32; }
    std::uint32_t GetVideoDeviceCode(std::uint32_t) const override { return 0x2484; }
    std::uint32_t GetVideoVendorCode(std::uint32_t) const override { return 0x10DE; }
    std::uint32_t GetAudioInputCount() const override { return audioInputs; }

private:
    const std::uint32_t m_status[8] = {0, 2, 0, 2, 0, 0, 1, 0};
};

Codes loginWithSurvey(VelmarTelemetry::HardwareSurvey* survey, bool skipHardware = false)
{
    RecordingTelemetry t;
    t.survey = survey;
    t.Metric_LOGIN_OK(true, false, "ui", skipHardware);
    return takeCodes(t);
}

} // namespace

TEST(TelemetryLogin, ALocalSignInIsReportedWithTheLoginThatFollowsIt)
{
    RecordingTelemetry t;
    t.Metric_LOGIN_START("ui");
    EXPECT_EQ(paramsOf(t.takeOne()), R"(type="ui" lhst="0" orgn="" free="0")");

    t.Metric_LOCALHOST_AUTH_SSO_START("sso", "uuid-1", "https://site.example");
    EXPECT_EQ(paramsOf(t.takeOne()), R"(type="sso" orgn="https://site.example" uuid="uuid-1")");
    t.Metric_LOGIN_START("sso");
    EXPECT_EQ(paramsOf(t.takeOne()), R"(type="sso" lhst="1" orgn="https://site.example" free="0")");
    t.Metric_LOGIN_OK(false, true, "sso", true);
    EXPECT_EQ(paramsOf(t.takeOne()), R"(mode="offline" uage="1" type="sso" lhst="1" orgn="https://site.example" free="0")");
    // The login used it up.
    t.Metric_LOGIN_OK(true, false, "ui", true);
    EXPECT_EQ(paramsOf(t.takeOne()), R"(mode="online" uage="0" type="ui" lhst="0" orgn="" free="0")");

    t.Metric_APP_SETTINGS(false, false, false, true, true, 1);
    t.Metric_LOCALHOST_AUTH_SSO_START("sso", "uuid-2", "site2");
    t.events.clear();
    t.Metric_LOGIN_FAIL("svc", 7, "sso", 401, "https://login", -3, "st", "denied", "q=1");
    EXPECT_EQ(paramsOf(t.takeOne()),
              R"(svcd="svc" desc="denied" code="7" type="sso" http="401" urlx="https://login" qerr="-3" styp="st" strt="1" lhst="1" orgn="site2" free="1" qstr="q=1")");
    t.Metric_LOGIN_START("ui");
    EXPECT_EQ(attributeOf(t.takeOne(), "lhst"), "0");
    // The address keeps its query's names, never their values (codes and tokens).
    t.Metric_LOGIN_FAIL("svc", 7, "sso", 302, "https://login.example/auth?code=QzT9&state=s1&x#frag", 0, "st", "d", "");
    EXPECT_EQ(attributeOf(t.takeOne(), "urlx"), "https://login.example/auth?code=&amp;state=&amp;x#frag");

    t.Metric_LOGIN_COOKIE_LOAD("ok", 0);
    t.Metric_LOGIN_COOKIE_SAVE("fail", -1);
    EXPECT_EQ(takeCodes(t), (Codes{"USER/COOK/LOAD", "USER/COOK/SAVE"}));
}

TEST(TelemetryHardwareBatch, OnlyAFinishedChangedSurveyIsReported)
{
    VelmarTelemetry::HardwareSurveyConcrete neverStarted;
    SurveyDouble unchanged;
    unchanged.unchanged = true;
    SurveyDouble changed;
    const struct {
        const char* name;
        VelmarTelemetry::HardwareSurvey* survey;
        bool skip;
        std::size_t events;
    } cases[] = {{"no survey", nullptr, false, 1},     {"never started", &neverStarted, false, 1},
                 {"unchanged", &unchanged, false, 1},  {"skipped", &changed, true, 1},
                 {"changed", &changed, false, 11}};
    for (const auto& c : cases) {
        const Codes codes = loginWithSurvey(c.survey, c.skip);
        EXPECT_EQ(codes.size(), c.events) << c.name;
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front(), "USER/LGIN/SUCC") << c.name;
    }
}

TEST(TelemetryHardwareBatch, AMachineWithoutDisksOrDrivesStillDescribesItsDrives)
{
    SurveyDouble survey;
    RecordingTelemetry t;
    t.survey = &survey;
    t.Metric_LOGIN_OK(true, false, "ui", false);
    ASSERT_EQ(t.events.size(), 11u);
    const std::vector<CapturedEvent> events = t.events;
    EXPECT_EQ(takeCodes(t), (Codes{"USER/LGIN/SUCC", "HDWR/PCSW/OSYS", "HDWR/PCHW/CPUX", "HDWR/PCHW/VIDO",
                                   "HDWR/PCHW/WCAM", "HDWR/PCHW/DISP", "HDWR/PCHW/ERES", "HDWR/PCHW/RAMX",
                                   "HDWR/PCHW/MIKE", "HDWR/PCHW/ODDS", "BOOT/SESS/MCID"}));
    const char* const expected[] = {
        nullptr,
        R"(arch="64" bild="19045" osys="not_set_pc" ossp="0.0" hypr="HypervisorNative")",
        R"(name="Cpu X" cnum="1" core="8" ghzx="3.6" iset="HT,SSE" bios="B1" mbrd="Maker" msrl="" bsrl="" spro="30")",
        R"(totl="1" cnum="1" card="Gpu" prod="Chip" desc="Desc" vend="Vendor" capt="Cap" bitd="32" vmem="8192" vnid="4318" dvid="9348" drvv="31.0")",
        R"(totl="0" wnum="0" webc="0")",
        R"(totl="1" dnum="1" wres="2560" hres="1440")",
        R"(wres="2560" hres="1440")",
        R"(size="32768")",
        R"(mike="no")",
        R"(totl="0" driv="0" type="" name="")",
        R"(mbst="0" mbsn="2" bsmn="0" bssn="2" osid="0" ossn="0" mcad="1" smhs="0")",
    };
    for (std::size_t i = 1; i < events.size() && i < sizeof expected / sizeof expected[0]; ++i)
        EXPECT_EQ(paramsOf(events[i].event), expected[i]) << codesOf(events[i].event);
}

TEST(TelemetryHardwareBatch, OneEventPerDevice)
{
    SurveyDouble survey;
    survey.disks = 2;
    survey.opticalDrives = 1;
    survey.webcams = 2;
    survey.monitors = 0;
    survey.audioInputs = 1;
    survey.withMachineIdStatus = false;
    survey.errors = "Name-2147749890";
    RecordingTelemetry t;
    t.survey = &survey;
    t.Metric_LOGIN_OK(true, false, "ui", false);
    const std::vector<CapturedEvent> events = t.events;
    EXPECT_EQ(takeCodes(t), (Codes{"USER/LGIN/SUCC", "HDWR/PCSW/OSYS", "HDWR/PCHW/CPUX", "HDWR/PCHW/VIDO",
                                   "HDWR/PCHW/WCAM", "HDWR/PCHW/WCAM", "HDWR/PCHW/ERES", "HDWR/PCHW/RAMX",
                                   "HDWR/PCHW/MIKE", "HDWR/PCHW/STOR", "HDWR/PCHW/STOR", "HDWR/PCHW/ODDS",
                                   "SETT/PROP/ERRO"}));
    std::vector<std::string> params;
    for (const CapturedEvent& e : events)
        params.push_back(paramsOf(e.event));
    ASSERT_EQ(params.size(), 13u);
    EXPECT_EQ(params[5], R"(totl="2" wnum="2" webc="Cam")");
    EXPECT_EQ(params[8], R"(mike="yes")");
    EXPECT_EQ(params[9], R"(totl="2" driv="1" size="500" infc="SCSI" type="Fixed" name="Disk" hsrl="")");
    EXPECT_EQ(params[10], R"(totl="2" driv="2" size="501" infc="SCSI" type="Fixed" name="Disk" hsrl="")");
    EXPECT_EQ(params[11], R"(totl="1" driv="1" type="DVD" name="Drive")");
    EXPECT_EQ(params[12], R"(erro="Name-2147749890")");
}
