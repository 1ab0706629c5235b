// The client's start under a compatibility layer through the installed privileged service: the
// setup (a signed probe in its place, run as an ordinary user) has the service start the client in
// the user's session, with the restart switch and without /noUpdate, and starts nothing itself.
#include "ClientServiceTestSupport.h"
#include "RecorderFixture.h"
#include "ServiceMachine.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using ClientServiceTest::HeldProgram;
using ClientServiceTest::ServiceMachine;

TEST(ClientLaunchThroughService, UnderACompatibilityLayerTheServiceStartsTheClient)
{
    ServiceMachine machine;
    ASSERT_EQ(machine.run({QStringLiteral("/install")}), 1);
    const std::string dir = VelmarTest::makeSharedTempDir();
    const std::string probe = ClientServiceTest::copyProgram(LAUNCH_PROBE, dir + "/VelmarThinSetupInternal.exe");
    const std::string folder = dir + "/Velmar";
    // The client's folder is root's alone; the client, run as the user, records its runs beside
    // itself in a file that the user may append to.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const VelmarTest::RecorderCopy client = VelmarTest::RecorderCopy::place(folder + "/Velmar.exe");
    std::ofstream(folder + "/Velmar.exe.record").flush();
    ASSERT_EQ(::chmod((folder + "/Velmar.exe.record").c_str(), 0666), 0);

    const std::string output = dir + "/probe.out";
    HeldProgram setup(probe, {folder}, {"VELMAR_MACHINE_ROOT=" + machine.root().path()}, true, output);
    ASSERT_TRUE(setup.endedWithin(120000));
    const int status = setup.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    QFile result(QString::fromStdString(output));
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), "result 0 0\n");

    ASSERT_TRUE(client.waitForRuns(1));
    const std::vector<VelmarTest::RecorderRun> runs = client.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string> {"/CompatModeRestart"});
    EXPECT_EQ(runs[0].uid, VelmarTest::nobodyUid());
    EXPECT_EQ(runs[0].cwd, folder);
    // The one run is the service's: it took the command and started the client.
    const QString log = machine.log();
    EXPECT_TRUE(log.contains(QLatin1String("ExecuteNonElevatedInteractiveProcess"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("CreateProcessAsUserW failed"))) << log.toStdString();
}

} // namespace
