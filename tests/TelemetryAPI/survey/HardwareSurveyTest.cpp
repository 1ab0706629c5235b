#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"
#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"
#include "netlib/WexoConn.h"
#include "netlib/WexoLib.h"

#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"
#include "oslayer/LocaleNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using VelmarTelemetry::Fnv64Text;
using VelmarTelemetry::HardwareSurvey;
using VelmarTelemetry::HardwareSurveyConcrete;
using Clock = std::chrono::steady_clock;

namespace {

std::string appDataOf(const VelmarTest::ScopedMachineRoot& root)
{
    return root.at("C/Users/" + oslayer::CurrentUserName() + "/AppData/Roaming");
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A survey whose run takes `runFor` unless it is let go earlier; it counts its runs.
class TimedSurvey : public HardwareSurveyConcrete {
public:
    explicit TimedSurvey(std::chrono::milliseconds runFor) : m_runFor(runFor) {}
    ~TimedSurvey() override
    {
        letGo();
        endSurveyThread();
    }

    std::uint64_t UpdateHardwareSurvey() override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        ++m_runs;
        m_done.wait_until(guard, Clock::now() + m_runFor, [this] { return m_letGo; });
        return 0;
    }
    void letGo()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_letGo = true;
        }
        m_done.notify_all();
    }
    int runs()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_runs;
    }

private:
    std::chrono::milliseconds m_runFor;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_letGo = false;
    int m_runs = 0;
};

} // namespace

TEST(HardwareSurvey, WaitBeforeStartReturnsFalseAtOnce)
{
    TimedSurvey survey(std::chrono::milliseconds(0));
    const auto start = Clock::now();
    EXPECT_FALSE(survey.waitForSurvey());
    // Well short of the 30 s that a wait for a running survey may take; the margin is for a
    // loaded machine that holds this thread.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(survey.GetSurveyState(), HardwareSurvey::NotStarted);
}

TEST(HardwareSurvey, WaitReturnsTrueWhenTheSurveyFinishes)
{
    TimedSurvey survey(std::chrono::seconds(1));
    const auto start = Clock::now();
    survey.StartSurvey();
    EXPECT_TRUE(survey.waitForSurvey());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(survey.GetSurveyState(), HardwareSurvey::Finished);
}

TEST(HardwareSurvey, SecondStartRunsNoSecondSurvey)
{
    TimedSurvey survey(std::chrono::hours(1));
    survey.StartSurvey();
    EXPECT_EQ(survey.GetSurveyState(), HardwareSurvey::Running);
    survey.StartSurvey();
    survey.letGo();
    ASSERT_TRUE(survey.waitForSurvey());
    survey.StartSurvey();
    EXPECT_EQ(survey.runs(), 1);
    EXPECT_EQ(survey.GetSurveyState(), HardwareSurvey::Finished);
}

TEST(HardwareSurvey, ConcurrentStartsRunOneSurvey)
{
    TimedSurvey survey(std::chrono::hours(1));
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i)
        starters.emplace_back([&survey] { survey.StartSurvey(); });
    for (std::thread& t : starters)
        t.join();
    survey.letGo();
    ASSERT_TRUE(survey.waitForSurvey());
    EXPECT_EQ(survey.runs(), 1);
}

TEST(HardwareSurvey, CacheReportsEachChangeOnce)
{
    // A process of its own, without the survey and identity that earlier cases made.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    VelmarTest::ScopedMachineRoot root;
    const std::string cache = appDataOf(root) + "/Velmar/Telemetry/HWSWCache";
    HardwareSurveyConcrete survey;
    const std::uint64_t signature = survey.ComputeSignature();

    EXPECT_FALSE(survey.IsSurveyUnchanged());
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += static_cast<char>(signature >> (8 * i));
    EXPECT_EQ(readFile(cache), expected);
    EXPECT_TRUE(survey.IsSurveyUnchanged());

    // A 0-byte or short file holds no signature: the change is reported and the file made whole.
    for (const char* damaged : {"", "abc"}) {
        std::ofstream(cache, std::ios::binary) << damaged;
        EXPECT_FALSE(survey.IsSurveyUnchanged()) << damaged;
        EXPECT_EQ(readFile(cache), expected);
    }
}

namespace {

// Fixed values for every term of the signature.
class FixedSurvey : public HardwareSurveyConcrete {
public:
    const char* GetCpuName() const override { return "Cpu X"; }
    std::uint32_t GetCpuCount() const override { return 2; }
    std::uint32_t GetCpuLogicalCount() const override { return 16; }
    std::uint32_t GetCpuCoreCount() const override { return 8; }
    const char* GetCpuSpeedGhz() const override { return "3.6"; }
    const char* GetCpuInstructionSets() const override { return "MMX,SSE"; }
    std::uint64_t GetMemoryMiB() const override { return 16384; }
    const char* GetOsVersion() const override { return "10.0.19045"; }
    std::uint32_t GetOsBitness() const override { return 64; }
    const char* GetOsServicePack() const override { return "0.0"; }
    std::uint32_t GetOsLanguageId() const override { return 0x0409; }
    std::uint32_t GetOsLocaleId() const override { return 0x0407; }
    std::uint32_t GetDiskCount() const override { return 2; }
    std::uint64_t GetDiskSizeGiB(std::uint32_t i) const override { return i == 0 ? 476 : 1863; }
    std::uint32_t GetMonitorCount() const override { return 2; }
    std::uint32_t GetMonitorWidth(std::uint32_t i) const override { return i == 0 ? 2560 : 1920; }
    std::uint32_t GetMonitorHeight(std::uint32_t i) const override { return i == 0 ? 1440 : 1080; }
    std::uint32_t GetVideoAdapterCount() const override { return 1; }
    const char* GetVideoAdapterName(std::uint32_t) const override { return "Gpu A"; }
    const char* GetVideoDrvVersion(std::uint32_t) const override { return "31.0"; }
    std::uint32_t GetVideoMemoryMiB(std::uint32_t) const override { return 4096; }
    std::uint32_t GetVideoBitsPerPixel(std::uint32_t) const override { return 32; }
    std::uint32_t GetWebcamCount() const override { return 1; }
    const char* GetWebcamName(std::uint32_t) const override { return "Cam"; }
    std::uint32_t GetVirtualScreenWidth() const override { return 4480; }
    std::uint32_t GetVirtualScreenHeight() const override { return 1440; }
    std::uint32_t GetAudioInputCount() const override { return 3; }
};

} // namespace

TEST(HardwareSurvey, SignatureSumsTheSurveyedValues)
{
    FixedSurvey survey;
    // Machine hash and default browser come from this process's identity.
    const NonQTVelmarServices::SystemInformation& identity = NonQTVelmarServices::SystemInformation::instance();
    const std::uint64_t expected =
        identity.GetMachineHash() + Fnv64Text("Cpu X") + 2 + 16 + 8 + Fnv64Text("3.6") + Fnv64Text("MMX,SSE") + 16384 +
        Fnv64Text("10.0.19045") + 64 + Fnv64Text("not_set_pc") + Fnv64Text("0.0") + 0x0409 + 0x0407 + 2 + 476 + 1863 +
        2 + 2560 + 1440 + 1920 + 1080 + 1 + Fnv64Text("Gpu A") + Fnv64Text("31.0") + 4096 + 32 + 1 + Fnv64Text("Cam") +
        4480 + 1440 + 3 + Fnv64Text(identity.GetDefaultBrowser());
    EXPECT_EQ(survey.ComputeSignature(), expected);
}

TEST(HardwareSurvey, LocaleNamesOfTheTable)
{
    HardwareSurveyConcrete survey;
    EXPECT_STREQ(survey.LocaleName(0x0409), "enUS");
    EXPECT_STREQ(survey.LocaleName(0x0004), "zhCHS");
    EXPECT_STREQ(survey.LocaleName(0x040A), "none");
    EXPECT_STREQ(survey.LocaleName(0), "none");
    std::set<std::int32_t> ids;
    for (const oslayer::LocaleIdName& row : oslayer::kLocaleIdNames) {
        ids.insert(row.id);
        EXPECT_STREQ(survey.LocaleName(row.id), row.name);
    }
    EXPECT_EQ(ids.size(), 193u);
}

// The machine identity over the started connection layer: the MAC hash is that of the adapter the
// layer reports, and the start logs no error.
TEST(HardwareSurvey, IdentityTakesTheAdaptersMac)
{
    // The identity is made once per process: this case needs a process that has none yet.
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    VelmarTest::expectPassInChild([] {
        VelmarTest::ScopedMachineRoot root;
        std::ofstream(root.at("network-adapters")) << "0a:1b:2c:3d:4e:5f\n";
        TelemetryConfig::readEarlySettings();
        static VelmarTelemetry::TelemetryLogWriter writer;
        VelmarTelemetry::TelemetryLogWriter::setInstance(&writer);
        const NonQTVelmarServices::SystemInformation& identity = NonQTVelmarServices::SystemInformation::instance();
        // The hash is that of the MAC address the started layer reports.
        unsigned char mac[6] = {};
        ASSERT_EQ(WexoConnStatus(WexoLibSel("macx"), 0, mac, sizeof mac), 0);
        EXPECT_EQ(identity.GetMachineHash(), VelmarTelemetry::Fnv64Bytes(mac, sizeof mac));
        EXPECT_NE(identity.GetMacAddress(), "");
        EXPECT_NE(identity.GetSecureMachineHash(), 0u);

        const TelemetryTest::ScrambledLog log =
            TelemetryTest::readScrambledLogFile(appDataOf(root) + "/Velmar/Logs/dserrors.data");
        std::string all;
        for (const auto& run : log.runs)
            for (const std::string& line : run)
                all += line + "\n";
        EXPECT_EQ(all.find("WexoConnStartup returned error"), std::string::npos) << all;
        EXPECT_EQ(all.find("mMACAddressHash is 0 at end of constructor"), std::string::npos) << all;
    });
}
