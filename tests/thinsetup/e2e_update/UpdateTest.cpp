// The setup end to end, an update: version A installed as a fresh silent install leaves it, then the
// platform offers version B and the user runs the setup again, silently, with no sudo rule. The
// setup stages B and hands off to B's setup, which elevates through the installed client service
// (started through the service manager), since nothing else may elevate it.

#include "EndToEndSupport.h"

#include "helpers/CaseRunner.h"
#include "helpers/PrivateLoopback.h"

#include <QCoreApplication>

#include <cstdio>
#include <set>
#include <sys/stat.h>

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
    // The first copy ended well, as did all it and the staged copy it handed off to started. A
    // silent first copy waits for the staged copy, its child, and reaps it itself (its code 0 is the
    // first copy's), so only the first copy ends below the run's reaper. A copy started from an
    // open descriptor of its image is named after that descriptor, as is the client.
    std::set<long> clients;
    for (const RecorderRun& client : machine->clientRecorder().runs())
        clients.insert(static_cast<long>(client.pid));
    int setups = 0;
    std::string names;
    for (const VelmarTest::SetupRun::Ended& process : run.ended()) {
        EXPECT_EQ(process.code, 0) << process.name << " " << process.pid;
        names += process.name + " ";
        setups += !clients.count(static_cast<long>(process.pid)) &&
                  (process.name == "VelmarThinSetup" ||
                   (!process.name.empty() && process.name.find_first_not_of("0123456789") == std::string::npos));
    }
    EXPECT_EQ(setups, 1) << names;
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

// The copy handed off to fails: the installed service, its only road to elevation, cannot be
// started (its program lost its execute bits), so it ends with a failure. The command the user
// ran waits for it and ends with that code, where it used to end with 0 at the hand-off. Once the
// service can start again, the same command completes the update.
TEST_F(EndToEnd, AFailedHandedOffCopyFailsTheCommandAndTheRerunCompletes)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    ASSERT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << logs(*machine);
    machine->removeSudo();

    VelmarTest::PackageOptions b;
    b.version = VelmarTest::nextVersion(VelmarTest::builtSetupVersion());
    usePackage(b);
    const std::string service = machine->installFolder() + "/VelmarClientService.exe";
    ASSERT_EQ(::chmod(service.c_str(), 0644), 0);
    VelmarTest::SetupRun run(*machine, {QStringLiteral("/Silent")});
    ASSERT_TRUE(run.started());
    const int code = run.wait(FreshMachine::kHandOffRunTimeoutMs);

    // The handed-off copy could not elevate and took the road of a silent autostart that cannot
    // elevate: it ended as cancelled (24). The first copy, its parent, waited for it and ended with
    // its code.
    EXPECT_EQ(code, 24) << logs(*machine);
    const std::string log = fileText(machine->userLogPath());
    EXPECT_NE(log.find("this run ends with the exit code of the setup it handed off to"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to launch elevated ThinSetup"), std::string::npos) << log;

    ASSERT_EQ(::chmod(service.c_str(), 0755), 0);
    EXPECT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << logs(*machine);
    expectInstalled();
}

// The platform withdraws the installed release and offers an older one. The installed service
// elevates the copy for the user, who names the release to install: root installs an older one
// than the installed client only as the one that it learns from the update service itself. With
// the update service answering the user's query but not root's, root refuses, says why and leaves
// the installed client as it was; once it answers root too, the same command installs the older
// release.
TEST_F(EndToEnd, AnOlderReleaseIsInstalledForTheUserOnlyAsTheOneTheUpdateServiceOffersRoot)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    ASSERT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << logs(*machine);
    machine->removeSudo();
    const std::string installed = VelmarTest::builtSetupVersion().toStdString();

    QStringList parts = VelmarTest::builtSetupVersion().split(QLatin1Char('.'));
    parts.last() = QString::number(parts.last().toInt() - 1);
    VelmarTest::PackageOptions older;
    older.version = parts.join(QLatin1Char('.'));
    usePackage(older);
    // The user's query is answered; every later one (root's) is held until root gives up on it.
    const int queries = platform.requests(Route::Query).size();
    const int requests = platform.requests().size();
    platform.script(Route::Query, LocalPlatform::Fault::Stall);
    {
        VelmarTest::SetupRun run(*machine, {QStringLiteral("/Silent")});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(platform.waitForRequests(requests + 1, FreshMachine::kRunTimeoutMs)) << logs(*machine);
        ASSERT_EQ(platform.requests(Route::Query).size(), queries + 1);
        platform.releaseStalled();
        EXPECT_NE(run.wait(FreshMachine::kHandOffRunTimeoutMs), 0) << logs(*machine);
    }
    platform.releaseStalled();
    platform.script(Route::Query, LocalPlatform::Fault::None);
    // Root asked for itself (and tried again, as any query does).
    EXPECT_GT(platform.requests(Route::Query).size(), queries + 1) << logs(*machine);
    const std::string refused = fileText(machine->elevatedLogPath());
    EXPECT_NE(refused.find("The package's version " + older.version.toStdString()
                           + " is older than the installed client's version " + installed
                           + ", and the update service could not be asked which version is current"),
              std::string::npos)
        << refused;
    const std::string machineHive = fileText(machine->at("registry/HKLM.reg"));
    EXPECT_NE(machineHive.find("\"ClientVersion\"=\"" + installed + "\""), std::string::npos) << machineHive;
    EXPECT_NE(fileText(machine->installFolder() + "/VelmarPackageFiles.sha256").find("version " + installed + "\n"),
              std::string::npos);

    ASSERT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << logs(*machine);
    expectInstalled();
    const std::string elevatedLog = fileText(machine->elevatedLogPath());
    EXPECT_NE(elevatedLog.find("Installing version " + older.version.toStdString()
                               + ", older than the installed client's version " + installed
                               + ": the update service offers it."),
              std::string::npos)
        << elevatedLog;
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
    return VelmarTest::runAllTests();
}
