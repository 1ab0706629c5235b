#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VelmarTest {

int runInChildAs(uid_t uid, gid_t gid, const std::function<int()>& work)
{
    const pid_t pid = fork();
    if (pid < 0)
        return kChildDiedAbnormally;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(kChildCannotDropPrivileges);
        _exit(work());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kChildDiedAbnormally;
}

std::string makeSharedTempDir()
{
    char pattern[] = "/tmp/velmar-test.XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    chmod(pattern, 01777);
    return pattern;
}

} // namespace VelmarTest
