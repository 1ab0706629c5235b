#include "helpers/CaseRunner.h"

#include "helpers/TestEnvironment.h"
#include "oslayer/ToolhelpSnapshot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <utility>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The process's singleton registry is published under a name made from the process id. Declared
// weak: only programs that carry the registry have it, and only they need it renamed.
namespace Yarro::StdC::SingletonRegistry {
void FormatName(char* buffer, std::uint32_t processId) __attribute__((weak));
}

namespace VelmarTest {

namespace {

// The selected cases ("Suite.Name"), as gtest's own filter, disabled-test and shard flags choose
// them. gtest decides that while it runs, so it runs with --gtest_list_tests, its list unprinted.
std::vector<std::string> selectedCases()
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, STDOUT_FILENO);
    GTEST_FLAG_SET(list_tests, true);
    (void)RUN_ALL_TESTS();
    GTEST_FLAG_SET(list_tests, false);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(devNull);

    std::vector<std::string> cases;
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
        const auto* suite = unit->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const auto* info = suite->GetTestInfo(t);
            if (info->should_run())
                cases.push_back(std::string(info->test_suite_name()) + "." + info->name());
        }
    }
    return cases;
}

bool singleThreaded()
{
    return processThreads() == 1;
}

// Waits up to `seconds` for the child; false when it is still running then.
bool waitForChild(pid_t pid, int seconds, int* status)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ready {pidfd, POLLIN, 0};
        int polled;
        do
            polled = poll(&ready, 1, seconds * 1000);
        while (polled < 0 && errno == EINTR);
        close(pidfd);
        if (polled == 0)
            return false;
    }
    while (waitpid(pid, status, 0) < 0)
        if (errno != EINTR)
            return true;
    return true;
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// A forked child keeps its parent's process-wide objects, published under the parent's id: they
// move to the child's own, where a process started for the case would have them.
void takeOverProcessNames(pid_t parent)
{
    namespace Registry = Yarro::StdC::SingletonRegistry;
    if (!Registry::FormatName)
        return;
    char from[64] = {};
    char to[64] = {};
    Registry::FormatName(from, static_cast<std::uint32_t>(parent));
    Registry::FormatName(to, static_cast<std::uint32_t>(getpid()));
    if (const char* value = std::getenv(from)) {
        setenv(to, value, 1);
        unsetenv(from);
    }
}

} // namespace

int runEachCaseInItsOwnProcess(int argc, char** argv)
{
    const char* mode = std::getenv("VELMAR_CASE_PROCESSES");
    if (!mode || std::strcmp(mode, "1") != 0 || GTEST_FLAG_GET(list_tests)
        || !GTEST_FLAG_GET(internal_run_death_test).empty())
        return -1;
    const std::vector<std::string> cases = selectedCases();
    if (cases.size() <= 1)
        return -1;
    const char* limit = std::getenv("VELMAR_CASE_TIMEOUT");
    const int timeout = limit && std::atoi(limit) > 0 ? std::atoi(limit) : 120;

    std::vector<std::string> failures;
    for (const std::string& name : cases) {
        std::fflush(nullptr);
        pid_t pid = -1;
        if (singleThreaded()) {
            const pid_t parent = getpid();
            pid = fork();
            if (pid == 0) {
                takeOverProcessNames(parent);
                // The child: its own folders, then the one case, as gtest's main would run it.
                unsetenv("GTEST_TOTAL_SHARDS");
                unsetenv("GTEST_SHARD_INDEX");
                GTEST_FLAG_SET(filter, name);
                enterForkedTestProcess();
                return -1;
            }
        } else {
            // A static initialiser started a thread, which a fork would not carry: start the
            // program afresh for the case instead.
            std::vector<std::string> words {"/proc/self/exe", "--gtest_filter=" + name};
            if (GTEST_FLAG_GET(also_run_disabled_tests))
                words.push_back("--gtest_also_run_disabled_tests");
            for (int i = 1; i < argc; ++i)
                words.push_back(argv[i]);
            std::vector<char*> args;
            for (std::string& word : words)
                args.push_back(word.data());
            args.push_back(nullptr);
            setenv("VELMAR_CASE_PROCESSES", "0", 1);
            if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
                pid = -1;
            setenv("VELMAR_CASE_PROCESSES", "1", 1);
        }
        if (pid < 0) {
            std::fprintf(stderr, "cannot start a process for %s: %s\n", name.c_str(), std::strerror(errno));
            failures.push_back(name + " (not started)");
            continue;
        }
        int status = 0;
        if (!waitForChild(pid, timeout, &status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::printf("[  TIMEOUT ] %s (killed after %d s)\n", name.c_str(), timeout);
            failures.push_back(name + " (timed out after " + std::to_string(timeout) + " s)");
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failures.push_back(name + " (" + describe(status) + ")");
        }
    }
    std::printf("[ CASES    ] %zu cases, each in its own process: %zu passed, %zu failed\n", cases.size(),
                cases.size() - failures.size(), failures.size());
    for (const std::string& failure : failures)
        std::printf("[  FAILED  ] %s\n", failure.c_str());
    std::fflush(stdout);
    return failures.empty() ? 0 : 1;
}

namespace {

bool suiteFailed(const ::testing::TestSuite* suite)
{
    return suite && suite->ad_hoc_test_result().Failed();
}

// gtest's printer, except for the rows of a suite whose set-up or tear-down failed.
class SuiteFailureShowsAsFailure : public ::testing::TestEventListener {
public:
    explicit SuiteFailureShowsAsFailure(::testing::TestEventListener* printer) : m_printer(printer) {}

    void OnTestProgramStart(const ::testing::UnitTest& unit) override { m_printer->OnTestProgramStart(unit); }
    void OnTestIterationStart(const ::testing::UnitTest& unit, int i) override { m_printer->OnTestIterationStart(unit, i); }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unit) override { m_printer->OnEnvironmentsSetUpStart(unit); }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override { m_printer->OnEnvironmentsSetUpEnd(unit); }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override { m_printer->OnTestSuiteStart(suite); }
    void OnTestStart(const ::testing::TestInfo& info) override { m_printer->OnTestStart(info); }
    void OnTestDisabled(const ::testing::TestInfo& info) override { m_printer->OnTestDisabled(info); }
    void OnTestPartResult(const ::testing::TestPartResult& result) override { m_printer->OnTestPartResult(result); }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { m_printer->OnTestSuiteEnd(suite); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    // gtest calls both forms; its printer answers one of them.
    void OnTestCaseStart(const ::testing::TestCase& suite) override { m_printer->OnTestCaseStart(suite); }
    void OnTestCaseEnd(const ::testing::TestCase& suite) override { m_printer->OnTestCaseEnd(suite); }
#endif
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit) override { m_printer->OnEnvironmentsTearDownStart(unit); }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unit) override { m_printer->OnEnvironmentsTearDownEnd(unit); }
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override { m_printer->OnTestProgramEnd(unit); }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (info.result()->Skipped() && suiteFailed(::testing::UnitTest::GetInstance()->current_test_suite())) {
            std::printf("[  NOT RUN ] %s.%s (its suite's set-up failed)\n", info.test_suite_name(), info.name());
            std::fflush(stdout);
            return;
        }
        m_printer->OnTestEnd(info);
    }

    void OnTestIterationEnd(const ::testing::UnitTest& unit, int i) override
    {
        std::vector<std::string> failed;
        for (int k = 0; k < unit.total_test_suite_count(); ++k)
            if (suiteFailed(unit.GetTestSuite(k)))
                failed.push_back(unit.GetTestSuite(k)->name());
        if (failed.empty()) {
            m_printer->OnTestIterationEnd(unit, i);
            return;
        }
        for (const std::string& name : failed)
            std::printf("[  FAILED  ] the set-up or tear-down of %s\n", name.c_str());
        std::printf("[  FAILED  ] %d of %d cases passed\n", unit.successful_test_count(), unit.test_to_run_count());
        std::fflush(stdout);
    }

private:
    std::unique_ptr<::testing::TestEventListener> m_printer;
};

// Every process that descends from this one, children before their own children.
std::vector<pid_t> descendants()
{
    std::vector<oslayer::PROCESSENTRY32W> processes;
    oslayer::ToolhelpSnapshot snapshot = oslayer::CreateToolhelp32Snapshot(oslayer::TH32CS_SNAPPROCESS, 0);
    oslayer::PROCESSENTRY32W entry;
    for (bool more = oslayer::Process32FirstW(snapshot, entry); more; more = oslayer::Process32NextW(snapshot, entry))
        processes.push_back(entry);
    std::vector<pid_t> found {getpid()};
    for (size_t i = 0; i < found.size(); ++i)
        for (const oslayer::PROCESSENTRY32W& process : processes)
            if (static_cast<pid_t>(process.th32ParentProcessID) == found[i])
                found.push_back(static_cast<pid_t>(process.th32ProcessID));
    found.erase(found.begin());
    return found;
}

// Bounds each case of a program that runs its cases in one process, as ctest bounds a test of a
// case of its own: when a case (or a suite's set-up or tear-down, or what lies between them)
// runs longer than the limit, the case is named, the processes the program started are killed
// (they may hold ctest's output pipe), and the program ends as failed. The program's own limit
// under ctest then only guards the whole run, however many cases it has and however busy the
// machine is.
class CaseLimit : public ::testing::EmptyTestEventListener {
public:
    // The watch outlives the listener: a process forked from a case ends without the thread and
    // may run the listener's destructor, where a join would wait for a thread it has not got.
    // The watch thread has started before the first case: a thread still starting allocates
    // (its stack's bounds, under the sanitizer), and a case that forks then would leave its child
    // an allocator locked for good. Once waiting, the thread allocates nothing until it fires.
    explicit CaseLimit(int seconds) : m_watch(new Watch)
    {
        m_watch->seconds = seconds;
        m_watch->start();
        runningWatch = m_watch;
    }

    // Stops the watch's thread for a fork and starts it again after it (in the process that
    // started it only: a forked child has the object but not the thread).
    static pid_t forkWithoutWatch()
    {
        static std::mutex forking;
        std::lock_guard<std::mutex> guard(forking);
        Watch* watch = runningWatch && runningWatch->owner == getpid() ? runningWatch : nullptr;
        if (watch)
            watch->stop();
        const pid_t pid = fork();
        if (watch && pid != 0)
            watch->start();
        return pid;
    }

    void OnTestProgramStart(const ::testing::UnitTest&) override { m_watch->arm("the program's start"); }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override
    {
        m_watch->arm(std::string("the set-up of ") + suite.name());
    }
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        m_watch->arm(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        m_watch->arm(std::string("what follows ") + info.test_suite_name() + "." + info.name());
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { m_watch->arm({}); }

private:
    struct Watch {
        int seconds = 0;
        pid_t owner = getpid();
        std::thread thread;
        std::mutex mutex;
        std::condition_variable changed;
        std::string what; // empty: nothing is timed
        std::chrono::steady_clock::time_point deadline;
        bool started = false;
        bool stopping = false;

        // Returns once the thread waits.
        void start()
        {
            std::unique_lock<std::mutex> lock(mutex);
            started = false;
            stopping = false;
            thread = std::thread([this] { run(); });
            changed.wait(lock, [this] { return started; });
        }

        void stop()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
            changed.notify_all();
            thread.join();
        }

        void arm(std::string next)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                what = std::move(next);
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            }
            changed.notify_all();
        }

        void run()
        {
            std::unique_lock<std::mutex> lock(mutex);
            started = true;
            changed.notify_all();
            while (!stopping) {
                if (what.empty()) {
                    changed.wait(lock);
                    continue;
                }
                changed.wait_until(lock, deadline);
                if (stopping || what.empty() || std::chrono::steady_clock::now() < deadline)
                    continue;
                std::printf("\n[  TIMEOUT ] %s (still running after %d s: the program ends)\n", what.c_str(), seconds);
                std::fflush(stdout);
                for (const pid_t pid : descendants())
                    kill(pid, SIGKILL);
                _exit(1);
            }
        }
    };

    static inline Watch* runningWatch = nullptr;
    Watch* m_watch;
};

} // namespace

int runAllTests()
{
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (::testing::TestEventListener* printer = listeners.default_result_printer()) {
        listeners.Release(printer);
        listeners.Append(new SuiteFailureShowsAsFailure(printer));
    }
    const char* limit = std::getenv("VELMAR_CASE_TIMEOUT");
    if (const int seconds = limit ? std::atoi(limit) : 0; seconds > 0)
        listeners.Append(new CaseLimit(seconds));
    return RUN_ALL_TESTS();
}

pid_t forkCase()
{
    return CaseLimit::forkWithoutWatch();
}

} // namespace VelmarTest
