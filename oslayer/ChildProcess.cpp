#include "oslayer/ChildProcess.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/SpawnFileActions.h"
#include "oslayer/UserProcess.h"
#include "oslayer/Utf.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace oslayer {

struct ChildProcess::State {
    pid_t pid = -1;
    UniqueFd pidfd;
    bool reaped = false;
    int status = 0;           // the wait status, once reaped
    bool terminated = false;  // ended through TerminateProcess
    DWORD terminateCode = 0;
    bool exceptionReported = false;

    ~State()
    {
        // A child that was killed is certain to end: wait for it, so that none is left behind.
        if (!reaped && pid > 0)
            reap(terminated);
    }

    // Whether the child has ended, reaping it; `block` waits for the end.
    bool reap(bool block)
    {
        if (reaped)
            return true;
        int result;
        while ((result = ::waitpid(pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
        }
        if (result == pid)
            reaped = true;
        return reaped;
    }

    DWORD exitCode() const
    {
        if (terminated)
            return terminateCode;
        if (WIFEXITED(status))
            return static_cast<DWORD>(WEXITSTATUS(status));
        return ExceptionCodeOfSignal(WTERMSIG(status));
    }

    bool diedBySignal() const { return reaped && !terminated && WIFSIGNALED(status); }
};

namespace {

// The children the calling thread started as their debugger, in start order. A child whose every
// handle was closed is of no more interest to its debugger.
thread_local std::vector<std::weak_ptr<ChildProcess::State>> tDebuggees;

constexpr int kPipeSize = 1 << 20;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int64_t nowMilliseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

DWORD ExceptionCodeOfSignal(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGTRAP:
        return EXCEPTION_BREAKPOINT;
    case SIGABRT:
        return STATUS_STACK_BUFFER_OVERRUN;
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGKILL:
        return STATUS_CONTROL_C_EXIT;
    default:
        return STATUS_FATAL_APP_EXIT;
    }
}

bool CreatePipe(UniqueFd& readEnd, UniqueFd& writeEnd, bool)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    // As large as an unprivileged process may make it (best effort): a reader that polls, as a
    // tool runner does, then takes a talkative child's output in few rounds.
    ::fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);
    return true;
}

bool PeekNamedPipe(int readEnd, DWORD* bytesAvailable)
{
    int count = 0;
    if (::ioctl(readEnd, FIONREAD, &count) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (bytesAvailable)
        *bytesAvailable = static_cast<DWORD>(std::max(count, 0));
    return true;
}

bool ReadFile(int readEnd, void* buffer, DWORD count, DWORD* read)
{
    ssize_t result;
    while ((result = ::read(readEnd, buffer, count)) < 0 && errno == EINTR) {
    }
    if (result < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (read)
        *read = static_cast<DWORD>(result);
    return true;
}

DWORD ChildProcess::processId() const { return m_state ? static_cast<DWORD>(m_state->pid) : 0; }

std::vector<std::u16string> SplitCommandLine(const std::u16string& line)
{
    std::vector<std::u16string> words;
    size_t i = 0;
    // The program's name: up to the first blank outside quotes; quotes only group.
    std::u16string name;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else
            name += line[i];
    }
    words.push_back(name);
    for (;;) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= line.size())
            break;
        std::u16string word;
        quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            if (line[i] == u'\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    word.append(slashes / 2, u'\\');
                    if (slashes % 2) {
                        word += u'"';
                        ++i;
                    }
                } else {
                    word.append(slashes, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    word += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

bool CreateProcessW(const std::u16string& applicationName, const std::u16string& commandLine, bool,
                    DWORD creationFlags, const void* environment, const std::u16string& currentDirectory,
                    const STARTUPINFOW& startupInfo, PROCESS_INFORMATION& processInformation)
{
    const std::string program = Utf16ToUtf8(applicationName);
    if (program.empty() || program.front() != '/' ||
        (environment && !(creationFlags & CREATE_UNICODE_ENVIRONMENT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const int image = startupInfo.imageFd;
    if (image >= 0 && image < kFirstNonStandardFd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (image < 0 && ::access(program.c_str(), F_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    SpawnFileActions files;
    if (!files.valid) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    int failed = 0;
    if (startupInfo.useStdHandles) {
        const int handles[3] = {startupInfo.hStdInput, startupInfo.hStdOutput, startupInfo.hStdError};
        for (int target = 0; target < 3; ++target) {
            if (handles[target] >= 0)
                failed |= ::posix_spawn_file_actions_adddup2(&files.actions, handles[target], target);
        }
    }
    // Nothing of this process but the standard three (and the image, executed through its /proc
    // name) reaches the child.
    if (image >= 0)
        failed |= ::posix_spawn_file_actions_adddup2(&files.actions, image, kFirstNonStandardFd);
    failed |= ::posix_spawn_file_actions_addclosefrom_np(&files.actions, kFirstNonStandardFd + (image >= 0 ? 1 : 0));
    const std::string folder = Utf16ToUtf8(currentDirectory);
    if (!folder.empty())
        failed |= ::posix_spawn_file_actions_addchdir_np(&files.actions, folder.c_str());
    if (failed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }

    std::vector<std::string> arguments;
    const std::vector<std::u16string> words = SplitCommandLine(commandLine);
    arguments.push_back(program);
    for (size_t i = 1; i < words.size(); ++i)
        arguments.push_back(Utf16ToUtf8(words[i]));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    std::vector<char*> envp;
    if (environment) {
        for (const char16_t* entry = static_cast<const char16_t*>(environment); *entry;) {
            const std::u16string text(entry);
            variables.push_back(Utf16ToUtf8(text));
            entry += text.size() + 1;
        }
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const std::string executed = image >= 0 ? "/proc/self/fd/" + std::to_string(kFirstNonStandardFd) : program;
    const int error = ::posix_spawn(&pid, executed.c_str(), &files.actions, nullptr, argv.data(),
                                    environment ? envp.data() : environ);
    if (error != 0) {
        SetLastError(ErrnoToWinError(error));
        return false;
    }
    auto state = std::make_shared<ChildProcess::State>();
    state->pid = pid;
    state->pidfd.reset(pidfdOpen(pid));
    if (creationFlags & (DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS))
        tDebuggees.push_back(state);
    processInformation.hProcess = ChildProcess(state);
    processInformation.dwProcessId = static_cast<DWORD>(pid);
    processInformation.dwThreadId = static_cast<DWORD>(pid);
    return true;
}

bool WaitForDebugEvent(DEBUG_EVENT& event, DWORD milliseconds)
{
    const int64_t deadline = nowMilliseconds() + milliseconds;
    for (;;) {
        std::vector<std::shared_ptr<ChildProcess::State>> children;
        for (auto it = tDebuggees.begin(); it != tDebuggees.end();) {
            if (auto child = it->lock()) {
                children.push_back(std::move(child));
                ++it;
            } else {
                it = tDebuggees.erase(it);
            }
        }
        for (size_t i = 0; i < children.size(); ++i) {
            ChildProcess::State& child = *children[i];
            if (!child.reap(false))
                continue;
            event = DEBUG_EVENT();
            event.dwProcessId = event.dwThreadId = static_cast<DWORD>(child.pid);
            if (child.diedBySignal() && !child.exceptionReported) {
                child.exceptionReported = true;
                event.dwDebugEventCode = EXCEPTION_DEBUG_EVENT;
                event.ExceptionRecord.ExceptionCode = ExceptionCodeOfSignal(WTERMSIG(child.status));
                event.dwFirstChance = 0;
                return true;
            }
            event.dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
            event.dwExitCode = child.exitCode();
            tDebuggees.erase(tDebuggees.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        const int64_t left = deadline - nowMilliseconds();
        if (children.empty() || left <= 0)
            break;
        // Every child's pidfd turns readable when it ends.
        std::vector<pollfd> waits;
        for (const auto& child : children) {
            if (child->pidfd.isValid())
                waits.push_back(pollfd{child->pidfd.get(), POLLIN, 0});
        }
        if (waits.empty())
            break;
        if (::poll(waits.data(), waits.size(), static_cast<int>(left)) < 0 && errno != EINTR)
            break;
    }
    SetLastError(ERROR_SEM_TIMEOUT);
    return false;
}

bool ContinueDebugEvent(DWORD processId, DWORD, DWORD)
{
    (void)processId;
    return true;
}

bool GetExitCodeProcess(const ChildProcess& process, DWORD& exitCode)
{
    ChildProcess::State* child = process.state();
    if (!child) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    exitCode = child->reap(false) ? child->exitCode() : STILL_ACTIVE;
    return true;
}

bool TerminateProcess(const ChildProcess& process, unsigned exitCode)
{
    ChildProcess::State* child = process.state();
    if (!child) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // A child whose last-chance exception was reported and whose end was not is, for its
    // debugger, still held at that exception: it can be terminated, as on Windows.
    const bool heldAtException = child->exceptionReported && child->reaped && !child->terminated;
    if (!heldAtException && child->reap(false)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!heldAtException) {
        const int sent =
            child->pidfd.isValid()
                ? static_cast<int>(::syscall(SYS_pidfd_send_signal, child->pidfd.get(), SIGKILL, nullptr, 0))
                : ::kill(child->pid, SIGKILL);
        if (sent != 0) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    child->terminated = true;
    child->terminateCode = exitCode;
    // SIGKILL cannot be refused: wait for the end, so that the code is reported from now on.
    child->reap(true);
    // Its end was the debugger's own doing: no event of it is left to wait for, so that a later
    // run on this thread never receives this child's end as its own.
    tDebuggees.erase(std::remove_if(tDebuggees.begin(), tDebuggees.end(),
                                    [&](const std::weak_ptr<ChildProcess::State>& entry) {
                                        auto held = entry.lock();
                                        return !held || held.get() == child;
                                    }),
                     tDebuggees.end());
    return true;
}

bool IsDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 10, "TracerPid:") == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

void OutputDebugStringA(const char* text)
{
    if (text)
        std::fputs(text, stderr);
}

} // namespace oslayer
