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
#include "oslayer/MachineRoot.h"
#include "oslayer/Processes.h"
#include "oslayer/ServiceDatabase.h"
#include "oslayer/ServiceManagerEndpoint.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// ---- what another account can do to the manager's starts ----

const QString kUsersMayStart = QStringLiteral("D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCSWLORC;;;WD)(A;;RPWPCR;;;BU)");

// A pipe whose single byte tells one process that another has got somewhere.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() { (void)!::pipe2(fds, O_CLOEXEC); }
    ~Signal()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void raise() const { (void)!::write(fds[1], "s", 1); }
    // Whether it was raised within `timeoutMs`.
    bool wait(int timeoutMs) const
    {
        pollfd p {fds[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, timeoutMs) == 1 && ::read(fds[0], &byte, 1) == 1;
    }
};

int connectToManager(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    return -1;
}

class RequestWait {
public:
    explicit RequestWait(int milliseconds) { oslayer::SetServiceManagerRequestWaitForTest(milliseconds); }
    ~RequestWait() { oslayer::SetServiceManagerRequestWaitForTest(0); }
};

// One account (nobody) writes a request to the manager one byte every 200 ms and never ends it;
// another (daemon) starts a service meanwhile.
TEST(ServiceControl, ASlowCallerOfTheManagerHoldsNoOtherAccountsStartAndIsDroppedAtItsDeadline)
{
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    {
        SCOPED_TRACE("another account's start while the slow caller writes");
        // A deadline no run reaches: the slow caller is still being read when the start is done.
        RequestWait wait(600000);
        ServiceMachine machine;
        machine.registerDouble(kName, {}, kUsersMayStart);
        const std::string path = oslayer::detail::ServiceManagerSocketPath();
        Signal writing, started;
        const pid_t slow = VelmarTest::startInChild(
            [&] {
                const int fd = connectToManager(path);
                if (fd < 0)
                    return 1;
                for (int byte = 0; byte < 300; ++byte) {
                    if (::send(fd, "{", 1, MSG_NOSIGNAL) != 1)
                        return 2;
                    if (byte == 0)
                        writing.raise();
                    if (started.wait(200)) {
                        // Still connected and unanswered: the manager is still reading it.
                        char reply = 0;
                        return ::recv(fd, &reply, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN ? 0 : 3;
                    }
                }
                return 4;
            },
            VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
        ASSERT_TRUE(writing.wait(30000));
        EXPECT_EQ(EscalationTest::runCaseAs("ServiceControl.DISABLED_StartAsNobody", daemon->pw_uid, daemon->pw_gid,
                                            {"EXPECTED_START_ERROR=0"}),
                  0);
        started.raise();
        EXPECT_EQ(VelmarTest::waitForChild(slow), 0);
        EXPECT_NE(machine.servicePid(kName), 0u);
    }
    {
        SCOPED_TRACE("the slow caller past its deadline");
        RequestWait wait(300);
        ServiceMachine machine;
        const std::string path = oslayer::detail::ServiceManagerSocketPath();
        // Taken before the connect, since the manager's deadline runs from its accept: a loaded
        // machine may hold this thread past that deadline before its first byte.
        const qint64 connected = EscalationTest::monotonicMs();
        const int fd = connectToManager(path);
        ASSERT_GE(fd, 0);
        QByteArray reply;
        bool ended = false;
        for (int byte = 0; byte < 300 && !ended; ++byte) {
            // A byte that finds the connection closed already still leaves the reply to be read.
            const bool sent = ::send(fd, "{", 1, MSG_NOSIGNAL) == 1;
            pollfd p {fd, POLLIN, 0};
            while (!ended && ::poll(&p, 1, sent ? 100 : 10000) == 1) {
                char buffer[512];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got > 0)
                    reply.append(buffer, static_cast<int>(got));
                ended = got <= 0;
            }
            if (!sent)
                break;
        }
        const qint64 dropped = EscalationTest::monotonicMs();
        ::close(fd);
        EXPECT_TRUE(ended);
        EXPECT_GE(dropped - connected, 300);
        // Answered as a request that was not allowed, and closed.
        EXPECT_TRUE(reply.contains("\"error\":5")) << reply.toStdString();
    }
}

TEST(ServiceControl, AProgramThatAnotherAccountCanReplaceSinceItsRegistrationIsNotStarted)
{
    ServiceMachine machine;
    // Registered from a folder of root's alone, as the install tool requires.
    const std::string folder = machine.root().at("C/Program Files/Double");
    ASSERT_TRUE(oslayer::CreateDirectories(folder, 0755));
    const std::string program = folder + "/double";
    ASSERT_EQ(VelmarTest::runShell("cp '" SERVICE_DOUBLE "' '" + program + "' && chmod 755 '" + program + "' && echo ok"),
              "ok\n");
    machine.registerProgram(kName,
                            QStringLiteral("\"%1\" --log=%2")
                                .arg(QString::fromStdString(program), QString::fromStdString(machine.logPath())),
                            kUsersMayStart);
    ASSERT_EQ(EscalationTest::runCaseAsNobody("ServiceControl.DISABLED_StartAsNobody", {"EXPECTED_START_ERROR=0"}), 0);
    const oslayer::DWORD first = machine.servicePid(kName);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(StopVelmarService(kName, 15000));
    ASSERT_TRUE(ServiceMachine::waitForEnd(first));
    ASSERT_EQ(machine.logLines("ARGV ").size(), 1);

    // Since then the folder has become the other account's: it puts its own program there.
    ASSERT_EQ(::chown(folder.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const std::string marker = VelmarTest::makeSharedTempDir() + "/ran-as-root";
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  const std::string planted = folder + "/planted";
                  FILE* script = std::fopen(planted.c_str(), "w");
                  if (!script)
                      return 1;
                  std::fprintf(script, "#!/bin/sh\nid -u > '%s'\n", marker.c_str());
                  std::fclose(script);
                  return ::chmod(planted.c_str(), 0755) == 0 && ::rename(planted.c_str(), program.c_str()) == 0 ? 0 : 2;
              }),
              0);
    // The manager says why on its standard error.
    const std::string errors = VelmarTest::makeSharedTempDir() + "/manager.err";
    const int saved = ::dup(2);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    const int started = EscalationTest::runCaseAsNobody("ServiceControl.DISABLED_StartAsNobody", {"EXPECTED_START_ERROR=5"});
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(machine.servicePid(kName), 0u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));
    EXPECT_EQ(machine.logLines("ARGV ").size(), 1);
    const std::string said = VelmarTest::runShell("cat '" + errors + "'");
    EXPECT_NE(said.find("Refusing to start the service " + kName.toStdString() + " as root from " + program), std::string::npos)
        << said;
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
