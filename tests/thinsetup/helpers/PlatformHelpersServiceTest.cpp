// The launchers through the privileged service: a signed probe with the setup's version section,
// run as an ordinary user, has the installed service start programs as root and gets their exit
// codes back.
#include "ClientServiceTestSupport.h"
#include "ServiceMachine.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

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
    EXPECT_EQ(readAll(mDir + "/args.txt"), QStringLiteral("/Elevated\nfirst\nwith space\n"));
}

} // namespace
