#pragma once
// What the service program's tests share: programs started as the ordinary user nobody and held
// until the test lets them go, and the log lines of the running test process.

#include "helpers/LogRecorder.h"
#include "services/log/Logger.h"

#include <QString>
#include <QStringList>

#include <string>
#include <sys/types.h>
#include <vector>

namespace ClientServiceTest {

// A program started as nobody (or as root), its standard input a pipe the object holds; the
// constructor returns once the program runs `path` (with `signalsReady`, once the program has
// written a byte to its descriptor 3). With `output`, its standard output goes to that file. It ends (SIGKILL) and is reaped with the
// object.
class HeldProgram {
public:
    HeldProgram(const std::string& path, const std::vector<std::string>& arguments = {},
                const std::vector<std::string>& environment = {}, bool asNobody = true,
                const std::string& output = {}, bool signalsReady = false);
    ~HeldProgram();
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    pid_t pid() const { return mPid; }
    // Writes one line to its standard input.
    void sendLine();
    // Ends it now and reaps it; its wait status.
    int end();
    // Whether it has ended (by itself or by another's hand), reaping it; waits up to `timeoutMs`.
    bool endedWithin(int timeoutMs);

private:
    std::string mPath;
    pid_t mPid = -1;
    int mInput = -1;
    bool mReaped = false;
    int mStatus = 0;
};

// Copies `from` to `to` (mode 755, owned by the caller) and returns `to`.
std::string copyProgram(const std::string& from, const std::string& to);

// Records the log statements of this process while it lives.
class LogLines {
public:
    QStringList take();
    bool contains(const QString& text);

private:
    // Lines come from any thread, one still arriving while the test ends included.
    VelmarTest::LogRecorder mRecorder;
};

} // namespace ClientServiceTest
