// An install killed during one of the elevated copy's steps (every process of the run ends at once
// by SIGKILL), then the same command again: the rerun completes the install as a first run would.

#include "KillSupport.h"

#include <csignal>
#include <sys/syscall.h>

using namespace EndToEndTest;

namespace {

struct ElevatedStep {
    const char* name;
    const char* logText;        // the line of the elevated log at which the run is killed, or
    const char* blockedProgram; // the package's program during whose run it is killed
};

class KillElevatedStep : public KilledRun, public ::testing::WithParamInterface<ElevatedStep> {};

TEST_P(KillElevatedStep, RerunCompletesTheInstall)
{
    const ElevatedStep step = GetParam();
    if (step.blockedProgram)
        machine->blockProgram(step.blockedProgram);
    startRun();
    if (step.blockedProgram)
        ASSERT_TRUE(machine->waitForBlockedProgram(step.blockedProgram)) << logs(*machine);
    else
        ASSERT_TRUE(waitForLog(step.logText, true)) << logs(*machine);
    killRun();
    if (step.blockedProgram)
        machine->releaseProgram(step.blockedProgram);

    ASSERT_NO_FATAL_FAILURE(expectTheRerunCompletes());
    reportCost();
}

const ElevatedStep kElevatedSteps[] = {
    {"Copy", "Copied ", nullptr},
    {"Registration", nullptr, "VelmarLegacyCLI.exe"},
};

// Killed while the runtimes install, after the registration has recorded the client's path and
// version. The install is still marked unfinished, so the rerun installs again: the service is
// registered, the remaining runtimes installed and the autostart value written.
TEST_F(KilledRun, DuringDependenciesTheRerunCompletesTheInstall)
{
    machine->blockProgram("vcredist_x86_vs2015.exe");
    startRun();
    ASSERT_TRUE(machine->waitForBlockedProgram("vcredist_x86_vs2015.exe")) << logs(*machine);
    killRun();
    machine->releaseProgram("vcredist_x86_vs2015.exe");

    EXPECT_EQ(rerun(), 0) << logs(*machine);
    expectCompleteAfterRerun();
    EXPECT_TRUE(hasAutostart());
    reportCost();
}

// Only the elevated copy killed, during its registration, while the user's copy waits for it: the
// user's copy tells a copy that a signal ended from a refused elevation prompt (1223), ends with a
// failure that names the signal, and the same command then completes the install.
TEST_F(KilledRun, AKilledElevatedCopyIsReportedAsEndedByItsSignal)
{
    machine->blockProgram("VelmarLegacyCLI.exe");
    startRun();
    ASSERT_TRUE(machine->waitForBlockedProgram("VelmarLegacyCLI.exe")) << logs(*machine);
    const std::vector<pid_t> elevatedCopy = machine->setupProcesses(true);
    ASSERT_EQ(elevatedCopy.size(), 1u);
    ASSERT_EQ(::kill(elevatedCopy[0], SIGKILL), 0);
    machine->releaseProgram("VelmarLegacyCLI.exe");
    const int code = running.get();
    running = {};
    const std::string log = fileText(machine->userLogPath());
    EXPECT_NE(code, 0) << logs(*machine);
    EXPECT_NE(code, 5) << "reported as a refused prompt";
    EXPECT_NE(log.find("Elevated ThinSetup ended by signal 9 without a result"), std::string::npos) << log;
    // Neither a refused prompt's row nor its code (a bare "1223" may be part of a progress row's
    // "3.81223%" or of a thread id).
    EXPECT_EQ(log.find("User canceled UAC prompt"), std::string::npos) << log;
    EXPECT_EQ(log.find("code: 1223"), std::string::npos) << log;

    ASSERT_NO_FATAL_FAILURE(expectTheRerunCompletes());
}

INSTANTIATE_TEST_SUITE_P(Steps, KillElevatedStep, ::testing::ValuesIn(kElevatedSteps),
                         [](const ::testing::TestParamInfo<ElevatedStep>& info) { return std::string(info.param.name); });

// Killed once the elevated copy has ended and before the user's copy writes the autostart value:
// the user's copy is stopped while the elevated copy still runs (held by a runtime installer),
// the elevated copy ends, then everything is killed. The client is current, so the rerun has
// nothing to install and completes without elevating; the autostart value is written only after
// an elevation, so it stays absent.
TEST_F(KilledRun, AfterTheElevatedCopyTheRerunCompletesWithoutAutostart)
{
    machine->blockProgram("vcredist_x64_vs2015.exe");
    startRun();
    ASSERT_TRUE(machine->waitForBlockedProgram("vcredist_x64_vs2015.exe")) << logs(*machine);
    const std::vector<pid_t> userCopy = machine->setupProcesses(false);
    const std::vector<pid_t> elevatedCopy = machine->setupProcesses(true);
    ASSERT_EQ(userCopy.size(), 1u);
    ASSERT_EQ(elevatedCopy.size(), 1u);
    ASSERT_EQ(::kill(userCopy[0], SIGSTOP), 0);
    const int elevatedEnd = static_cast<int>(::syscall(SYS_pidfd_open, elevatedCopy[0], 0));
    ASSERT_GE(elevatedEnd, 0);
    machine->releaseProgram("vcredist_x64_vs2015.exe");
    pollfd wait = {elevatedEnd, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, kRunTimeoutMs), 1) << logs(*machine);
    ::close(elevatedEnd);
    ASSERT_NE(fileText(machine->elevatedLogPath()).find("Thin Setup Complete."), std::string::npos)
        << logs(*machine);
    killRun();
    ASSERT_FALSE(hasAutostart());

    EXPECT_EQ(rerun(), 0) << logs(*machine);
    expectCompleteAfterRerun();
    EXPECT_FALSE(hasAutostart());
    EXPECT_NE(fileText(machine->userLogPath()).find("Thin Setup Complete."), std::string::npos);
    ASSERT_TRUE(machine->clientRecorder().waitForRuns(1, kRunTimeoutMs));
    const std::vector<RecorderRun> runs = machine->clientRecorder().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].uid, machine->uid());
    EXPECT_EQ(runs[0].args.front(), "/noUpdate");
    reportCost();
}

} // namespace
