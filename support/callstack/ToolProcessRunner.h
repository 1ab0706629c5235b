#pragma once
// Runs a command-line tool as a child process, optionally as its debugger, collecting what it
// writes to its standard output and error through one pipe, under two time-outs: a response
// time-out that any output restarts, and an overall ("unilateral") one that only output holding
// "keepalive" restarts. A tool that crashes, stays silent or runs too long is terminated.

#include "oslayer/ChildProcess.h"

#include <cstdint>
#include <string>

namespace Yarro {
namespace Callstack {

class ToolProcessRunner {
public:
    enum State { kNotStarted = 0, kStarted = 1, kCrashed = 2, kTimedOut = 3, kCancelled = 4 };
    // A time-out or deadline of this value means none.
    static constexpr std::int64_t kNoTimeout = INT64_MAX;
    static constexpr std::uint32_t kTerminatedExitCode = 0xFFFF;
    // Kept output beyond this many bytes loses its oldest kOutputDrop bytes before more is added.
    static constexpr size_t kOutputLimit = 8000000;
    static constexpr size_t kOutputDrop = 1000000;

    using CancelCallback = bool (*)(ToolProcessRunner* runner, void* userValue);

    ToolProcessRunner() = default;
    virtual ~ToolProcessRunner();
    ToolProcessRunner(const ToolProcessRunner&) = delete;
    ToolProcessRunner& operator=(const ToolProcessRunner&) = delete;

    // Once per runner: empties the output and the pipe handles (a second call does nothing).
    void Prepare();

    void SetProgramPath(const std::u16string& path) { mProgramPath = path; }
    // The program as a descriptor the caller opened and checked (and keeps open during Run): that
    // file is what runs, whatever the program path names by then. -1 runs the path.
    void SetProgramImage(int fd) { mProgramImage = fd; }
    void SetCommandLine(const std::u16string& commandLine) { mCommandLine = commandLine; }
    void SetResponseTimeout(std::int64_t seconds) { mResponseTimeout = seconds; }
    void SetUnilateralTimeout(std::int64_t seconds) { mUnilateralTimeout = seconds; }
    void SetVerbose(bool verbose) { mVerbose = verbose; }
    void SetNewConsole(bool newConsole) { mNewConsole = newConsole; }
    void SetDebug(bool debug) { mDebug = debug; }
    void SetCancelCallback(CancelCallback callback, void* userValue)
    {
        mCancelCallback = callback;
        mCancelUserValue = userValue;
    }

    std::string& Output() { return mOutput; }
    int GetState() const { return mState; }
    std::int32_t GetExitCode() const { return mExitCode; }

    // Blocks until the child ends, times out or is cancelled; returns the exit code (-1 when the
    // process could not be started).
    std::int32_t Run();

    // Called by the user of the runner after a run that ended by itself.
    virtual void OnExit(std::int32_t exitCode);

protected:
    virtual void OnException(const oslayer::EXCEPTION_RECORD& record);
    virtual void OnTimeout();
    virtual void OnCancel();
    virtual void OnOutput(const char* text);

    // Milliseconds since 1601 (the system time as a file time / 10000).
    static std::int64_t Now();

private:
    void HandleDebugEvent(const oslayer::DEBUG_EVENT& event);
    void ReadAvailableOutput();
    void Terminate();
    void ReportSystemError(std::uint32_t error);
    void ClosePipes();
    std::int64_t DeadlineAfter(std::int64_t seconds) const;

    bool mPrepared = false;
    bool mRunning = false;
    bool mVerbose = false;
    bool mNewConsole = false;
    bool mDebug = true;
    std::int32_t mExitCode = 1;
    int mState = kNotStarted;
    std::int64_t mResponseTimeout = 60;
    std::int64_t mUnilateralTimeout = 3600;
    std::int64_t mResponseDeadline = kNoTimeout;
    std::int64_t mUnilateralDeadline = kNoTimeout;
    std::int64_t mStartTime = 0;
    bool mCancelled = false;
    CancelCallback mCancelCallback = nullptr;
    void* mCancelUserValue = nullptr;
    std::u16string mProgramPath;
    int mProgramImage = -1;
    std::u16string mCommandLine;
    std::string mOutput;
    // The child's standard input (read end, write end) and its output (write end, read end).
    oslayer::UniqueFd mInputRead, mInputWrite, mOutputWrite, mOutputRead;
    oslayer::PROCESS_INFORMATION mProcess;
};

} // namespace Callstack
} // namespace Yarro
