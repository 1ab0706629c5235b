#include "helpers/FreshProcess.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace VelmarTest {

namespace {

constexpr const char* kChildVariable = "VELMAR_TEST_FRESH_PROCESS";

} // namespace

bool inFreshProcess()
{
    const char* value = std::getenv(kChildVariable);
    return value && *value == '1';
}

int runCurrentTestInFreshProcess(std::string* output, const std::string& environment,
                                 const std::string& arguments)
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = std::string(kChildVariable) + "=1 " + environment + " '" + self
        + "' --gtest_filter=" + info->test_suite_name() + "." + info->name() + " " + arguments
        + " 2>&1";
    int exitCode = -1;
    *output = runShell(command, &exitCode);
    return exitCode;
}

bool ranCurrentTestInFreshProcess()
{
    if (inFreshProcess())
        return false;
    std::string output;
    EXPECT_EQ(runCurrentTestInFreshProcess(&output), 0) << output;
    return true;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& added)
{
    std::vector<std::string> entries(added);
    const auto named = [&added](const char* entry) {
        for (const std::string& item : added)
            if (std::strncmp(item.c_str(), entry, item.find('=') + 1) == 0)
                return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
        if (!named(*entry))
            entries.emplace_back(*entry);
    return entries;
}

pid_t startCurrentTestInFreshProcess(const std::vector<std::string>& environment, uid_t uid, gid_t gid)
{
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> added {std::string(kChildVariable) + "=1"};
    added.insert(added.end(), environment.begin(), environment.end());
    std::vector<std::string> entries = environmentWith(added);
    // Everything is made before the fork: the child only takes the ids and executes.
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(gid) != 0))
        _exit(127);
    if (uid != static_cast<uid_t>(-1) && setuid(uid) != 0)
        _exit(127);
    // This program's own image, which stays the same also when its file has been built anew since.
    execve("/proc/self/exe", argv, envp.data());
    _exit(127);
}

void expectPassInFreshProcess(const std::vector<std::string>& environment, uid_t uid, gid_t gid)
{
    const pid_t child = startCurrentTestInFreshProcess(environment, uid, gid);
    ASSERT_GT(child, 0) << "the new process did not start";
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        ASSERT_EQ(errno, EINTR);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the new process failed (see its output above): wait status " << status;
}

} // namespace VelmarTest
