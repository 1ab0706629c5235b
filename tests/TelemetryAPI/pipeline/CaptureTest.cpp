// Capture through the concrete interface: the persona, the listeners, the persona locale, the
// identifier operations and the developer breakpoints.
#include "PipelineSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPIConcrete.h"
#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryPersona.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"


#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PipelineTest;
using VelmarTelemetry::KairoTelemetryAPIConcrete;
using VelmarTelemetry::TelemetryPersona;

namespace {

class CountingListener : public ITelemetryEventListener {
public:
    void onTelemetryEvent(std::uint64_t, const char* module, const char* group, const char* string,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override
    {
        ++calls;
        codes = std::string(module) + "/" + group + "/" + string;
        attributeCount = attributes.size();
    }
    int calls = 0;
    std::string codes;
    std::size_t attributeCount = 0;
};

// A finished survey that reports a chosen locale.
class LocaleSurvey : public VelmarTelemetry::HardwareSurveyConcrete {
public:
    explicit LocaleSurvey(std::string locale) : m_locale(std::move(locale)) { SetSurveyState(Finished); }
    void StartSurvey() override {}
    const char* GetOsLocaleName() const override { return m_locale.c_str(); }

private:
    std::string m_locale;
};

class InterfaceWithSurvey : public KairoTelemetryAPIConcrete {
public:
    InterfaceWithSurvey(std::shared_ptr<VelmarTelemetry::ITelemetryWriter> writer, const std::string& locale)
        : KairoTelemetryAPIConcrete(nullptr, std::move(writer)), m_survey(locale)
    {
    }
    VelmarTelemetry::HardwareSurvey* getHardwareSurvey() override { return &m_survey; }

private:
    LocaleSurvey m_survey;
};

} // namespace

TEST(Capture, FailedEventReachesNeitherPersonaNorListener)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        CountingListener listener;
        GetTelemetryInterface()->addEventListener(&listener);
        const std::size_t errorsBefore = xmlRecords(files, "Error").size();
        GetTelemetryInterface()->Metric_APP_ADDITIONAL_CLIENT_LOG(std::string(9000, 'f').c_str());
        const auto errors = xmlRecords(files, "Error");
        ASSERT_EQ(errors.size() - errorsBefore, 2u);
        EXPECT_NE(errors.back().find("KairoTelemetryAPIConcrete::CaptureTelemetryData() : Failed creating a Telemetry "
                                     "event."),
                  std::string::npos);
        EXPECT_EQ(listener.calls, 0);
        EXPECT_TRUE(xmlRecords(files, "Metric").empty());

        GetTelemetryInterface()->Metric_APP_ADDITIONAL_CLIENT_LOG("fine");
        EXPECT_EQ(listener.calls, 1);
        EXPECT_EQ(listener.codes, "APPC/CLNT/LOGF");
        EXPECT_EQ(listener.attributeCount, 1u);
        EXPECT_EQ(xmlRecords(files, "Metric").size(), 1u);
        GetTelemetryInterface()->removeEventListener(&listener);
    });
}

TEST(Capture, ListenerAddedTwiceHearsTwiceAndIsRemovedWhole)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        KairoTelemetryAPI* api = GetTelemetryInterface();
        CountingListener twice, once;
        api->addEventListener(&twice);
        api->addEventListener(&once);
        api->addEventListener(&twice);
        api->Metric_APP_CONNECTION_LOST();
        EXPECT_EQ(twice.calls, 2);
        EXPECT_EQ(once.calls, 1);
        api->removeEventListener(&twice);
        api->Metric_APP_CONNECTION_LOST();
        EXPECT_EQ(twice.calls, 2);
        EXPECT_EQ(once.calls, 2);
        api->removeEventListener(&once);
    });
}

TEST(Capture, AfterReleaseEveryCaptureIsALostMetric)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        CountingListener listener;
        GetTelemetryInterface()->addEventListener(&listener);
        VelmarTelemetry::release();
        GetTelemetryInterface()->Metric_APP_CONNECTION_LOST();
        GetTelemetryInterface()->setUnderage(true); // no writer: nothing happens
        EXPECT_EQ(GetTelemetryInterface()->getUnderage(), 0);
        EXPECT_FALSE(GetTelemetryInterface()->isNonCriticalEnabled());
        EXPECT_EQ(xmlRecords(files, "Lost_Metric").size(), 1u);
        EXPECT_EQ(countContaining(xmlRecords(files, "Error"),
                                  "TelemetryEvent sent after the telemetryWriter has been destroyed."),
                  1u);
        EXPECT_EQ(listener.calls, 0);
        EXPECT_TRUE(xmlRecords(files, "Metric").empty());
    });
}

TEST(Capture, PersonaLocale)
{
    struct Case {
        const char* overrideLocale; // TelemetryLocale in the core ini
        const char* given;
        const char* survey;
        const char* expected;
    };
    const Case cases[] = {
        {"", "US", "en", "enUS"},
        {"", "US", "en_US", "enUS"},
        {"", "", "US", "xxUS"},
        {"", nullptr, "us", "xxUS"},
        {"", "", "", "none"},
        {"", "", "en_US", "en_US"},
        {"", "en_GB", "de", "en_GB"},
        {"", "US", "", "xxUS"},
        // A survey without a locale says "none"; its first letters are no language.
        {"", "US", "none", "xxUS"},
        {"frFR", "US", "en", "frFR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.overrideLocale << "|" << (c.given ? c.given : "null") << "|" << c.survey);
        VelmarTest::ScopedMachineRoot root;
        const TelemetryFiles files(root.path());
        VelmarTest::expectPassInChild([&] {
            startTelemetry(files, std::string("TelemetryLocale=") + c.overrideLocale + "\r\n");
            auto persona = std::make_shared<TelemetryPersona>(nullptr);
            InterfaceWithSurvey api(persona, c.survey);
            api.setPersona(77, c.given, false);
            EXPECT_EQ(persona->getLocale(), c.expected);
            EXPECT_EQ(persona->getUnderage(), 2);
            EXPECT_EQ(persona->getHashedUserId(), KairoTelemetryAPI::CalculateIdFromString8("77"));
        });
    }
}

TEST(Capture, IdentifiersAndMachineIdentity)
{
    EXPECT_EQ(KairoTelemetryAPI::CalculateIdFromString8(""), 0u);
    EXPECT_EQ(KairoTelemetryAPI::CalculateIdFromString8(nullptr), 0u);
    EXPECT_EQ(KairoTelemetryAPI::CalculateIdFromString16(u""), 0u);
    EXPECT_EQ(KairoTelemetryAPI::CalculateIdFromString16(u"Grüße"), KairoTelemetryAPI::CalculateIdFromString8("Grüße"));

    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        KairoTelemetryAPI* api = GetTelemetryInterface();
        const NonQTVelmarServices::SystemInformation& identity = NonQTVelmarServices::SystemInformation::instance();
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(identity.GetSecureMachineHash()));
        EXPECT_EQ(api->GetTelemetryMachineHash(), hex) << "the hash telemetry started with";
        EXPECT_EQ(api->GetMacAddr(), identity.GetMacAddress());
        EXPECT_FALSE(api->IsComputerSurfacePro()) << "the survey was never started";
    });
}

// The handler is started from the test program's folder, by the user nobody: breakpoints are
// never honoured in an elevated process. The handler records its argument and exits with the
// code the case asks for.
TEST(Capture, BreakpointHandler)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string marker = shared + "/fired";
    char programPath[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", programPath, sizeof programPath - 1), 0);
    const std::string program(programPath);
    const std::string handler = program.substr(0, program.rfind('/') + 1) + KairoTelemetryAPIConcrete::kBreakpointHandlerName;
    // The handler's place beside the program is one for every copy of this program that runs at
    // once; a copy holds it for the whole case, or another copy's handler answers its captures.
    struct HandlerPlace {
        explicit HandlerPlace(const std::string& handler)
            : fd(::open((handler + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600))
        {
            held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        }
        ~HandlerPlace()
        {
            if (fd >= 0)
                ::close(fd);
        }
        int fd;
        bool held = false;
    } place(handler);
    ASSERT_TRUE(place.held);
    struct HandlerFile {
        explicit HandlerFile(const std::string& path) : path(path) {}
        ~HandlerFile() { ::unlink(path.c_str()); }
        void write(int exitCode, const std::string& marker) const
        {
            std::ofstream(path) << "#!/bin/sh\necho \"$1\" >> '" << marker << "'\nexit " << exitCode << "\n";
            ::chmod(path.c_str(), 0755);
        }
        std::string path;
    } handlerFile(handler);

    const std::string logf = "APPC:CLNT:LOGF", lost = "APPC:CONN:LOST";
    struct Case {
        int exitCode; // -1: no handler
        bool elevated;
        std::vector<std::string> fired;
    };
    // Three captures of LOGF, then one of LOST; both have a breakpoint.
    const Case cases[] = {{0, false, {logf, logf, logf, lost}},
                          {3, false, {logf, lost}},
                          {4, false, {logf}},
                          {-1, false, {}},
                          {0, true, {}}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exitCode << (c.elevated ? " elevated" : ""));
        ::unlink(marker.c_str());
        if (c.exitCode >= 0)
            handlerFile.write(c.exitCode, marker);
        else
            ::unlink(handler.c_str());
        const std::string machineRoot = shared + "/root" + std::to_string(++run);
        const auto body = [&] {
            ::mkdir(machineRoot.c_str(), 0700);
            setenv("VELMAR_MACHINE_ROOT", machineRoot.c_str(), 1);
            startTelemetry(TelemetryFiles(machineRoot), "[TelemetryBreakpoints]\r\nAPPC:CLNT:LOGF=1\r\nAPPC:CONN:LOST=1\r\n");
            for (int i = 0; i < 3; ++i)
                GetTelemetryInterface()->Metric_APP_ADDITIONAL_CLIENT_LOG("file");
            GetTelemetryInterface()->Metric_APP_CONNECTION_LOST();
            return 0;
        };
        const int status = c.elevated ? VelmarTest::runInChild(body) : VelmarTest::runAsNobody(body);
        ASSERT_EQ(status, 0);
        std::ifstream in(marker);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
#ifdef NDEBUG
        EXPECT_TRUE(lines.empty()) << "release builds never start the handler";
#else
        EXPECT_EQ(lines, c.fired);
#endif
    }
}
