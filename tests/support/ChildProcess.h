#pragma once
// Running one side of a test in a child process: forked from the test, optionally dropped to an
// ordinary Unix user (CI runs as root; the unprivileged side of a case runs as, e.g., nobody).

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace VelmarTest {

// The uid and gid of "nobody" (65534 when the account is missing).
uid_t nobodyUid();
gid_t nobodyGid();

// Forks; the child drops to `uid`/`gid` when they are given (not -1), runs `body` and exits with
// its result. Returns the child's exit status, or -1 when it did not exit normally.
int runInChild(const std::function<int()>& body, uid_t uid = static_cast<uid_t>(-1),
               gid_t gid = static_cast<gid_t>(-1));

// runInChild as the ordinary user nobody.
int runAsNobody(const std::function<int()>& body);

// A fresh folder in /tmp that every user can enter and write (mode 01777), for files an
// unprivileged child must reach; the build tree may not be reachable for it.
std::string makeSharedTempDir();

// A program started with a pipe as its standard input, which lives until the pipe closes (e.g.
// "cat"). `openFiles` are opened for reading as its descriptors 3, 4, … before it starts, so it
// holds them from the moment the constructor returns. The destructor closes the pipe and reaps
// the child, whatever happened to it meanwhile.
class HeldChild {
public:
    explicit HeldChild(const std::vector<std::string>& argv, const std::vector<std::string>& openFiles = {});
    ~HeldChild();
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    pid_t pid() const { return m_pid; }
    // Reaps the child now; its wait status, or -1.
    int wait();

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    bool m_reaped = false;
    int m_status = -1;
};

} // namespace VelmarTest
