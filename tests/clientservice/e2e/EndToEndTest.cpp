#include "ClientServiceTestSupport.h"
#include "ServiceMachine.h"

#include "SigningFixtures.h"
#include "helpers/ChildProcess.h"

#include "oslayer/ServiceControl.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using ClientServiceTest::HeldProgram;
using ClientServiceTest::ServiceMachine;

QString readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
        mDir = VelmarTest::makeSharedTempDir();
        mEnvironment = {"VELMAR_MACHINE_ROOT=" + mMachine.root().path()};
    }

    ServiceMachine mMachine;
    std::string mDir;
    std::vector<std::string> mEnvironment;
};

TEST_F(EndToEnd, ASignedSetupIsServedAndItsProcessesEndWithIt)
{
    HeldProgram sleeper("/bin/sleep", {"1000"});
    const std::string output = mDir + "/signed.out";
    HeldProgram caller(SETUP_CALLER, {"client", "C:\\ProgramData\\Velmar\\E2E", std::to_string(sleeper.pid())},
                       mEnvironment, true, output);
    ASSERT_TRUE(caller.endedWithin(120000));
    const int status = caller.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAll(output), QStringLiteral("ELEVATED 0\nCREATE 0 0\nMONITOR 0\n"));

    // Made by the service, as root.
    struct stat st {};
    ASSERT_EQ(::stat(mMachine.root().at("C/ProgramData/Velmar/E2E").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);

    // The setup has ended: the service ends the listed process and stops.
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;
    ASSERT_NE(servicePid, 0u);
    ASSERT_TRUE(sleeper.endedWithin(20000));
    const int slept = sleeper.end();
    EXPECT_TRUE(WIFSIGNALED(slept) && WTERMSIG(slept) == SIGKILL);
    ASSERT_TRUE(mMachine.waitForState(oslayer::SERVICE_STOPPED));
    const oslayer::SERVICE_STATUS_PROCESS stopped = mMachine.status();
    EXPECT_EQ(stopped.dwCheckPoint, 3u);
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);

    // Its log is complete once the process has ended.
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
    const QString log = mMachine.log();
    EXPECT_EQ(log.count(QLatin1String("Found escalation args")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully determined caller process ID: %1").arg(caller.pid())));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully validated caller PID: %1").arg(caller.pid())));
    EXPECT_TRUE(log.contains(QLatin1String("Velmar exited.  Shutting down.")));
    EXPECT_TRUE(log.contains(QLatin1String("Velmar Client Service: Running as service.")));
}

TEST_F(EndToEnd, AnUnsignedSetupGetsOneRefusalAndTheServiceStops)
{
    const std::string unsignedSetup = mDir + "/VelmarThinSetupInternal.exe";
    ASSERT_TRUE(VelmarTest::splitSignedFile(SETUP_CALLER, unsignedSetup, mDir + "/signature.der"));
    ::chmod(unsignedSetup.c_str(), 0755);
    const std::string output = mDir + "/unsigned.out";
    HeldProgram caller(unsignedSetup, {"raw", "C:\\ProgramData\\Velmar\\E2E"}, mEnvironment, true, output);

    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, u"Velmar Client Service", oslayer::SERVICE_START);
    const QString argument = QStringLiteral("-args:")
                             + QString::fromLatin1(QStringLiteral("-callerProcessId:%1").arg(caller.pid()).toUtf8().toBase64());
    ASSERT_TRUE(oslayer::StartServiceW(service, {argument.toStdU16String()}));
    ASSERT_TRUE(mMachine.waitForState(oslayer::SERVICE_RUNNING));
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;

    caller.sendLine();
    ASSERT_TRUE(caller.endedWithin(60000));
    EXPECT_EQ(readAll(output), QStringLiteral("4\n0x0000000\n"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mMachine.root().at("C/ProgramData/Velmar/E2E"))));
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
    EXPECT_EQ(mMachine.status().dwCurrentState, oslayer::SERVICE_STOPPED);
    const QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QLatin1String("Failed to verify embedded signature or cert for process path: ")));
    EXPECT_TRUE(log.contains(
        QLatin1String("Command received from invalid caller, shutting down for safety.  ValidateCaller Result = 4")));
}

} // namespace
