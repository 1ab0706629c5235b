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

// Forks; the child drops to `uid`/`gid` when they are given (not -1; it exits with 120 or 121
// when it cannot), runs `body` and exits with its result. Returns the child's id once the child
// runs as `uid`/`gid` (or has ended), or -1 when the fork failed; waitForChild collects it. For
// cases that run several children at once.
pid_t startInChild(const std::function<int()>& body, uid_t uid = static_cast<uid_t>(-1),
                   gid_t gid = static_cast<gid_t>(-1));

// Waits for a child of startInChild: its exit status, or -1 when it did not exit normally.
int waitForChild(pid_t child);

// startInChild and waitForChild in one.
int runInChild(const std::function<int()>& body, uid_t uid = static_cast<uid_t>(-1),
               gid_t gid = static_cast<gid_t>(-1));

// runInChild as the ordinary user nobody.
int runAsNobody(const std::function<int()>& body);

// runInChild for a body that checks with the test's own assertions, for cases that need a process
// of their own (process-wide state read once) or an ordinary user: the child's failures print as
// usual, and the test fails here too when any of them failed or the child died.
void expectPassInChild(const std::function<void()>& body, uid_t uid = static_cast<uid_t>(-1),
                       gid_t gid = static_cast<gid_t>(-1));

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

// A forked copy of the test that takes hold of something (files opened without sharing, locks)
// and keeps it until the test releases it, as another program holding them would. `hold` runs in
// the child: it takes what it is to hold and then calls `keep` with whether that worked; `keep`
// tells the test and returns only on release. The constructor returns once the child has told.
class ForkedHolder {
public:
    using Keep = std::function<void(bool taken)>;
    using Hold = std::function<void(const Keep& keep)>;

    explicit ForkedHolder(const Hold& hold);
    ~ForkedHolder(); // releases the child when that has not happened yet
    ForkedHolder(const ForkedHolder&) = delete;
    ForkedHolder& operator=(const ForkedHolder&) = delete;

    // Whether the child took hold of everything it was to hold.
    bool holding() const { return m_holding; }
    // Lets the child end and reaps it; its exit status, or -1.
    int release();

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

} // namespace VelmarTest
