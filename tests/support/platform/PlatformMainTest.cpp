// The platform as one command (velmar_local_platform, which the README's main command runs), ended
// by a signal in the middle of its run: it ends the run and leaves no sudo rule and no display
// access behind, then ends by that signal.

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/AtomicFile.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The program started with its output on a pipe.
struct Started {
    pid_t pid = -1;
    int output = -1;
};

Started start(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        std::vector<std::string> argv = {PLATFORM_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(&a[0]);
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {child, pipeFds[0]};
}

// Reads the output until a line starts with `prefix`; false at its end or after `timeoutMs`.
bool readUntilLine(int fd, const std::string& prefix, std::string& output, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (size_t line = 0; line < output.size(); line = output.find('\n', line) + 1) {
            if (output.compare(line, prefix.size(), prefix) == 0 && output.find('\n', line) != std::string::npos)
                return true;
            if (output.find('\n', line) == std::string::npos)
                break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        output.append(buffer, static_cast<size_t>(got));
    }
}

// Every process id in /proc.
std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == 0)
            found.push_back(static_cast<pid_t>(pid));
    }
    if (proc)
        ::closedir(proc);
    return found;
}

// Whether `pid` lives (is there and has not ended), with its parent.
bool liveProcess(pid_t pid, pid_t* parent = nullptr)
{
    std::string state;
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::getline(status, state);
    const size_t close = state.rfind(')');
    char kind = 0;
    long parentId = 0;
    if (close == std::string::npos || std::sscanf(state.c_str() + close + 1, " %c %ld", &kind, &parentId) != 2 ||
        kind == 'Z')
        return false;
    if (parent)
        *parent = static_cast<pid_t>(parentId);
    return true;
}

// The live processes whose environment names `root` as their machine root.
std::vector<pid_t> processesOf(const std::string& root)
{
    std::vector<pid_t> found;
    const std::string mark = "VELMAR_MACHINE_ROOT=" + root + '\0';
    for (const pid_t pid : allProcesses()) {
        std::string text;
        oslayer::ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", text);
        if (text.find(mark) != std::string::npos && liveProcess(pid))
            found.push_back(pid);
    }
    return found;
}

// This test's live descendants, once the ended ones are reaped: with this process as the
// subreaper, every process the platform started and left behind is one of them, even one that
// had not yet become a process of the run (whose environment does not name the root yet).
std::vector<pid_t> liveDescendants()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> found;
    std::vector<pid_t> parents = {::getpid()};
    while (!parents.empty()) {
        std::vector<pid_t> next;
        for (const pid_t pid : allProcesses()) {
            pid_t parent = 0;
            if (liveProcess(pid, &parent) && std::find(parents.begin(), parents.end(), parent) != parents.end())
                next.push_back(pid);
        }
        found.insert(found.end(), next.begin(), next.end());
        parents = std::move(next);
    }
    return found;
}

std::string displayAccess()
{
    return VelmarTest::runShell("xhost 2>&1");
}

TEST(LocalPlatformMain, AnEndingSignalEndsTheRunAndLeavesNoSudoRuleNorDisplayAccess)
{
    struct Case {
        const char* name;
        int signal;
        bool interactive;
    };
    const Case cases[] = {
        {"SIGTERM, silent", SIGTERM, false},
        {"SIGINT (Ctrl-C), interactive", SIGINT, true},
    };
    // What the platform leaves behind becomes this process's child.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "the interactive case needs an X server: run under xvfb-run as the test command does";
    ASSERT_EQ(displayAccess().find("SI:localuser:nobody"), std::string::npos) << "nobody may use the display already";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = VelmarTest::makeSharedTempDir();
        std::vector<std::string> arguments;
        if (c.interactive)
            arguments.push_back("--interactive");
        arguments.push_back(folder);
        if (!c.interactive)
            arguments.push_back("/Silent");
        const Started platform = start(arguments);
        ASSERT_GT(platform.pid, 0);
        // Printed once the rule and the display access are in place, as the setup starts.
        std::string output;
        const bool running = readUntilLine(platform.output, "Running as ", output, 120000);
        const std::string rule = "/etc/sudoers.d/velmar-platform-" + std::to_string(platform.pid);
        struct stat st {};
        EXPECT_TRUE(running) << output;
        EXPECT_EQ(::stat(rule.c_str(), &st), 0) << output;
        if (c.interactive)
            EXPECT_NE(displayAccess().find("SI:localuser:nobody"), std::string::npos);

        ASSERT_EQ(::kill(platform.pid, c.signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(platform.pid, &status, 0), platform.pid);
        ::close(platform.output);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_NE(::stat(rule.c_str(), &st), 0) << "the sudo rule is left behind";
        EXPECT_EQ(displayAccess().find("SI:localuser:nobody"), std::string::npos);
        EXPECT_EQ(processesOf(folder + "/root"), std::vector<pid_t>()) << "processes of the run are left";
        EXPECT_EQ(liveDescendants(), std::vector<pid_t>()) << "processes of the run are left";
        QDir(QString::fromStdString(folder)).removeRecursively();
    }
}

} // namespace
