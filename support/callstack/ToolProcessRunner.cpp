#include "support/callstack/ToolProcessRunner.h"

#include "oslayer/CallerEnvironment.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/ErrorText.h"
#include "oslayer/SystemTime.h"
#include "oslayer/UserProcess.h"
#include "oslayer/Utf.h"
#include "support/thread/ThreadTime.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Yarro {
namespace Callstack {

namespace {

constexpr std::uint32_t kPollMilliseconds = 200;
constexpr size_t kReadChunk = 1023;

} // namespace

ToolProcessRunner::~ToolProcessRunner() { ClosePipes(); }

void ToolProcessRunner::Prepare()
{
    if (mPrepared)
        return;
    mPrepared = true;
    mOutput.clear();
    ClosePipes();
}

std::int64_t ToolProcessRunner::Now()
{
    oslayer::FileTime now = 0;
    oslayer::GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>(now / 10000);
}

std::int64_t ToolProcessRunner::DeadlineAfter(std::int64_t seconds) const
{
    if (seconds == kNoTimeout)
        return kNoTimeout;
    return Now() + seconds * 1000;
}

void ToolProcessRunner::ClosePipes()
{
    mInputRead.reset();
    mInputWrite.reset();
    mOutputWrite.reset();
    mOutputRead.reset();
}

std::int32_t ToolProcessRunner::Run()
{
    Prepare();
    if (!oslayer::CreatePipe(mInputRead, mInputWrite, true) || !oslayer::CreatePipe(mOutputRead, mOutputWrite, true)) {
        ClosePipes();
        return mExitCode;
    }
    oslayer::STARTUPINFOW startup;
    startup.useStdHandles = true;
    startup.hStdInput = mInputRead.get();
    startup.hStdOutput = mOutputWrite.get();
    startup.hStdError = mOutputWrite.get();
    startup.imageFd = mProgramImage;

    // The tool runs in its own folder.
    std::u16string folder = mProgramPath;
    const size_t separator = folder.find_last_of(u"\\/");
    if (separator != std::u16string::npos)
        folder.resize(separator + 1);

    mRunning = true;
    mCancelled = false;
    std::uint32_t flags = 0;
    if (mNewConsole)
        flags |= oslayer::CREATE_NEW_CONSOLE;
    if (mDebug)
        flags |= oslayer::DEBUG_ONLY_THIS_PROCESS;
    // The tool is a system program that may run for root: none of the caller's loader, search
    // path or other variables reach it.
    const std::u16string environment = oslayer::SystemToolEnvironment();
    flags |= oslayer::CREATE_UNICODE_ENVIRONMENT;
    if (!oslayer::CreateProcessW(mProgramPath, mCommandLine, true, flags, environment.data(), folder, startup,
                                 mProcess)) {
        const std::uint32_t error = oslayer::GetLastError();
        mExitCode = -1;
        mRunning = false;
        ReportSystemError(error);
        ClosePipes();
        return -1;
    }
    // The child holds its own copies; the parent's would keep the pipe open after it ends.
    mInputRead.reset();
    mOutputWrite.reset();

    mStartTime = Now();
    if (mUnilateralTimeout < mResponseTimeout)
        mUnilateralTimeout = mResponseTimeout;
    mResponseDeadline = DeadlineAfter(mResponseTimeout);
    mUnilateralDeadline = DeadlineAfter(mUnilateralTimeout);
    mState = kStarted;

    while (mRunning) {
        if (mCancelCallback && mCancelCallback(this, mCancelUserValue)) {
            mCancelled = true;
            if (mVerbose)
                std::printf("Cancelling the run.\n");
            break;
        }
        const std::int64_t deadline = mResponseDeadline < mUnilateralDeadline ? mResponseDeadline : mUnilateralDeadline;
        if (Now() >= deadline)
            break;
        if (mDebug) {
            oslayer::DEBUG_EVENT event;
            if (oslayer::WaitForDebugEvent(event, kPollMilliseconds)) {
                HandleDebugEvent(event);
            } else {
                // It ended between the wait and now: its code is known, its event is not needed.
                oslayer::DWORD code = oslayer::STILL_ACTIVE;
                if (oslayer::GetExitCodeProcess(mProcess.hProcess, code) && code != oslayer::STILL_ACTIVE) {
                    mExitCode = static_cast<std::int32_t>(code);
                    mRunning = false;
                }
            }
        } else {
            Thread::ThreadSleep(kPollMilliseconds);
            oslayer::DWORD code = oslayer::STILL_ACTIVE;
            if (oslayer::GetExitCodeProcess(mProcess.hProcess, code) && code != oslayer::STILL_ACTIVE) {
                mExitCode = static_cast<std::int32_t>(code);
                mRunning = false;
            }
        }
        ReadAvailableOutput();
    }
    if (mRunning) {
        mRunning = false;
        if (mCancelled) {
            mState = kCancelled;
            OnCancel();
        } else {
            mState = kTimedOut;
            OnTimeout();
        }
    }
    mProcess.hProcess.close();
    ClosePipes();
    return mExitCode;
}

void ToolProcessRunner::HandleDebugEvent(const oslayer::DEBUG_EVENT& event)
{
    std::uint32_t continueStatus = oslayer::DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
    case oslayer::EXCEPTION_DEBUG_EVENT:
        if (event.dwFirstChance) {
            if (event.ExceptionRecord.ExceptionCode != oslayer::EXCEPTION_BREAKPOINT)
                continueStatus = oslayer::DBG_EXCEPTION_NOT_HANDLED;
        } else {
            OnException(event.ExceptionRecord);
            mState = kCrashed;
        }
        break;
    case oslayer::EXIT_PROCESS_DEBUG_EVENT:
        mRunning = false;
        mExitCode = static_cast<std::int32_t>(event.dwExitCode);
        break;
    case oslayer::RIP_EVENT:
        mRunning = false;
        mState = kCrashed;
        break;
    case oslayer::CREATE_PROCESS_DEBUG_EVENT:
    case oslayer::LOAD_DLL_DEBUG_EVENT:
    case oslayer::CREATE_THREAD_DEBUG_EVENT:
    case oslayer::EXIT_THREAD_DEBUG_EVENT:
    case oslayer::UNLOAD_DLL_DEBUG_EVENT:
    case oslayer::OUTPUT_DEBUG_STRING_EVENT:
        // No file handles or debug strings come with these here.
        break;
    default:
        OnOutput("Error: Unknown debug event.\n");
        break;
    }
    oslayer::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
}

void ToolProcessRunner::ReadAvailableOutput()
{
    if (!mOutputRead.isValid())
        return;
    char buffer[kReadChunk + 1];
    oslayer::DWORD available = 0;
    while (oslayer::PeekNamedPipe(mOutputRead.get(), &available) && available > 0) {
        oslayer::DWORD read = 0;
        if (!oslayer::ReadFile(mOutputRead.get(), buffer, kReadChunk, &read) || read == 0)
            break;
        if (mOutput.size() > kOutputLimit)
            mOutput.erase(0, kOutputDrop);
        mOutput.append(buffer, read);
        buffer[read] = 0;
        OnOutput(buffer);
    }
}

void ToolProcessRunner::OnOutput(const char* text)
{
    if (std::strstr(text, "keepalive") && mUnilateralDeadline != kNoTimeout)
        mUnilateralDeadline = DeadlineAfter(mUnilateralTimeout);
    if (mResponseDeadline != kNoTimeout)
        mResponseDeadline = DeadlineAfter(mResponseTimeout);
    if (mVerbose) {
        std::printf("%s", text);
        if (oslayer::IsDebuggerPresent())
            oslayer::OutputDebugStringA(text);
        std::fflush(stdout);
    }
}

void ToolProcessRunner::Terminate()
{
    oslayer::TerminateProcess(mProcess.hProcess, kTerminatedExitCode);
    oslayer::DWORD code = 0;
    if (oslayer::GetExitCodeProcess(mProcess.hProcess, code) && code != oslayer::STILL_ACTIVE)
        mExitCode = static_cast<std::int32_t>(code);
    mRunning = false;
}

void ToolProcessRunner::OnException(const oslayer::EXCEPTION_RECORD& record)
{
    if (mVerbose) {
        std::printf("Target process generated an exception.\n");
        std::printf(" Code     = 0x%08x\n", record.ExceptionCode);
        std::printf(" Address  = 0x%016" PRIX64 " \n", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)));
        std::printf(" Flags    = 0x%08x\n", record.ExceptionFlags);
    }
    Terminate();
}

void ToolProcessRunner::OnTimeout()
{
    if (mVerbose) {
        std::printf("Target process still running after the %s timeout period elapsed.\n",
                    mUnilateralDeadline != kNoTimeout && Now() >= mUnilateralDeadline ? "unilateral" : "response");
        std::printf("Response timeout = %d seconds; unilateral timeout = %d seconds.\n",
                    static_cast<int>(mResponseTimeout), static_cast<int>(mUnilateralTimeout));
    }
    Terminate();
}

void ToolProcessRunner::OnCancel()
{
    if (mVerbose)
        std::printf("User requested cancellation of run.\n");
    Terminate();
}

void ToolProcessRunner::OnExit(std::int32_t) {}

void ToolProcessRunner::ReportSystemError(std::uint32_t error)
{
    if (!mVerbose)
        return;
    std::u16string text;
    if (oslayer::FormatMessageW(oslayer::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, text) != 0)
        std::printf("%s", oslayer::Utf16ToUtf8(text).c_str());
}

} // namespace Callstack
} // namespace Yarro
