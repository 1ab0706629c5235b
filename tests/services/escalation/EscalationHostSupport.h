#pragma once
// What the tests that reach the service core from other processes share: a machine root that
// an ordinary user can reach, the core's test host as a process, callers forked and dropped to an
// ordinary user, and a plain socket exchange of the wire's bytes for them.

#include "helpers/MonotonicClock.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <sys/types.h>

namespace EscalationTest {

// A fresh machine root of mode 755, below a folder every user can enter, named by
// VELMAR_MACHINE_ROOT for the object's life; a file of accepted caller ids beside it.
class ReachableRoot {
public:
    ReachableRoot();
    ~ReachableRoot();
    ReachableRoot(const ReachableRoot&) = delete;
    ReachableRoot& operator=(const ReachableRoot&) = delete;

    const std::string& path() const { return mPath; }
    std::string at(const std::string& sub) const { return mPath + "/" + sub; }
    std::string socketPath() const { return at("pipes/VelmarClientService"); }
    const std::string& acceptFile() const { return mAcceptFile; }
    // Adds a process id to the accepted callers.
    void accept(pid_t pid) const;
    // Switches the restricted access mode's flag file, which the host reads at start.
    void setRestrictedAccessMode(bool on) const;

private:
    std::string mPath;
    std::string mAcceptFile;
    std::string mPrevious;
    bool mHadPrevious = false;
};

// The core's test host. Its output lines are collected as they come.
class Host {
public:
    // Starts the host with `arguments` after the accept file and the request wait (30 s unless
    // `arguments` name one); by default the start arguments name this test process as the caller.
    Host(const ReachableRoot& root, QStringList arguments = {}, bool withCaller = true);
    ~Host();

    // Waits for a line that begins with `prefix`; true when one came within `timeoutMs`.
    bool waitForLine(const QString& prefix, int timeoutMs = 10000);
    // Waits for a line that begins with any of `prefixes`; the index of the first prefix matched
    // (lines in their order), or -1 when none came within `timeoutMs`.
    int waitForAnyLine(const QStringList& prefixes, int timeoutMs = 10000);
    // A loaded machine may take many seconds to start the host: the wait is long, and only a
    // host that never comes up takes all of it.
    bool running()
    {
        return waitForLine(QStringLiteral("RUNNING "), 60000) && lines().contains(QStringLiteral("RUNNING 1"));
    }
    // Waits for the host to end; its exit code, or -1.
    int finish(int timeoutMs = 10000);
    // Ends the host at once.
    void kill();
    pid_t pid() const;
    void pause() const;
    void resume() const;

    const QStringList& lines();
    int count(const QString& line);
    bool logged(int level, const QString& message);

private:
    void collect();

    QProcess mProcess;
    QByteArray mPending;
    QStringList mLines;
};

// "LOG" levels as the host prints them.
constexpr int kError = 1;
constexpr int kWarning = 2;

// A child of this test, dropped to nobody, that waits before running its body until released,
// so that the test can accept its process id first.
class Caller {
public:
    explicit Caller(const std::function<int()>& body, bool asNobody = true);
    ~Caller();
    pid_t pid() const { return mPid; }
    void release();
    // The body's result; -1 when the child died.
    int wait();

private:
    pid_t mPid = -1;
    int mGate = -1;
    bool mWaited = false;
    int mResult = -1;
};

// Plain socket work for the callers (no Qt event loop, no logger in a forked child).
int connectPipe(); // a connected socket whose greeting has been read, or -1
bool writeAll(int fd, const QByteArray& bytes);
// Reads until `expected` bytes came, the peer closed, or `timeoutMs` passed.
QByteArray readSome(int fd, int timeoutMs, int expected = -1);
// Waits until the peer closes the connection; true when it did within `timeoutMs`.
bool waitForClose(int fd, int timeoutMs);
// Waits until the peer has read everything written to `fd`; true when it did within `timeoutMs`.
bool waitUntilPeerRead(int fd, int timeoutMs);
// One request on `fd` and its decoded reply (empty when none came within `timeoutMs`).
QString exchange(int fd, const QString& request, int timeoutMs = 10000);

// A request text with its NUL: the fields, each ended by "\n".
QString request(const QStringList& fields);

// Waits (bounded) until the process `pid` has ended; true when it has (or is already gone).
bool waitForProcessEnd(pid_t pid, int timeoutMs = 10000);

using VelmarTest::monotonicMs;

} // namespace EscalationTest
