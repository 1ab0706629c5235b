#pragma once
// Processes (OpenProcess and the queries on a process handle) over /proc and pidfds. A handle
// holds a pidfd, so it stays bound to the process it opened even when the pid is reused later.
// The rights a handle may get follow the kernel's own checks: terminating needs the right to
// signal the process, duplicating handles and full queries need the right to read its
// /proc/<pid>/fd; the limited query and waiting are open to everyone, as on Windows.

#include "oslayer/FileTime.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <string>
#include <vector>

namespace oslayer {

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;

    bool isValid() const { return m_valid; }
    DWORD processId() const { return m_pid; }
    DWORD access() const { return m_access; }
    // The pidfd, or -1 (the current-process handle has none).
    int pidfd() const { return m_pidfd.get(); }
    void close();

    // True while the process the handle was opened for still runs (or is not yet reaped).
    bool isAlive() const;

private:
    friend ProcessHandle OpenProcess(DWORD, bool, DWORD);
    friend ProcessHandle GetCurrentProcess();
    DWORD m_pid = 0;
    DWORD m_access = 0;
    UniqueFd m_pidfd;
    bool m_valid = false;
};

// A handle to the calling process with every right.
ProcessHandle GetCurrentProcess();

// An invalid handle with the last error on failure: ERROR_INVALID_PARAMETER (87) for pid 0 or a
// process that does not exist, ERROR_ACCESS_DENIED (5) for a right the caller does not have.
ProcessHandle OpenProcess(DWORD desiredAccess, bool inheritHandle, DWORD processId);

// The image path (the target of /proc/<pid>/exe). `size` holds the buffer's room in characters
// and receives the path's length without the NUL; a path that does not fit gives
// ERROR_INSUFFICIENT_BUFFER (122). Needs PROCESS_QUERY_(LIMITED_)INFORMATION. `flags` is ignored.
bool QueryFullProcessImageNameW(const ProcessHandle& process, DWORD flags, char16_t* buffer, DWORD* size);

// The creation time from /proc/<pid>/stat; exit, kernel and user times are zero.
bool GetProcessTimes(const ProcessHandle& process, FILETIME& creation, FILETIME& exit, FILETIME& kernel,
                     FILETIME& user);

// SIGKILL; the exit code cannot be carried and is ignored. Needs PROCESS_TERMINATE; a process
// that has already ended gives ERROR_ACCESS_DENIED, as on Windows.
bool TerminateProcess(const ProcessHandle& process, unsigned exitCode);

// CreateProcessW of a program given by absolute path (the search path is never used), with no
// inherited handles beyond standard input, output and error, followed by the wait for its end
// (no time limit) and GetExitCodeProcess: posix_spawn, then waitpid. `arguments` follow the
// program name. A program ended by a signal reports 128 plus the signal number. False with the
// last error set when it cannot be started: ERROR_INVALID_PARAMETER (87) for a relative path.
// A `quiet` child writes its output and errors to /dev/null (a console-less process).
bool CreateProcessAndWait(const std::string& applicationPath, const std::vector<std::string>& arguments,
                          DWORD& exitCode, bool quiet = false);

} // namespace oslayer
