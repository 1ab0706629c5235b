// The setup end to end, an update: version A installed as a fresh silent install leaves it, then the
// platform offers version B and the user runs the setup again, silently, with no sudo rule. The
// setup stages B and hands off to B's setup, which elevates through the installed client service
// (started through the service manager), since nothing else may elevate it.

#include "EndToEndSupport.h"

#include "helpers/PrivateLoopback.h"

#include <QCoreApplication>

#include <cstdio>

using namespace EndToEndTest;

namespace {

int countOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

TEST_F(EndToEnd, UpdateWithoutSudoHandsOffAndElevatesThroughTheInstalledService)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    ASSERT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << logs(*machine);
    machine->removeSudo();
    ASSERT_EQ(machine->clientRecorder().runs().size(), 1u);
    const std::string userLogA = fileText(machine->userLogPath());
    const std::string elevatedLogA = fileText(machine->elevatedLogPath());

    VelmarTest::PackageOptions b;
    b.version = VelmarTest::nextVersion(VelmarTest::builtSetupVersion());
    usePackage(b);
    VelmarTest::SetupRun run(*machine, {QStringLiteral("/Silent")});
    ASSERT_TRUE(run.started());
    const int code = run.wait(FreshMachine::kHandOffRunTimeoutMs);
    const std::string userLog = fileText(machine->userLogPath());
    const std::string elevatedLog = fileText(machine->elevatedLogPath());
    ASSERT_EQ(code, 0) << logs(*machine);
    // The first copy and the staged copy it handed off to, each ended well, as did all they started.
    // A copy started from an open descriptor of its image is named after that descriptor.
    int setups = 0;
    std::string names;
    for (const VelmarTest::SetupRun::Ended& process : run.ended()) {
        EXPECT_EQ(process.code, 0) << process.name << " " << process.pid;
        names += process.name + " ";
        setups += process.name == "VelmarThinSetup" ||
                  (!process.name.empty() && process.name.find_first_not_of("0123456789") == std::string::npos);
    }
    EXPECT_EQ(setups, 2) << names;
    expectInstalled();

    // The hand-off to B's staged setup, which the installed service elevated: there was no sudo
    // rule to use, and the elevated copy is root's own copy of the staged one (the staged folder is
    // not root's alone, so root never runs or loads anything from it).
    const std::string staged = "/SelfUpdate/Staged/VelmarThinSetupInternal.exe";
    EXPECT_EQ(countOf(userLog, "Must handoff."), countOf(userLogA, "Must handoff.") + 1) << userLog;
    EXPECT_EQ(countOf(userLog, "ThinSetup handoff complete."), countOf(userLogA, "ThinSetup handoff complete.") + 1);
    EXPECT_EQ(countOf(userLog, "Attempting to elevate using the service."), 1) << userLog;
    EXPECT_EQ(countOf(userLog, "Service used: true"), 1) << userLog;
    EXPECT_EQ(countOf(elevatedLogA, staged), 0);
    // The log masks account names in paths, root's too: the machine root's folder may read XXXX.
    EXPECT_EQ(countOf(elevatedLog, "/C/ProgramData/Velmar" + staged + " Version: "), 0) << elevatedLog;
    EXPECT_GT(countOf(elevatedLog, "/system/ElevatedStarts/"), 0) << elevatedLog;

    // The client started again, as the user, told that this was an update.
    const std::vector<RecorderRun> runs = machine->clientRecorder().runs();
    ASSERT_EQ(runs.size(), 2u) << logs(*machine);
    EXPECT_EQ(runs[1].uid, machine->uid());
    EXPECT_EQ(runs[1].euid, machine->uid());
    ASSERT_FALSE(runs[1].args.empty());
    EXPECT_EQ(runs[1].args.front(), "/noUpdate");
    for (const std::string& argument : runs[1].args)
        EXPECT_EQ(argument.rfind("/Installed", 0), std::string::npos) << argument;

    // One more query and one more package download for B.
    EXPECT_EQ(platform.requests(Route::Query).size(), 2);
    EXPECT_EQ(platform.requests(Route::Package).size(), 2);
}

} // namespace

int main(int argc, char** argv)
{
    // The setup serves and reaches fixed ports on 127.0.0.1: on a loopback of the test's own they
    // meet no other test's.
    if (!VelmarTest::enterPrivateLoopback())
        std::fprintf(stderr, "note: no private loopback; using the machine's\n");
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
