// The launchers and the elevated delete through the privileged service: a signed probe with the
// setup's version section, run as an ordinary user, has the installed service start programs as
// root and gets their exit codes back, or delete a file the user may not delete.
#include "ClientServiceTestSupport.h"
#include "ServiceMachine.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/ServiceControl.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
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

class HelpersThroughService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
        mDir = VelmarTest::makeSharedTempDir();
        mProbe = ClientServiceTest::copyProgram(HELPERS_PROBE, mDir + "/VelmarThinSetupInternal.exe");
        mEnvironment = {"VELMAR_MACHINE_ROOT=" + mMachine.root().path()};
    }

    // Runs the probe as nobody with `arguments`; its standard output.
    QString runProbe(const std::vector<std::string>& arguments)
    {
        const std::string output = mDir + "/probe.out";
        HeldProgram probe(mProbe, arguments, mEnvironment, true, output);
        EXPECT_TRUE(probe.endedWithin(120000));
        const int status = probe.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return readAll(output);
    }

    ServiceMachine mMachine;
    std::string mDir;
    std::string mProbe;
    std::vector<std::string> mEnvironment;
};

TEST_F(HelpersThroughService, AnExitCodeOfMinusOneComesBackAs255)
{
    // Every exit code here is one byte; the elevated copy's case below brings back a 3.
    EXPECT_EQ(runProbe({"service-launch", "-1"}), QStringLiteral("result 0 0 255\n"));
}

TEST_F(HelpersThroughService, TheElevatedCopyGetsElevatedFirstAndTelemetryHearsOfIt)
{
    const QString output = runProbe({"service-elevate"});
    EXPECT_TRUE(output.contains(QStringLiteral("event INST/THIN/EREQ"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("result 0 0 3"))) << output.toStdString();
    EXPECT_EQ(readAll(mMachine.root().path() + "/args.txt"),
              QStringLiteral("/Elevated\n/InstallPath:C:\\Program Files (x86)\\Velmar\n/locale:en_US\n"));
}

TEST_F(HelpersThroughService, AFileTheUserMayNotDeleteIsDeletedByTheRunningService)
{
    // Root's file in the shared self-update folder: the user's own attempts fail (the delete lock is
    // retried for its full 10 s), then the service that runs for the probe deletes it, as it does
    // for every account there.
    const std::string folder = mMachine.root().at("C/ProgramData/Velmar/SelfUpdate");
    ASSERT_TRUE(oslayer::CreateDirectories(folder, 0755));
    const std::string file = folder + "/Stale.zip";
    std::ofstream(file) << "stale";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    const std::string output = mDir + "/delete.out";
    HeldProgram probe(mProbe, {"delete", file}, mEnvironment, true, output);
    // The service serves the process that it was started for.
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, u"Velmar Client Service", oslayer::SERVICE_START);
    const QString argument = QStringLiteral("-args:")
                             + QString::fromLatin1(QStringLiteral("-callerProcessId:%1").arg(probe.pid()).toUtf8().toBase64());
    ASSERT_TRUE(oslayer::StartServiceW(service, {argument.toStdU16String()}));
    ASSERT_TRUE(mMachine.waitForState(oslayer::SERVICE_RUNNING));

    probe.sendLine();
    ASSERT_TRUE(probe.endedWithin(120000));
    const int status = probe.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readAll(output), QStringLiteral("result 0 0\n"));
    struct stat st {};
    EXPECT_NE(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(mMachine.log().contains(QLatin1String("DeleteFile"))) << mMachine.log().toStdString();
}

} // namespace
