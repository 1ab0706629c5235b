// The unattended update's wait for an idle user and an ended client, and its abort by a newer
// setup of its own account through the session's tripwire.

#include "ThinSetup/ThinSetupEntry.h"
#include "ThinSetup/controllers/SystemIdleWatchController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/ProcessState.h"
#include "helpers/ScopedHardwareRoot.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/Tick.h"
#include "oslayer/Windows.h"
#include "services/escalation/GlobalEvent.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/services/platform/TelemetryRecorder.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Velmar::ThinSetup;
using Velmar::Services::LogEvent;

namespace {

constexpr oslayer::DWORD kNow = 10000000;

// The last input `idleMs` before now; a negative value: no input information at all.
void lastInputBefore(int idleMs)
{
    oslayer::SetTickCountForTesting(kNow);
    if (idleMs >= 0)
        oslayer::SetLastInputTickForTesting(true, kNow - static_cast<oslayer::DWORD>(idleMs));
    else
        oslayer::SetLastInputTickForTesting(false, 0);
}

// A process whose image name is "VELMAR.EXE" while the object lives.
class FakeClient {
public:
    FakeClient()
        : mPath(VelmarTest::makeTempDir() + "/VELMAR.EXE")
    {
        QFile::copy("/bin/cat", QString::fromStdString(mPath));
        QFile::setPermissions(QString::fromStdString(mPath), QFile::ReadOwner | QFile::ExeOwner);
        mProcess = std::make_unique<VelmarTest::HeldChild>(std::vector<std::string> {mPath});
    }

private:
    std::string mPath;
    std::unique_ptr<VelmarTest::HeldChild> mProcess;
};

const std::vector<QString> kIdleRows {"User not idle ; ", "Velmar is running."};

// The client check looks at every process of the machine, where a test run beside this one may
// hold a client of its own: each case runs where it sees only the processes it starts.
bool ranWithAProcessListOfItsOwn()
{
    if (VelmarTest::inFreshProcess())
        return false;
    std::string output;
    EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "unshare --pid --fork --mount-proc"), 0) << output;
    return true;
}

} // namespace

TEST(SystemIdle, TestsInputAndTheClient)
{
    if (ranWithAProcessListOfItsOwn())
        return;
    const VelmarTest::ScopedMachineClock clockAfterwards;
    VelmarTest::ScopedMachineRoot root;
    VelmarTest::ScopedHardwareRoot hardware; // no login records: no input information of its own
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    struct Case {
        const char* name;
        int idleMs;
        bool clientRuns;
        bool idle;
        int reportedInput; // the least the test may see; the tick runs on
        const char* row;   // the row's text before the time since the input, or the whole row
    };
    const Case cases[] = {
        {"input below the minimum", 299000, false, false, 299000, "User not idle ; "},
        {"input at the minimum", 300000, false, true, 300000, nullptr},
        {"no input information", -1, false, false, -1, "User not idle ; -1ms, minimum: 300000ms."},
        {"idle but the client runs", 300000, true, false, 300000, "Velmar is running."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeClient> client = c.clientRuns ? std::make_unique<FakeClient>() : nullptr;
        SystemIdleWatchController watcher(&details, switches.get());
        ThinSetupTest::LogRecorder log;
        lastInputBefore(c.idleMs);
        int minimum = 7, sinceInput = 7;
        EXPECT_EQ(watcher.isSystemIdle(minimum, sinceInput), c.idle);
        EXPECT_EQ(minimum, 0);
        EXPECT_GE(sinceInput, c.reportedInput);
        EXPECT_LT(sinceInput, c.reportedInput + 60000);
        const std::vector<QString> rows = log.matching(kIdleRows);
        ASSERT_EQ(rows.size(), c.row ? 1u : 0u);
        if (c.row && c.idleMs == 299000)
            EXPECT_EQ(rows[0], QStringLiteral("User not idle ; %1ms, minimum: 300000ms.").arg(sinceInput));
        else if (c.row)
            EXPECT_EQ(rows[0], c.row);
    }
}

TEST(SystemIdle, IdlenessChecksSwitchedOffLeaveOnlyTheClientTest)
{
    if (ranWithAProcessListOfItsOwn())
        return;
    const VelmarTest::ScopedMachineClock clockAfterwards;
    VelmarTest::ScopedMachineRoot root;
    VelmarTest::ScopedHardwareRoot hardware;
    Velmar::Services::SettingsManager::init(QString());
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    // A read-only setting: the write replaces its default, which the process keeps.
    Velmar::Services::Setting& checks = Velmar::Services::SETTING_SelfUpdateUnattendedInstallIdlenessChecksEnabled;
    const Velmar::Services::Variant before = checks.defaultValue();
    Velmar::Services::writeSetting(checks, Velmar::Services::Variant(false));
    SystemIdleWatchController watcher(&details, switches.get());
    ThinSetupTest::LogRecorder log;
    lastInputBefore(10);
    int minimum = 7, sinceInput = 7;
    EXPECT_TRUE(watcher.isSystemIdle(minimum, sinceInput));
    EXPECT_EQ(sinceInput, 0);
    EXPECT_TRUE(log.matching(kIdleRows).empty());
    checks.updateDefaultValue(before);
}

TEST(SystemIdle, IdleAtOnceReportsWithoutATimerOrTripwire)
{
    if (ranWithAProcessListOfItsOwn())
        return;
    const VelmarTest::ScopedMachineClock clockAfterwards;
    VelmarTest::ScopedMachineRoot root;
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    SystemIdleWatchController watcher(&details, switches.get());
    TelemetryRecorder telemetry;
    ThinSetupTest::LogRecorder log;
    QSignalSpy idle(&watcher, &SystemIdleWatchController::systemIsIdle);
    lastInputBefore(400000);
    watcher.waitForSystemIdle("10.6.0.1");
    EXPECT_EQ(idle.count(), 1);
    EXPECT_EQ(log.count(LogEvent, "System is idle, skipping idle check timer."), 1);
    EXPECT_FALSE(watcher.findChild<QTimer*>()->isActive());
    const auto events = telemetry.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].codes, "INST/KARU/UNAT");
    EXPECT_EQ(events[0].texts.at("iver"), "10.6.0.1");
    EXPECT_EQ(events[0].texts.at("unty"), "service");
    EXPECT_GE(events[0].number("idlt"), 400000u);
    EXPECT_EQ(events[0].number("idlp"), 0u);
    EXPECT_EQ(events[0].number("logd"), 0u);
    EXPECT_EQ(events[0].number("remm"), 0u);
    // Once reported, a later wait reports at once.
    lastInputBefore(10);
    watcher.waitForSystemIdle("10.6.0.1");
    EXPECT_EQ(idle.count(), 2);
}

TEST(SystemIdle, WaitEndsWhenTheUserIsIdle)
{
    if (ranWithAProcessListOfItsOwn())
        return;
    const VelmarTest::ScopedMachineClock clockAfterwards;
    VelmarTest::ScopedMachineRoot root;
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    SystemIdleWatchController watcher(&details, switches.get());
    ThinSetupTest::LogRecorder log;
    QSignalSpy idle(&watcher, &SystemIdleWatchController::systemIsIdle);
    QSignalSpy aborted(&watcher, &SystemIdleWatchController::abortWait);
    lastInputBefore(1000);
    watcher.waitForSystemIdle("10.6.0.1");
    auto* timer = watcher.findChild<QTimer*>();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 30000);
    EXPECT_EQ(log.count(LogEvent, "Starting idle check with interval: 30 seconds."), 1);

    ASSERT_TRUE(QMetaObject::invokeMethod(&watcher, "onIdleCheckTimeout"));
    EXPECT_EQ(idle.count(), 0);
    lastInputBefore(300000);
    ASSERT_TRUE(QMetaObject::invokeMethod(&watcher, "onIdleCheckTimeout"));
    EXPECT_EQ(idle.count(), 1);
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(log.waitFor("Tripwire canceled."));
    QCoreApplication::processEvents();
    EXPECT_EQ(aborted.count(), 0);
    EXPECT_EQ(log.count(LogEvent, "Abort tripwire activated."), 0);
}

// Only a newer copy of the waiting account (or root) ends the wait: it needs the session's
// singleton that the waiting copy holds. Another account's setup, starting as every start does,
// leaves this account's unattended update alone.
TEST(SystemIdle, OnlyTheWaitingAccountsNewerSetupAbortsTheWait)
{
    if (ranWithAProcessListOfItsOwn())
        return;
    const VelmarTest::ScopedMachineClock clockAfterwards;
    ThinSetupTest::ReachableMachineRoot root;
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    SystemIdleWatchController watcher(&details, switches.get());
    ThinSetupTest::LogRecorder log;
    QSignalSpy idle(&watcher, &SystemIdleWatchController::systemIsIdle);
    QSignalSpy aborted(&watcher, &SystemIdleWatchController::abortWait);
    lastInputBefore(1000);
    // A named event ends with its last handle: this setup holds the tripwire from before the
    // watcher's thread opens it, so a set cannot fall between the two.
    oslayer::EventHandle held = oslayer::CreateEventW(nullptr, true, false, kStartTripwireName);
    ASSERT_TRUE(held.isValid());
    watcher.waitForSystemIdle("10.6.0.1");
    // Another account's setup sets the tripwire as every start does, by the name and by the
    // machine-wide name the event once had: neither reaches this account's event.
    EXPECT_EQ(VelmarTest::runAsNobody([] {
                  oslayer::EventHandle own = oslayer::CreateEventW(nullptr, true, false, kStartTripwireName);
                  oslayer::EventHandle global;
                  const bool globalSet = Velmar::Escalation::CreateGlobalEvent("VelmarThinSetupTripwire", &global)
                                         && oslayer::SetEvent(global);
                  return own && oslayer::SetEvent(own) && globalSet ? 0 : 1;
              }),
              0);
    EXPECT_EQ(oslayer::WaitForSingleObject(held, 0), oslayer::WAIT_TIMEOUT) << "another account set the tripwire";
    EXPECT_EQ(log.count(LogEvent, "Abort tripwire activated."), 0);

    // A newer setup of the same account does.
    EXPECT_EQ(VelmarTest::runInChild([] {
                  oslayer::EventHandle tripwire = oslayer::CreateEventW(nullptr, true, false, kStartTripwireName);
                  return tripwire && oslayer::SetEvent(tripwire) ? 0 : 1;
              }),
              0);
    ASSERT_TRUE(log.waitFor("Abort tripwire activated."));
    ASSERT_TRUE(aborted.wait(20000));
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_EQ(idle.count(), 0);
    EXPECT_FALSE(watcher.findChild<QTimer*>()->isActive());
    EXPECT_EQ(log.matching({"Abort tripwire activated.", "Tripwire activated, aborting wait."}),
              (std::vector<QString> {"Abort tripwire activated.", "Tripwire activated, aborting wait."}));
}
