// The service control and token utilities against the service double in a machine root of the
// test's own. Long waits run on the escalation clock's manual mode, which records each poll.

#include "ServiceDoubleSupport.h"

#include "services/escalation/EscalationClock.h"
#include "services/escalation/GlobalEvent.h"
#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/escalation/ServiceStartStop.h"
#include "services/escalation/TokenPrivilege.h"
#include "tests/services/crypto/LogRecorder.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Events.h"
#include "oslayer/Privileges.h"
#include "oslayer/Processes.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>

using namespace Velmar::Escalation;
using EscalationTest::ServiceMachine;
using Velmar::Services::LogMsgType;

namespace {

const QString kName = QStringLiteral("Velmar Client Service");

bool logged(const std::vector<std::pair<LogMsgType, QString>>& entries, LogMsgType level, const QString& text)
{
    for (const auto& entry : entries)
        if (entry.first == level && entry.second.contains(text))
            return true;
    return false;
}

class ManualClock {
public:
    ManualClock() { EscalationClock::setManualForTest(true); }
    ~ManualClock() { EscalationClock::setManualForTest(false); }
};

struct StartCase {
    const char* what;
    QStringList options;
    QString arguments;
    bool startFirst;      // started once before the case's start
    bool expected;
    int error;            // -5: left as it was
    QList<int> sleeps;    // the polls recorded during the case's start
    bool processStarted;  // whether the case's start reached the double
};

TEST(ServiceControl, StartAnswersAsTheStateOfTheServiceSays)
{
    const StartCase cases[] = {
        {"already running", {}, "", true, false, 21, {}, false},
        {"six words", {}, "a b c d e f", false, false, 87, {}, false},
        {"no arguments", {}, "", false, true, 0, {}, true},
        {"dies while starting", {"--mode=dies-while-starting"}, "", false, false, 31, {}, true},
        {"wait hint 30000", {"--mode=never-runs", "--wait-hint=30000"}, "", false, false, -5, {2000, 2000, 2000}, true},
        {"wait hint 0", {"--mode=never-runs", "--wait-hint=0"}, "", false, false, -5, {1000, 1000, 1000, 1000, 1000, 1000}, true},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceMachine machine;
        machine.registerDouble(kName, c.options);
        if (c.startFirst) {
            ASSERT_TRUE(StartVelmarService(kName, QString(), 15000, nullptr));
        }
        const int argvBefore = machine.logLines("ARGV ").size();
        ManualClock clock;
        int error = -5;
        EXPECT_EQ(StartVelmarService(kName, c.arguments, 6000, &error), c.expected);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(EscalationClock::takeSleepsForTest(), c.sleeps);
        EXPECT_EQ(machine.logLines("ARGV ").size() - argvBefore, c.processStarted ? 1 : 0);
        if (c.expected) {
            EXPECT_EQ(machine.logLines("START_ARGS "), QStringList {"[]"});
        }
    }
}

TEST(ServiceControl, StartArgumentsReachTheServiceMainSplitAtSpaces)
{
    ServiceMachine machine;
    machine.registerDouble(kName);
    ASSERT_TRUE(StartVelmarService(kName, QStringLiteral("first -second"), 15000, nullptr));
    EXPECT_EQ(machine.logLines("START_ARGS "), QStringList {R"(["first","-second"])"});
    // The service runs as root in a clean environment that carries the launch marker.
    EXPECT_EQ(machine.logLines("USER "), QStringList {"0"});
    const QString env = machine.logLines("ENV ").value(0);
    EXPECT_TRUE(env.contains("\"VELMAR_SERVICE_NAME\"")) << env.toStdString();
    EXPECT_FALSE(env.contains("\"HOME\"")) << env.toStdString();
}

TEST(ServiceControl, StopSendsOneControlAndWaitsForTheStoppedState)
{
    {
        SCOPED_TRACE("stopped: true without a control");
        ServiceMachine machine;
        machine.registerDouble(kName);
        LogRecorder log;
        EXPECT_TRUE(StopVelmarService(kName, 5000));
        EXPECT_TRUE(logged(log.take(), Velmar::Services::LogEvent, "Service not running: " + kName));
        EXPECT_TRUE(machine.logLines("CONTROL ").isEmpty());
    }
    {
        SCOPED_TRACE("running: one stop control");
        ServiceMachine machine;
        machine.registerDouble(kName);
        ASSERT_TRUE(StartVelmarService(kName, QString(), 15000, nullptr));
        const oslayer::DWORD pid = machine.servicePid(kName);
        EXPECT_TRUE(StopVelmarService(kName, 15000));
        EXPECT_EQ(machine.logLines("CONTROL "), QStringList {"1"});
        EXPECT_TRUE(ServiceMachine::waitForEnd(pid));
        bool running = true;
        EXPECT_TRUE(QueryVelmarServiceStatus(kName, running));
        EXPECT_FALSE(running);
    }
    {
        SCOPED_TRACE("stop-pending: the second stop only waits");
        ServiceMachine machine;
        machine.registerDouble(kName, {"--mode=stop-hangs", "--wait-hint=30000"});
        ASSERT_TRUE(StartVelmarService(kName, QString(), 15000, nullptr));
        ManualClock clock;
        EXPECT_FALSE(StopVelmarService(kName, 4000));
        EXPECT_EQ(EscalationClock::takeSleepsForTest(), (QList<int> {2000, 2000}));
        EXPECT_FALSE(StopVelmarService(kName, 4000));
        EXPECT_EQ(EscalationClock::takeSleepsForTest(), (QList<int> {2000, 2000}));
        EXPECT_EQ(machine.logLines("CONTROL "), QStringList {"1"});
    }
}

TEST(ServiceControl, RemovalStopsFirstAndIsRefusedWhenTheServiceDoesNotStop)
{
    {
        ServiceMachine machine;
        machine.registerDouble(kName);
        ASSERT_TRUE(StartVelmarService(kName, QString(), 15000, nullptr));
        EXPECT_TRUE(UnRegisterService(kName));
        EXPECT_EQ(machine.logLines("CONTROL "), QStringList {"1"});
        bool running = false;
        EXPECT_FALSE(QueryVelmarServiceStatus(kName, running));
    }
    {
        ServiceMachine machine;
        machine.registerDouble(kName, {"--mode=ignore-stop"});
        ASSERT_TRUE(StartVelmarService(kName, QString(), 15000, nullptr));
        ManualClock clock;
        LogRecorder log;
        EXPECT_FALSE(UnRegisterService(kName));
        int waited = 0;
        for (int sleep : EscalationClock::takeSleepsForTest())
            waited += sleep;
        EXPECT_GE(waited, 15000);
        EXPECT_LT(waited, 17000);
        EXPECT_TRUE(logged(log.take(), Velmar::Services::LogError, "Unable to stop service: " + kName));
        bool running = false;
        EXPECT_TRUE(QueryVelmarServiceStatus(kName, running));
        EXPECT_TRUE(running);
    }
}

TEST(ServiceControl, QueriesFindTheServiceWithoutRegardToCase)
{
    ServiceMachine machine;
    machine.registerDouble(kName);
    bool running = true;
    EXPECT_TRUE(QueryVelmarServiceStatus(kName.toUpper(), running));
    EXPECT_FALSE(running);
    QString path;
    EXPECT_TRUE(QueryVelmarServiceConfig(kName.toLower(), false, path));
    EXPECT_TRUE(path.startsWith(QStringLiteral("\"" SERVICE_DOUBLE "\" --log="))) << path.toStdString();

    LogRecorder log;
    const QString missing = QStringLiteral("Velmar Web Helper Service");
    EXPECT_FALSE(QueryVelmarServiceStatus(missing, running));
    EXPECT_FALSE(QueryVelmarServiceConfig(missing, false, path));
    int error = -5;
    EXPECT_FALSE(StartVelmarService(missing, QString(), 1000, &error));
    EXPECT_EQ(error, 1060);
    const auto entries = log.take();
    EXPECT_TRUE(logged(entries, Velmar::Services::LogEvent, missing + " not found in services database."));
    EXPECT_TRUE(logged(entries, Velmar::Services::LogEvent, missing + " not registered in SCM database."));
    EXPECT_FALSE(logged(entries, Velmar::Services::LogError, missing));
}

TEST(ServiceControl, AServiceThatDiesWithoutReportingReadsAsStoppedWith1067)
{
    ServiceMachine machine;
    machine.registerDouble(kName, {"--mode=crash"});
    // It may be gone before any status query: its own log tells which process it was.
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_ENUMERATE_SERVICE);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, kName.toStdU16String(), oslayer::SERVICE_START);
    ASSERT_TRUE(oslayer::StartServiceW(service, {}));
    const QStringList pids = machine.logLines("PID ");
    ASSERT_EQ(pids.size(), 1);
    ASSERT_TRUE(ServiceMachine::waitForEnd(pids.first().toUInt()));
    oslayer::SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(QueryVelmarServiceStatusInternal(kName, oslayer::SERVICE_STATE_ALL, status));
    EXPECT_EQ(status.dwCurrentState, oslayer::SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, 1067u);
    EXPECT_EQ(status.dwProcessId, 0u);
}

TEST(ServiceControl, TheDispatcherRefusesAProgramTheManagerDidNotStart)
{
    ServiceMachine machine;
    QProcess program;
    program.start(QStringLiteral(SERVICE_DOUBLE), {QStringLiteral("--log=") + QString::fromStdString(machine.logPath())});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(machine.logLines("DISPATCHER "), QStringList {"1063"});
}

// ---- starts by an ordinary user ----

TEST(ServiceControl, DISABLED_StartAsNobody)
{
    int error = -5;
    const bool started = StartVelmarService(kName, QString(), 15000, &error);
    EXPECT_EQ(started ? 0 : error, std::atoi(std::getenv("EXPECTED_START_ERROR")));
}

TEST(ServiceControl, AnOrdinaryUserStartsAServiceAsRootOnlyWhenItsDaclGrantsStart)
{
    struct Case {
        const char* what;
        QString sddl;
        bool endpoint;
        const char* expected;
    };
    const Case cases[] = {
        {"users granted start", QStringLiteral("D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCSWLORC;;;WD)(A;;RPWPCR;;;BU)"), true, "0"},
        {"default DACL", QString(), true, "5"},
        {"no endpoint", QStringLiteral("D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCSWLORC;;;WD)(A;;RPWPCR;;;BU)"), false, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceMachine machine(c.endpoint);
        machine.registerDouble(kName, {}, c.sddl);
        EXPECT_EQ(EscalationTest::runCaseAsNobody("ServiceControl.DISABLED_StartAsNobody",
                                                  {std::string("EXPECTED_START_ERROR=") + c.expected}),
                  0);
        const oslayer::DWORD pid = machine.servicePid(kName);
        if (std::string(c.expected) == "0") {
            ASSERT_NE(pid, 0u);
            EXPECT_EQ(VelmarTest::runShell("ps -o user= -p " + std::to_string(pid)), "root\n");
        } else {
            EXPECT_EQ(pid, 0u);
        }
    }
}

// ---- token privileges and global events ----

TEST(ServiceControl, DISABLED_PrivilegeAsNobody)
{
    oslayer::TokenHandle token;
    ASSERT_TRUE(oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_ADJUST_PRIVILEGES, token));
    LogRecorder log;
    EXPECT_FALSE(SetTokenPrivilege(token, u"SeDebugPrivilege", true));
    EXPECT_TRUE(logged(log.take(), Velmar::Services::LogError,
                       "AdjustTokenPrivileges error, the token does not have the specified privilege: SeDebugPrivilege"));
}

TEST(ServiceControl, SwitchingOnAPrivilegeTheTokenLacksAnswersFalse)
{
    oslayer::TokenHandle token;
    ASSERT_TRUE(oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_ADJUST_PRIVILEGES, token));
    EXPECT_TRUE(SetTokenPrivilege(token, u"SeDebugPrivilege", true));
    LogRecorder log;
    EXPECT_FALSE(SetTokenPrivilege(token, u"SeNoSuchPrivilege", true));
    EXPECT_TRUE(logged(log.take(), Velmar::Services::LogError, "LookupPrivilegeValue error: 1313"));
    ServiceMachine machine(false);
    EXPECT_EQ(EscalationTest::runCaseAsNobody("ServiceControl.DISABLED_PrivilegeAsNobody"), 0);
}

TEST(ServiceControl, DISABLED_SetEventAsNobody)
{
    oslayer::EventHandle event;
    ASSERT_TRUE(CreateGlobalEvent(QStringLiteral("VelmarTestTripwire"), &event));
    EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(oslayer::SetEvent(event));
}

TEST(ServiceControl, AGlobalEventIsOneEventThatAnOrdinaryUserCanSet)
{
    ServiceMachine machine(false);
    oslayer::EventHandle first, second;
    ASSERT_TRUE(CreateGlobalEvent(QStringLiteral("VelmarTestTripwire"), &first));
    ASSERT_TRUE(CreateGlobalEvent(QStringLiteral("VelmarTestTripwire"), &second));
    EXPECT_EQ(oslayer::WaitForSingleObject(second, 0), oslayer::WAIT_TIMEOUT);
    ASSERT_TRUE(oslayer::SetEvent(first));
    EXPECT_EQ(oslayer::WaitForSingleObject(second, 0), oslayer::WAIT_OBJECT_0);
    // Manual reset: it stays set until reset.
    EXPECT_EQ(oslayer::WaitForSingleObject(first, 0), oslayer::WAIT_OBJECT_0);
    ASSERT_TRUE(oslayer::ResetEvent(second));

    EXPECT_EQ(EscalationTest::runCaseAsNobody("ServiceControl.DISABLED_SetEventAsNobody"), 0);
    EXPECT_EQ(oslayer::WaitForSingleObject(first, 10000), oslayer::WAIT_OBJECT_0);
}

} // namespace
