#include "support/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace VelmarTest {

uid_t nobodyUid()
{
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

gid_t nobodyGid()
{
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

int runInChild(const std::function<int()>& body, uid_t uid, gid_t gid)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(gid) != 0))
            _exit(120);
        if (uid != static_cast<uid_t>(-1) && setuid(uid) != 0)
            _exit(121);
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runAsNobody(const std::function<int()>& body)
{
    return runInChild(body, nobodyUid(), nobodyGid());
}

std::string makeSharedTempDir()
{
    char pattern[] = "/tmp/velmar-test.XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    chmod(pattern, 01777);
    return pattern;
}

HeldChild::HeldChild(const std::vector<std::string>& argv, const std::vector<std::string>& openFiles)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    int target = 3;
    for (const std::string& file : openFiles)
        posix_spawn_file_actions_addopen(&actions, target++, file.c_str(), O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    m_stdin = fds[1];
}

HeldChild::~HeldChild()
{
    if (m_stdin >= 0)
        ::close(m_stdin);
    wait();
}

int HeldChild::wait()
{
    if (m_pid <= 0 || m_reaped)
        return m_status;
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(m_pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    m_reaped = true;
    m_status = rc == m_pid ? status : -1;
    return m_status;
}

} // namespace VelmarTest
