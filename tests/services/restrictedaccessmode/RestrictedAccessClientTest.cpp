// The setup's role: it runs the service program (here the stub beside the test) elevated with the
// switch and reports only a normal exit with code 1 as a switch.

#include "RestrictedAccessTestSupport.h"

#include "services/escalation/IEscalationClient.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/ShellExecute.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace RestrictedAccessTest;
using Velmar::Escalation::IEscalationClient;

namespace {

// What was true when the result was announced.
struct Seen {
    bool result = false;
    bool mode = false;
    bool setting = false;
    bool escalationEnabled = false;
};

class RestrictedAccessClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sRoot = new VelmarTest::ScopedMachineRoot();
        Velmar::Services::SettingsManager::init(QString());
        RestrictedAccessModeService::createRestrictedAccessModeClient();
    }

    void SetUp() override
    {
        service()->setRestrictedAccessMode(false);
        Velmar::Services::writeSetting(Velmar::Services::SETTING_RestrictedAccessMode, Velmar::Services::Variant(false));
        IEscalationClient::sGlobalEnableEscalationService = false;
        mRecord = sRoot->at("arguments");
        ::unlink(mRecord.c_str());
        ::setenv("VELMAR_TEST_SERVICE_RECORD", mRecord.c_str(), 1);
    }

    void TearDown() override
    {
        ::unsetenv("VELMAR_TEST_SERVICE_EXIT");
        ::unsetenv("VELMAR_TEST_SERVICE_GATE");
        ::unsetenv("VELMAR_TEST_SERVICE_RECORD");
        oslayer::SetElevationPromptRefusedForTest(false);
        IEscalationClient::sGlobalEnableEscalationService = true;
    }

    static RestrictedAccessModeService* service() { return RestrictedAccessModeService::instance(); }

    // Starts the switch and waits for its announcement.
    Seen run(bool enable)
    {
        Seen seen;
        QObject receiver;
        QObject::connect(service(), &RestrictedAccessModeService::restrictedAccessModeResult, &receiver, [&](bool result) {
            seen.result = result;
            seen.mode = service()->getRestrictedAccessMode();
            seen.setting = Velmar::Services::readSetting(Velmar::Services::SETTING_RestrictedAccessMode);
            seen.escalationEnabled = IEscalationClient::sGlobalEnableEscalationService;
        });
        QSignalSpy spy(service(), &RestrictedAccessModeService::restrictedAccessModeResult);
        EXPECT_TRUE(enable ? service()->enableRestrictedAccessMode() : service()->disableRestrictedAccessMode());
        EXPECT_TRUE(spy.wait(60000));
        return seen;
    }

    std::string recorded()
    {
        std::ifstream in(mRecord);
        std::string line;
        std::getline(in, line);
        return line;
    }

    static VelmarTest::ScopedMachineRoot* sRoot;
    std::string mRecord;
};

VelmarTest::ScopedMachineRoot* RestrictedAccessClient::sRoot = nullptr;

} // namespace

TEST_F(RestrictedAccessClient, ExitCodeOneSwitchesBeforeTheResultIsAnnounced)
{
    ::setenv("VELMAR_TEST_SERVICE_EXIT", "1", 1);
    const Seen enabled = run(true);
    EXPECT_TRUE(enabled.result);
    EXPECT_TRUE(enabled.mode);
    EXPECT_TRUE(enabled.setting);
    EXPECT_TRUE(enabled.escalationEnabled); // no pipe refuses this process
    EXPECT_EQ(recorded(), "/enableRestrictedAccessMode");

    const Seen disabled = run(false);
    EXPECT_TRUE(disabled.result);
    EXPECT_FALSE(disabled.mode);
    EXPECT_FALSE(disabled.setting);
    EXPECT_EQ(recorded(), "/disableRestrictedAccessMode");
    EXPECT_FALSE(service()->isExecutingRestrictedAccessMode());
}

TEST_F(RestrictedAccessClient, AnythingButANormalExitWithOneChangesNothing)
{
    struct Case {
        const char* name;
        const char* exit;
        bool refuse;
    };
    for (const Case& c : {Case {"exit 0", "0", false}, Case {"exit 2", "2", false},
                          Case {"killed", "signal", false}, Case {"prompt refused", "1", true}}) {
        SCOPED_TRACE(c.name);
        ::setenv("VELMAR_TEST_SERVICE_EXIT", c.exit, 1);
        oslayer::SetElevationPromptRefusedForTest(c.refuse);
        LogRecorder recorder;
        const Seen seen = run(true);
        EXPECT_FALSE(seen.result);
        EXPECT_FALSE(seen.mode);
        EXPECT_FALSE(seen.setting);
        EXPECT_FALSE(seen.escalationEnabled);
        if (c.refuse) {
            const Entries entries = recorder.take();
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
                return entry.first == Velmar::Services::LogError && entry.second.startsWith("Execute Shell ") &&
                    entry.second.endsWith("VelmarClientService.exe returned error: 1223");
            }));
        }
    }
}

TEST_F(RestrictedAccessClient, IsExecutingWhileTheProgramRuns)
{
    const std::string gate = sRoot->at("gate");
    ::unlink(gate.c_str());
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    ::setenv("VELMAR_TEST_SERVICE_GATE", gate.c_str(), 1);
    ::setenv("VELMAR_TEST_SERVICE_EXIT", "1", 1);
    QSignalSpy spy(service(), &RestrictedAccessModeService::restrictedAccessModeResult);
    ASSERT_TRUE(service()->enableRestrictedAccessMode());
    EXPECT_TRUE(service()->isExecutingRestrictedAccessMode());
    // Opening the gate for writing waits for the program to open it: it runs now.
    std::ofstream(gate) << "go\n";
    ASSERT_TRUE(spy.wait(60000));
    EXPECT_FALSE(service()->isExecutingRestrictedAccessMode());
    EXPECT_TRUE(spy.takeFirst().at(0).toBool());
}
