// The exit code of a root program that a service started stays readable after the service is gone,
// as a Windows process's code does while a handle is open: the program records its own end.

#include "oslayer/ElevationResult.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Processes.h"
#include "oslayer/UserProcess.h"
#include "oslayer/Utf.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace oslayer;

namespace {

constexpr char kCodeVariable[] = "VELMAR_TEST_EXIT_CODE";
constexpr char kGateVariable[] = "VELMAR_TEST_GATE";
constexpr char kHowVariable[] = "VELMAR_TEST_EXIT_HOW";

} // namespace

// The started program: this test program run with only this case (held out of ordinary runs),
// which waits at the gate and ends with the code given, by a normal exit or by ExitProcess (no
// exit handlers).
TEST(OwnExitRecord, DISABLED_StartedProgram)
{
    const char* code = std::getenv(kCodeVariable);
    const char* gate = std::getenv(kGateVariable);
    const char* how = std::getenv(kHowVariable);
    if (!code || !gate || !how)
        GTEST_SKIP() << "run only as the program that the starter starts";
    ::close(::open(gate, O_RDONLY | O_CLOEXEC));
    if (std::string(how) == "ExitProcess")
        ExitProcess(static_cast<unsigned>(std::atoi(code)));
    std::exit(std::atoi(code));
}

TEST(OwnExitRecord, ReadableAfterTheStarterIsGone)
{
    ASSERT_EQ(::geteuid(), 0u) << "a service starts root programs";
    VelmarTest::ScopedMachineRoot root;
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    struct Case {
        const char* how;
        int code;
    };
    for (const Case& c : {Case {"exit", 7}, Case {"ExitProcess", 9}}) {
        SCOPED_TRACE(c.how);
        const std::string gate = root.at(std::string("gate-") + c.how);
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        int pidPipe[2];
        ASSERT_EQ(::pipe2(pidPipe, O_CLOEXEC), 0);
        // The starter starts the program as the service does, tells its pid and is killed: its
        // reaping thread goes with it, as the service's does when the program stops it.
        const pid_t starter = ::fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            const std::vector<std::u16string> block = {
                Utf8ToUtf16("VELMAR_MACHINE_ROOT=" + root.path()),
                Utf8ToUtf16(std::string(kCodeVariable) + "=" + std::to_string(c.code)),
                Utf8ToUtf16(std::string(kGateVariable) + "=" + gate), Utf8ToUtf16(std::string(kHowVariable) + "=" + c.how)};
            PROCESS_INFORMATION information {};
            STARTUPINFOW startup {};
            const std::string commandLine =
                std::string(self) + " --gtest_also_run_disabled_tests --gtest_filter=OwnExitRecord.DISABLED_StartedProgram";
            const bool started =
                CreateProcessAsUserW(UserToken {0}, Utf8ToUtf16(commandLine), 0, &block, u"/", startup, information);
            const pid_t pid = started ? static_cast<pid_t>(information.dwProcessId) : 0;
            (void)!::write(pidPipe[1], &pid, sizeof pid);
            ::raise(SIGKILL);
        }
        ::close(pidPipe[1]);
        pid_t pid = 0;
        ASSERT_EQ(::read(pidPipe[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
        ::close(pidPipe[0]);
        ASSERT_GT(pid, 0);
        const ProcessHandle process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
        ASSERT_TRUE(process.isValid());
        int status = 0;
        ASSERT_EQ(::waitpid(starter, &status, 0), starter);
        ASSERT_TRUE(WIFSIGNALED(status));
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(process, code));
        EXPECT_EQ(code, STILL_ACTIVE);
        // Let the program end (it waits for a writer at the gate), then read its code.
        const int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        ASSERT_TRUE(GetExitCodeProcess(process, code)) << GetLastError();
        EXPECT_EQ(code, static_cast<DWORD>(c.code));
        struct stat st {};
        ASSERT_EQ(::stat(root.at("objects/exits/" + std::to_string(pid)).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// A started program takes none of its starter's descriptors beyond the standard ones, also one
// that another thread of the starter holds without O_CLOEXEC at that moment.
TEST(StartedProgram, InheritsNoDescriptorOfItsStarter)
{
    ASSERT_EQ(::geteuid(), 0u) << "a service starts root programs";
    VelmarTest::ScopedMachineRoot root;
    const std::string gate = root.at("gate-descriptors");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 3);
    // The shell answers 0 when the descriptor is not there, once the gate has a writer.
    const std::string command = "/bin/sh -c \"test ! -e /proc/self/fd/" + std::to_string(open) +
                                "; r=$?; read x < " + gate + "; exit $r\"";
    const std::vector<std::u16string> block {u"PATH=/usr/bin:/bin"};
    STARTUPINFOW startup;
    PROCESS_INFORMATION information;
    const bool started = CreateProcessAsUserW(UserToken {0}, Utf8ToUtf16(command), 0, &block, u"/", startup, information);
    ::close(open);
    ASSERT_TRUE(started) << GetLastError();
    const ProcessHandle process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, false, information.dwProcessId);
    ASSERT_TRUE(process.isValid());
    const int writer = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
    ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeProcess(process, code)) << GetLastError();
    EXPECT_EQ(code, 0u) << "the descriptor went with the program";
}
