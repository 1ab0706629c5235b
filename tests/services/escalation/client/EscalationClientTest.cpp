// The escalation client against a recording pipe server of the test (root) and against the
// service double, started through the manager by callers that run as nobody.

#include "ClientTestSupport.h"
#include "ServiceDoubleSupport.h"

#include "services/escalation/EscalationClock.h"
#include "services/escalation/EscalationProtocol.h"
#include "services/escalation/ServiceStartStop.h"
#include "tests/services/crypto/LogRecorder.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include "SigningFixtures.h"
#include "oslayer/ShellExecute.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <functional>
#include <unistd.h>

using namespace Velmar::Escalation;
using namespace EscalationTest;

namespace {

const QString kName = QStringLiteral("Velmar Client Service");
const QString kUsersMayStart = QStringLiteral("D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCSWLORC;;;WD)(A;;RPWPCR;;;BU)");

QString req(const QString& fieldsJoinedByNewline) { return fieldsJoinedByNewline + QStringLiteral("\n") + QChar(0); }

// A server that says the service runs elevated and answers every command with `reply`.
std::function<QString(const QString&)> adminServer(const QString& reply = QStringLiteral("0\n0\n"))
{
    return [reply](const QString& request) {
        return request.startsWith(QLatin1String("Ping\n")) ? QStringLiteral("ADMIN\n") : reply;
    };
}

TEST(EscalationClient, EveryOperationSendsItsRequestText)
{
    ServiceMachine machine(false);
    RecordingPipeServer server(adminServer());
    using Op = std::function<void(IEscalationClient&)>;
    const auto other = static_cast<IEscalationClient::HKEY>(0x80000004u);
    const std::vector<std::pair<Op, QString>> cases = {
        {[](IEscalationClient& c) { c.addToMonitorList(42, "game.exe"); }, "AddToMonitorList\n42\ngame.exe"},
        {[](IEscalationClient& c) { c.removeFromMonitorList(42); }, "RemoveFromMonitorList\n42"},
        {[](IEscalationClient& c) { c.closeProcess(77); }, "CloseProcess\n77"},
        {[](IEscalationClient& c) { c.terminateProcess(42); }, "TerminateProcess\n42"},
        {[](IEscalationClient& c) { c.createDirectory("C:\\Data", ""); }, "CreateDirectory\nC:\\Data"},
        {[](IEscalationClient& c) { c.createDirectory("C:\\Data", "D:(A;;GA;;;SY)"); },
         "CreateDirectory\nC:\\Data\nD:(A;;GA;;;SY)"},
        {[](IEscalationClient& c) { c.deleteDirectory("C:\\Temp\\Old"); }, "DeleteDirectory\nC:\\Temp\\Old"},
        {[](IEscalationClient& c) { c.createYarroCore(); }, "createYarroCore"},
        {[](IEscalationClient& c) { QString r; c.deleteFile("", r); }, "DeleteFile\n"},
        {[](IEscalationClient& c) { c.injectLumoIntoProcess(1, 2); }, "InjectLumoIntoProcess\n1\n2"},
        {[](IEscalationClient& c) { c.setFilePermissions(KnownFilePerUser); }, "setFilePermissions\n2"},
        {[](IEscalationClient& c) {
             c.setRegistryStringValue(IEscalationClient::REG_EXPAND_SZ, oslayer::HKEY_LOCAL_MACHINE, "SOFTWARE\\Example",
                                      "Name", "v");
         },
         "setRegistryStringValue\n0x80000002\nSOFTWARE\\Example\nName\nv\nREG_EXPAND_SZ"},
        {[](IEscalationClient& c) {
             c.setRegistryStringValue(static_cast<IEscalationClient::RegistryStringValueTypes>(3), other, "K", "N", "v");
         },
         "setRegistryStringValue\n\nK\nN\nv\nREG_SZ"},
        {[](IEscalationClient& c) {
             c.setRegistryIntValue(IEscalationClient::REG_DWORD, oslayer::HKEY_LOCAL_MACHINE, "SOFTWARE\\Example", "Flag",
                                   1, 10);
         },
         "setRegistryIntValue\n0x80000002\nSOFTWARE\\Example\nFlag\n1\nREG_DWORD"},
        // The service reads the value in decimal: a caller's base 16 still travels as decimal.
        {[](IEscalationClient& c) {
             c.setRegistryIntValue(IEscalationClient::REG_QWORD, oslayer::HKEY_CURRENT_USER, "K", "N", 255, 16);
         },
         "setRegistryIntValue\n0x80000001\nK\nN\n255\nREG_QWORD"},
        {[](IEscalationClient& c) {
             c.setRegistryIntValue(static_cast<IEscalationClient::RegistryIntValueTypes>(9), oslayer::HKEY_USERS, "K",
                                   "N", 7, 10);
         },
         "setRegistryIntValue\n0x80000003\nK\nN\n7\nREG_DWORD"},
        {[](IEscalationClient& c) { c.deleteRegistrySubKey(oslayer::HKEY_CLASSES_ROOT, "Software\\X"); },
         "deleteRegistrySubKey\n0x80000000\nSoftware\\X"},
        {[](IEscalationClient& c) { c.importHKCURegistryFile("/tmp/a.reg"); }, "importHKCURegistryFile\n/tmp/a.reg"},
        {[](IEscalationClient& c) { c.executeProcess("/bin/x", "-a", "/w", "A=1", "job"); },
         "ExecuteProcess\n/bin/x\n-a\n/w\nA=1\njob"},
        {[](IEscalationClient& c) { c.executeNonElevatedInteractiveProcess("/bin/x", "-a", "/w", "A=1"); },
         "ExecuteNonElevatedInteractiveProcess\n/bin/x\n-a\n/w\nA=1"},
        {[](IEscalationClient& c) { c.stopService(false); }, "stopService"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.toStdString());
        QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
        c.first(*client);
        EXPECT_EQ(server.requests().value(server.requests().size() - 1), req(c.second));
    }
}

TEST(EscalationClient, TheAdministratorCheckReadsThePingReply)
{
    ServiceMachine machine(false);
    {
        RecordingPipeServer server(adminServer());
        QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
        EXPECT_EQ(client->checkIsRunningElevatedAndUACOK(false), 0);
        EXPECT_EQ(client->stopService(true), 1);
        EXPECT_EQ(server.requests(), (QStringList {req("Ping"), req("stopService")}));
    }
    {
        RecordingPipeServer server([](const QString&) { return QStringLiteral("0\n0\n") + QChar(0); });
        QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
        EXPECT_EQ(client->checkIsRunningElevatedAndUACOK(false), kCommandErrorNotElevatedUser);
    }
}

TEST(EscalationClient, RepliesAreReadAsTheirCommandsAnswerThem)
{
    struct Case {
        const char* reply;
        std::function<int(IEscalationClient&)> op;
        int error;
    };
    const Case cases[] = {
        // Terminate and close answer non-zero when the action took place; inject answers 0.
        {"1\n", [](IEscalationClient& c) { return c.terminateProcess(4); }, 0},
        {"0\n", [](IEscalationClient& c) { return c.terminateProcess(4); }, kCommandErrorCommandFailed},
        {"1\n", [](IEscalationClient& c) { return c.closeProcess(4); }, 0},
        {"0\n", [](IEscalationClient& c) { return c.injectLumoIntoProcess(4, 5); }, 0},
        {"fffffffffffffffe\n", [](IEscalationClient& c) { return c.injectLumoIntoProcess(4, 5); }, kCommandErrorCommandFailed},
        // An ordinary error reply keeps its code.
        {"11\n5\n", [](IEscalationClient& c) { return c.terminateProcess(4); }, kCommandErrorCommandFailed},
        {"4\n0x0000000\n", [](IEscalationClient& c) { return c.closeProcess(4); }, kCommandErrorCallerInvalid},
        {"addMonitorList,1,a.exe", [](IEscalationClient& c) { return c.addToMonitorList(1, "a.exe"); }, 0},
    };
    ServiceMachine machine(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        RecordingPipeServer server(adminServer(QString::fromLatin1(c.reply)));
        QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
        EXPECT_EQ(c.op(*client), c.error);
    }

    RecordingPipeServer server(adminServer(QStringLiteral("0\n0\n1a2b\n")));
    QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
    EXPECT_EQ(client->createYarroCore(), 0);
    qint64 value = -7;
    EXPECT_TRUE(client->getReturnInt64(2, value));
    EXPECT_EQ(value, 6699);
    value = -7;
    EXPECT_FALSE(client->getReturnInt64(5, value));
    EXPECT_EQ(value, -7);
    QString text;
    EXPECT_FALSE(client->getReturnString(3, text));
}

TEST(EscalationClient, ADisabledClientUsesNoPipeExceptToDeleteAFile)
{
    ServiceMachine machine(false);
    RecordingPipeServer server(adminServer(QStringLiteral("0\n0\nC:\\\\gone\n")));
    GlobalEnable off(false);
    QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
    client->enableEscalationService(true); // only logs while the global switch is off
    EXPECT_EQ(client->deleteDirectory("/tmp/x"), kCommandErrorNotElevatedUser);
    EXPECT_EQ(client->createYarroCore(), kCommandErrorNotElevatedUser);
    EXPECT_EQ(client->setFilePermissions(KnownFileMachine), kCommandErrorUnknown);
    const QString folder = QString::fromStdString(VelmarTest::makeTempDir()) + "/made/by/fallback";
    EXPECT_EQ(client->createDirectory(folder, QString()), 0);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(server.requests().isEmpty());

    QString result;
    EXPECT_EQ(client->deleteFile("C:\\gone", result), 0);
    EXPECT_EQ(server.requests().value(1), req("DeleteFile\nC:\\gone"));
    EXPECT_EQ(result, "C:\\\\gone");
}

TEST(EscalationClient, TheServiceIsFoundOnlyByItsExecutable)
{
    const std::pair<QString, QString> cases[] = {
        {"\"/opt/Velmar/VelmarClientService.exe\" -a b", "/opt/Velmar/VelmarClientService.exe"},
        {"/opt/velmar/velmarclientservice.EXE", "/opt/velmar/velmarclientservice.EXE"},
        {"\"/opt/Velmar/Other.exe\"", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        ServiceMachine machine(false);
        const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(oslayer::CreateServiceW(manager, kName.toStdU16String(), kName.toStdU16String(),
                                            oslayer::SERVICE_ALL_ACCESS, oslayer::SERVICE_WIN32_OWN_PROCESS,
                                            oslayer::SERVICE_DEMAND_START, oslayer::SERVICE_ERROR_NORMAL,
                                            c.first.toStdU16String(), u"LocalSystem"));
        QString path = QStringLiteral("untouched");
        EXPECT_EQ(IEscalationClient::isEscalationServiceInstalled(path), !c.second.isEmpty());
        EXPECT_EQ(path, c.second.isEmpty() ? QStringLiteral("untouched") : c.second);
    }
}

TEST(EscalationClient, AfterAStartAttemptAFailedPingWaitsOnceAndPingsAgain)
{
    ServiceMachine machine(false);
    EscalationClock::setManualForTest(true);
    QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
    // Not installed and service-only: the start fails at once, but counts as attempted.
    EXPECT_EQ(client->checkIsRunningElevatedAndUACOK(true), kCommandErrorNoResponse);
    EscalationClock::takeSleepsForTest();
    LogRecorder log;
    EXPECT_EQ(client->checkIsRunningElevatedAndUACOK(true), kCommandErrorNoResponse);
    EXPECT_EQ(EscalationClock::takeSleepsForTest(), QList<int> {2000});
    EXPECT_TRUE(logged(log.take(), Velmar::Services::LogWarning, "ping did not succeed, waiting once and trying again."));
    EscalationClock::setManualForTest(false);
}

TEST(EscalationClient, AnUnsignedServiceExecutableIsNotStartedElevated)
{
    ServiceMachine machine(false);
    QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
    LogRecorder log;
    EXPECT_EQ(client->checkIsRunningElevatedAndUACOK(false), kCommandErrorProcessExecutionFailure);
    EXPECT_TRUE(logged(log.take(), Velmar::Services::LogError, "Refusing to start an unverified service executable"));
}

// The elevation prompt is refused after the time the case gives it.
class RefusedPrompt : public EscalationClientWin {
public:
    explicit RefusedPrompt(int promptMs) : mPromptMs(promptMs) {}

protected:
    qint64 executeProcessInternal(const QString& executable, const QString& arguments, const QString& folder,
                                  const QString& environment) override
    {
        EscalationClock::advanceForTest(mPromptMs);
        return EscalationClientWin::executeProcessInternal(executable, arguments, folder, environment);
    }

private:
    int mPromptMs;
};

TEST(EscalationClient, ARefusedElevatedStartIsCancelledOrTimedOutByItsDuration)
{
    ServiceMachine machine(false);
    // The maker's signed service program, not installed as a service: the elevated road.
    const std::string program = VelmarTest::makeTempDir("signed") + "/VelmarClientService.exe";
    ASSERT_EQ(std::system(("cp '" SERVICE_DOUBLE "' '" + program + "'").c_str()), 0);
    const VelmarTest::Signer signer = VelmarTest::developmentSigner();
    ASSERT_TRUE(VelmarTest::signFile(program, signer));
    ASSERT_TRUE(VelmarTest::trustCertificate(machine.root().path(), signer.certificate));
    oslayer::SetElevationPromptRefusedForTest(true);
    EscalationClock::setManualForTest(true);
    const struct {
        int promptMs;
        int error;
        bool expired;
    } cases[] = {{5000, kCommandErrorUserCancelled, false}, {150000, kCommandErrorUACTimedOut, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.promptMs);
        RefusedPrompt client(c.promptMs);
        EXPECT_FALSE(client.startEscalationServiceApp(QString::fromStdString(program), false));
        EXPECT_EQ(client.getError(), c.error);
        EXPECT_EQ(client.getSystemError(), 1223);
        EXPECT_EQ(client.hasUACExpired(), c.expired);
    }
    EscalationClock::setManualForTest(false);
    oslayer::SetElevationPromptRefusedForTest(false);
}

// ---- callers that run as nobody ----

TEST(EscalationClient, DISABLED_CheckAsNobody)
{
    QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
    LogRecorder log;
    EXPECT_EQ(client->checkIsRunningElevatedAndUACOK(false), std::atoi(std::getenv("EXPECTED_ERROR")));
    if (std::getenv("EXPECT_DENIED")) {
        EXPECT_TRUE(logged(log.take(), Velmar::Services::LogEvent, "Denied access to escalation service pipe"));
        EXPECT_FALSE(IEscalationClient::sGlobalEnableEscalationService);
    }
}

TEST(EscalationClient, AnOrdinaryCallerStartsTheServiceWithItsProcessIdAsStartArgument)
{
    ServiceMachine machine;
    machine.registerDouble(kName, {}, kUsersMayStart);
    EXPECT_EQ(runCaseAsNobody("EscalationClient.DISABLED_CheckAsNobody", {"EXPECTED_ERROR=0"}), 0);
    const QStringList validated = machine.logLines("VALIDATE ");
    ASSERT_FALSE(validated.isEmpty());
    const std::string encoded =
        VelmarTest::runShell("printf -- '-callerProcessId:%d' " + validated.first().toStdString() + " | base64 -w0");
    EXPECT_EQ(machine.logLines("START_ARGS "), QStringList {QStringLiteral("[\"-args:%1\"]").arg(QString::fromStdString(encoded))});
}

TEST(EscalationClient, AForcedStartTimeOutFailsEvenWhenTheServiceStarted)
{
    for (const char* value : {"TRUE", "1"}) {
        SCOPED_TRACE(value);
        ServiceMachine machine;
        machine.registerDouble(kName, {}, kUsersMayStart);
        EXPECT_EQ(runCaseAsNobody("EscalationClient.DISABLED_CheckAsNobody",
                                  {"EXPECTED_ERROR=12", std::string("QATriggerStartServiceTimeout=") + value}),
                  0);
        EXPECT_NE(machine.servicePid(kName), 0u);
    }
}

// An account that holds as many connections as the service serves it at once: its next caller
// is told that the service is busy, and says so; the service program logs the refusal.
TEST(EscalationClient, DISABLED_BusyAsNobody)
{
    std::vector<int> held;
    for (int i = 0; i < 8; ++i)
        held.push_back(connectPipe());
    for (int fd : held)
        ASSERT_GE(fd, 0);
    QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
    LogRecorder log;
    EXPECT_EQ(client->checkIsRunningElevatedAndUACOK(false), kCommandErrorUACRequestAlreadyPending);
    const LogEntries entries = log.take();
    EXPECT_TRUE(logged(entries, Velmar::Services::LogError,
                       "Escalation service busy: it refused the connection, since this account holds as many "
                       "connections as it serves at once.  Result = 10 (kCommandErrorUACRequestAlreadyPending), "
                       "system error = 231"));
    EXPECT_TRUE(logged(entries, Velmar::Services::LogError,
                       "Connect to VelmarClientService - ping did not succeed, service returned error code: 10"));
    for (int fd : held)
        ::close(fd);
}

TEST(EscalationClient, ACallerOverItsAccountsConnectionsGetsTheBusyCode)
{
    ServiceMachine machine;
    machine.registerProgram(kName, QStringLiteral("\"%1\"").arg(QStringLiteral(SERVICE_PROGRAM)), kUsersMayStart);
    ASSERT_TRUE(StartVelmarService(kName, serviceStartArguments(QString(), static_cast<quint64>(::getpid())).trimmed(),
                                   15000, nullptr));
    EXPECT_EQ(runCaseAsNobody("EscalationClient.DISABLED_BusyAsNobody"), 0);
    // The service wrote its line before it answered.
    QFile log(QString::fromStdString(machine.root().at("C/ProgramData/Velmar/ServiceLogs/VelmarClientService_Log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("Connection of account %1 refused: it holds 8 connections already.  "
                                             "Answered busy: 10, system error 231.")
                                  .arg(VelmarTest::nobodyUid())));
}

TEST(EscalationClient, APipeThatDeniesTheCallerTurnsTheServiceOffForTheProcess)
{
    ServiceMachine machine;
    machine.root().setRestrictedAccessMode(true);
    machine.registerProgram(kName, QStringLiteral("\"%1\"").arg(QStringLiteral(SERVICE_PROGRAM)), kUsersMayStart);
    EXPECT_EQ(runCaseAsNobody("EscalationClient.DISABLED_CheckAsNobody", {"EXPECTED_ERROR=1", "EXPECT_DENIED=1"}), 0);
}

} // namespace
