#include "ServiceMachine.h"

#include "oslayer/ServiceControl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using ClientServiceTest::ServiceMachine;

oslayer::SC_HANDLE openService(oslayer::DWORD access)
{
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
    return oslayer::OpenServiceW(manager, u"Velmar Client Service", access);
}

std::u16string callerArgument(pid_t pid)
{
    return (QStringLiteral("-args:")
            + QString::fromLatin1(QStringLiteral("-callerProcessId:%1").arg(pid).toUtf8().toBase64()))
        .toStdU16String();
}

class ServiceHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1); }

    ServiceMachine mMachine;
};

TEST_F(ServiceHost, StopControlEndsTheQtThreadBeforeStopped)
{
    const oslayer::SC_HANDLE service = openService(oslayer::SERVICE_START | oslayer::SERVICE_STOP);
    ASSERT_TRUE(oslayer::StartServiceW(service, {callerArgument(::getpid())}));
    ASSERT_TRUE(mMachine.waitForState(oslayer::SERVICE_RUNNING));
    const oslayer::SERVICE_STATUS_PROCESS running = mMachine.status();
    EXPECT_EQ(running.dwControlsAccepted, oslayer::SERVICE_ACCEPT_STOP);
    // Local System: root.
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(running.dwProcessId)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    // Registration is refused while it runs.
    EXPECT_EQ(mMachine.run({QStringLiteral("/install")}), 0);
    EXPECT_TRUE(mMachine.log(QStringLiteral("VelmarClientService_InstallTool_Log"))
                    .contains(QLatin1String("Cannot install or update config, Service is running.")));

    oslayer::SERVICE_STATUS pending;
    ASSERT_TRUE(oslayer::ControlService(service, oslayer::SERVICE_CONTROL_STOP, pending));
    EXPECT_EQ(pending.dwCurrentState, oslayer::SERVICE_STOP_PENDING);
    EXPECT_EQ(pending.dwCheckPoint, 4u);
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(running.dwProcessId), 10000));
    const oslayer::SERVICE_STATUS_PROCESS stopped = mMachine.status();
    EXPECT_EQ(stopped.dwCurrentState, oslayer::SERVICE_STOPPED);
    EXPECT_EQ(stopped.dwCheckPoint, 3u);
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);

    const QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully determined caller process ID: %1").arg(::getpid())));
    EXPECT_EQ(log.count(QLatin1String("Found escalation args")), 1);
    const int shutdown = log.indexOf(QLatin1String("Escalation service shutdown."));
    EXPECT_GE(shutdown, 0);
    EXPECT_GT(log.indexOf(QLatin1String("Service stopped")), shutdown);
    EXPECT_TRUE(log.contains(QLatin1String("Stop requested by OS.")));
    // The Qt thread ended and was joined: the stop did not wait out its 5 s for it, whatever the
    // process's end took on a loaded machine.
    EXPECT_FALSE(log.contains(QLatin1String("The Qt thread did not end in time")));
}

TEST_F(ServiceHost, WithoutACallerItStopsByItself)
{
    const oslayer::SC_HANDLE service = openService(oslayer::SERVICE_START);
    ASSERT_TRUE(oslayer::StartServiceW(service, {}));
    const oslayer::DWORD pid = mMachine.status().dwProcessId;
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(pid), 10000));
    const oslayer::SERVICE_STATUS_PROCESS stopped = mMachine.status();
    EXPECT_EQ(stopped.dwCurrentState, oslayer::SERVICE_STOPPED);
    EXPECT_EQ(stopped.dwCheckPoint, 3u);
    const QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QLatin1String("Failed to determine caller process ID.")));
    EXPECT_TRUE(log.contains(QLatin1String("Qt Thread event loop exited.")));
    EXPECT_GT(log.indexOf(QLatin1String("Service stopped")), log.indexOf(QLatin1String("Service Running")));
}

} // namespace
