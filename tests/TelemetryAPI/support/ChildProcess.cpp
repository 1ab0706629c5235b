#include "TelemetryAPI/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TelemetryTest {

void runInChild(const std::function<void()>& body, uid_t uid, gid_t gid)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        bool ok = true;
        if (gid != static_cast<gid_t>(-1))
            ok = setgroups(0, nullptr) == 0 && setgid(gid) == 0;
        if (ok && uid != static_cast<uid_t>(-1))
            ok = setuid(uid) == 0;
        if (!ok) {
            std::fprintf(stderr, "could not drop to uid %d\n", static_cast<int>(uid));
            std::_Exit(3);
        }
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's assertions failed (see above)";
}

} // namespace TelemetryTest
