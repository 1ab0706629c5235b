#pragma once
// Starting a tool as a child process, as its debugger, and reading its output through a pipe:
// CreatePipe, CreateProcessW, WaitForDebugEvent, ContinueDebugEvent, GetExitCodeProcess,
// TerminateProcess, PeekNamedPipe, ReadFile on a pipe end, IsDebuggerPresent, OutputDebugStringA.
//
// There is no debugging interface behind it (no ptrace): a process started with a debug flag
// reports only how it ended. A normal end is one EXIT_PROCESS_DEBUG_EVENT; a death by a signal is
// first one last-chance EXCEPTION_DEBUG_EVENT (its code from ExceptionCodeOfSignal) and then the
// exit event. Debug strings, RIP, thread and library events never occur.

#include "oslayer/DebuggerPresence.h"
#include "oslayer/ExceptionRecord.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oslayer {

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DEBUG_ONLY_THIS_PROCESS = 0x00000002;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;

constexpr DWORD EXCEPTION_DEBUG_EVENT = 1;
constexpr DWORD CREATE_THREAD_DEBUG_EVENT = 2;
constexpr DWORD CREATE_PROCESS_DEBUG_EVENT = 3;
constexpr DWORD EXIT_THREAD_DEBUG_EVENT = 4;
constexpr DWORD EXIT_PROCESS_DEBUG_EVENT = 5;
constexpr DWORD LOAD_DLL_DEBUG_EVENT = 6;
constexpr DWORD UNLOAD_DLL_DEBUG_EVENT = 7;
constexpr DWORD OUTPUT_DEBUG_STRING_EVENT = 8;
constexpr DWORD RIP_EVENT = 9;

constexpr DWORD DBG_CONTINUE = 0x00010002;
constexpr DWORD DBG_EXCEPTION_NOT_HANDLED = 0x80010001;


// Both ends of an anonymous pipe (pipe2), of 1 MiB when the system allows it. The ends are closed
// on exec: a child gets one only as a standard handle of its start-up information. `inheritable`
// is accepted for that reason.
bool CreatePipe(UniqueFd& readEnd, UniqueFd& writeEnd, bool inheritable);

// The bytes that can be read from a pipe end without blocking (FIONREAD).
bool PeekNamedPipe(int readEnd, DWORD* bytesAvailable);

// read() on a pipe end, retried when interrupted; `read` gets the count (0 at its end).
bool ReadFile(int readEnd, void* buffer, DWORD count, DWORD* read);

// The one start-up information of both process starts (CreateProcessW here, CreateProcessAsUserW
// in UserProcess.h): a program that links both must see a single layout of it.
struct STARTUPINFOW {
    // CreateProcessW: with `useStdHandles` the child's standard input, output and error are these
    // descriptors; otherwise it gets the caller's own.
    bool useStdHandles = false;
    int hStdInput = -1;
    int hStdOutput = -1;
    int hStdError = -1;
    // CreateProcessAsUserW: accepted; there is one desktop.
    std::u16string lpDesktop;
    // Both starts, not a Windows field: the program as an open descriptor (not a standard one),
    // executed as it is (fexecve), so that the file checked is the file run; -1 executes the
    // program by its absolute path.
    int imageFd = -1;
};

// A started child process. Copies share the one process; it is reaped when the last copy is closed
// after it ended (a child killed through TerminateProcess is waited for then).
class ChildProcess {
public:
    struct State;
    ChildProcess() = default;
    explicit ChildProcess(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool isValid() const { return m_state != nullptr; }
    DWORD processId() const;
    void close() { m_state.reset(); }
    State* state() const { return m_state.get(); }

private:
    std::shared_ptr<State> m_state;
};

// Shared by both process starts as STARTUPINFOW is; only CreateProcessW fills `hProcess`.
struct PROCESS_INFORMATION {
    ChildProcess hProcess;
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};

// Starts `applicationName` (an absolute path; the search path is never used, no shell runs). The
// child's argv[0] is the path and its other arguments are `commandLine` split as the C run-time
// library splits a command line, less its first word (the program's name as the caller wrote it):
// blanks and tabs separate words, double quotes group, 2n backslashes before a quote give n and
// the quote groups, 2n+1 give n and a literal quote, "" inside quotes gives a quote, other
// backslashes are literal. `currentDirectory` is the child's working folder (empty: the caller's).
// `environment` is null (the child gets the caller's) or, with CREATE_UNICODE_ENVIRONMENT, a block
// of UTF-16 "NAME=value" entries, each ended by a NUL and the block by another, which is all the
// child gets (the ANSI form is refused). CREATE_NEW_CONSOLE is accepted and
// has no meaning here; DEBUG_PROCESS or DEBUG_ONLY_THIS_PROCESS make the calling thread the one
// whose WaitForDebugEvent reports the child. False with the last error: ERROR_INVALID_PARAMETER
// for a relative path or an ANSI environment, ERROR_FILE_NOT_FOUND for a missing program, or the
// error of starting it.
bool CreateProcessW(const std::u16string& applicationName, const std::u16string& commandLine, bool inheritHandles,
                    DWORD creationFlags, const void* environment, const std::u16string& currentDirectory,
                    const STARTUPINFOW& startupInfo, PROCESS_INFORMATION& processInformation);

// The command line split by the run-time library's rules, its first word included.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine);

struct DEBUG_EVENT {
    DWORD dwDebugEventCode = 0;
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
    // EXCEPTION_DEBUG_EVENT
    EXCEPTION_RECORD ExceptionRecord;
    DWORD dwFirstChance = 0;
    // EXIT_PROCESS_DEBUG_EVENT
    DWORD dwExitCode = 0;
};

// Waits up to `milliseconds` for an event of a child that the calling thread started with a
// debug flag and still holds a handle of. False with ERROR_SEM_TIMEOUT (121) when none came.
bool WaitForDebugEvent(DEBUG_EVENT& event, DWORD milliseconds);

// The child was never stopped, so there is nothing to resume: true for a known process.
bool ContinueDebugEvent(DWORD processId, DWORD threadId, DWORD continueStatus);

// STILL_ACTIVE (259) while the child runs; afterwards the code given to TerminateProcess when it
// ended that way, its exit status, or the exception code of the signal that ended it.
bool GetExitCodeProcess(const ChildProcess& process, DWORD& exitCode);

// SIGKILL; `exitCode` is what GetExitCodeProcess reports afterwards. ERROR_ACCESS_DENIED for a
// child that has already ended, as on Windows, unless its debugger was told of its last-chance
// exception and not yet of its end (a Windows child is held at the exception then). The child's
// end is then the debugger's doing: WaitForDebugEvent reports nothing more of it.
bool TerminateProcess(const ChildProcess& process, unsigned exitCode);


} // namespace oslayer
