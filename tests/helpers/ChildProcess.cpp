#include "helpers/ChildProcess.h"

#include "helpers/CaseRunner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace VelmarTest {

namespace {

struct Account {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

// Looked up once, with the reentrant call: cases ask from several threads at once, and
// getpwnam's one result buffer is the process's.
const Account& nobody()
{
    static const Account account = [] {
        Account ids;
        passwd entry {};
        passwd* found = nullptr;
        std::vector<char> text(16384);
        if (getpwnam_r("nobody", &entry, text.data(), text.size(), &found) == 0 && found) {
            ids.uid = found->pw_uid;
            ids.gid = found->pw_gid;
        }
        return ids;
    }();
    return account;
}

} // namespace

uid_t nobodyUid()
{
    return nobody().uid;
}

gid_t nobodyGid()
{
    return nobody().gid;
}

namespace {

// Said where the case's output shows it, since the case itself sees only an exit status.
[[noreturn]] void cannotBecome(const char* what, unsigned id, int status)
{
    std::fprintf(stderr,
                 "This test runs part of itself as another %s (%u) and needs root for that: %s. "
                 "Run the tests as root, as the test command does.\n",
                 what, id, std::strerror(errno));
    std::fflush(stderr);
    _exit(status);
}

} // namespace

pid_t startInChild(const std::function<int()>& body, uid_t uid, gid_t gid)
{
    // Output buffered before the fork would otherwise be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    // The caller may act on the child as its new account at once: the child says when it is.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = forkCase();
    if (pid != 0) {
        close(ready[1]);
        char byte = 0;
        while (pid > 0 && read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
        return pid;
    }
    close(ready[0]);
    if (gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(gid) != 0))
        cannotBecome("group", gid, 120);
    if (uid != static_cast<uid_t>(-1) && setuid(uid) != 0)
        cannotBecome("user", uid, 121);
    (void)!write(ready[1], "r", 1);
    close(ready[1]);
    const int result = body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}

int waitForChild(pid_t child)
{
    if (child < 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runInChild(const std::function<int()>& body, uid_t uid, gid_t gid)
{
    return waitForChild(startInChild(body, uid, gid));
}

int runAsNobody(const std::function<int()>& body)
{
    return runInChild(body, nobodyUid(), nobodyGid());
}

void expectPassInChild(const std::function<void()>& body, uid_t uid, gid_t gid)
{
    const int result = runInChild(
        [&] {
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        uid, gid);
    EXPECT_EQ(result, 0) << "the child failed: 1 its assertions (see above), 120/121 it could not "
                            "become the user, -1 it died or never started";
}

namespace {

// Shared folders live outside the build tree, so the test program removes them when it ends.
// A forked child that happens to run exit handlers leaves its parent's folders alone.
struct SharedTempDirs {
    std::mutex lock;
    std::vector<std::string> folders;
    const pid_t owner = getpid();
    ~SharedTempDirs()
    {
        if (getpid() != owner)
            return;
        std::error_code ignored;
        for (const std::string& folder : folders)
            std::filesystem::remove_all(folder, ignored);
    }
};

SharedTempDirs& sharedTempDirs()
{
    static SharedTempDirs dirs;
    return dirs;
}

} // namespace

std::string makeSharedTempDir()
{
    char pattern[] = "/tmp/velmar-test.XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    chmod(pattern, 01777);
    SharedTempDirs& dirs = sharedTempDirs();
    std::lock_guard<std::mutex> guard(dirs.lock);
    dirs.folders.push_back(pattern);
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

ForkedHolder::ForkedHolder(const Hold& hold)
{
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = forkCase();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        bool told = false;
        hold([&](bool taken) {
            const char answer = taken ? 'y' : 'n';
            told = ::write(ready[1], &answer, 1) == 1;
            char unused;
            (void)!::read(release[0], &unused, 1);
        });
        if (!told)
            (void)!::write(ready[1], "n", 1);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    if (m_pid < 0) {
        ::close(ready[0]);
        ::close(release[1]);
        return;
    }
    m_release = release[1];
    char answer = 'n';
    m_holding = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
}

ForkedHolder::~ForkedHolder() { release(); }

int ForkedHolder::release()
{
    if (m_release >= 0) {
        // A byte, not only the close: a child forked meanwhile may hold a copy of this end.
        (void)!::write(m_release, "x", 1);
        ::close(m_release);
        m_release = -1;
    }
    const pid_t child = m_pid;
    m_pid = -1;
    return waitForChild(child);
}

} // namespace VelmarTest
