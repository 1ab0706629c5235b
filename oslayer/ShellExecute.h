#pragma once
// Starting a program through the shell (ShellExecuteExW) and waiting for it.
//
// The verb "runas", and "open" on a program marked as needing administrator rights (its version
// section carries the mark the manifest would, see oslayer/VersionInfo.h), start the program
// elevated: directly when the caller is already elevated, otherwise through `sudo -n` (when the
// sudo rules let the caller run it without a password) or `pkexec`. When neither will, the
// request counts as a refused elevation prompt: ERROR_CANCELLED (1223). A program ended by a
// signal reports 128 plus the signal number as its exit code, never a code it could exit with
// normally below 128. The exit code of a program started through a launcher is the one the
// program itself reported as root (oslayer/ElevationResult.h), never the launcher's: a launcher
// that refused, failed or was killed before the program started gives ERROR_CANCELLED; a program
// that started and ended without reporting (killed) gives how the launcher ended, 128 plus the
// signal that the launcher passes on.
// Of the caller's environment only the result channel goes with a program that a launcher starts:
// not its display (DISPLAY, XAUTHORITY), which a program of root takes from no other account, nor
// the machine root, which the program, as root, takes from root (MachineRoot.h). A process of root starts a program (as root) on
// root's choices alone: the machine root it works on, and nothing a launcher passed on for
// another account (RootVariable.h).

#include "oslayer/ElevationResult.h"
#include "oslayer/WinError.h"

#include <string>
#include <vector>
#include <sys/types.h>

namespace oslayer {

constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr DWORD SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_RESTORE = 9;

// The started program (the process handle of SHELLEXECUTEINFOW). Closing it does not end or wait
// for the program; a program that already ended is reaped.
class ShellProcess {
public:
    ShellProcess() = default;
    ~ShellProcess();
    ShellProcess(ShellProcess&& other) noexcept;
    ShellProcess& operator=(ShellProcess&& other) noexcept;
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    bool valid() const { return m_pid > 0; }
    explicit operator bool() const { return valid(); }
    DWORD processId() const { return static_cast<DWORD>(m_pid); }

private:
    friend bool ShellExecuteExW(struct SHELLEXECUTEINFOW&);
    friend DWORD WaitForSingleObject(ShellProcess&, DWORD);
    friend bool GetExitCodeProcess(const ShellProcess&, DWORD&);
    void reapIfEnded();
    void ended(int status);

    pid_t m_pid = -1;
    bool m_ended = false;
    DWORD m_exitCode = 0;
    ElevationResultChannel m_result; // open while a launcher runs the program
};

struct SHELLEXECUTEINFOW {
    DWORD fMask = 0;
    std::u16string lpVerb;       // "open", "runas" or empty (open)
    std::u16string lpFile;       // an absolute path
    std::u16string lpParameters; // one command line, split as CommandLineToArgvW splits it
    std::u16string lpDirectory;  // working folder; empty keeps the caller's
    int nShow = SW_SHOWNORMAL;
    ShellProcess hProcess;       // set when fMask holds SEE_MASK_NOCLOSEPROCESS
    // Not a Windows field: the program as an open descriptor (of the file at lpFile), executed as
    // it is whatever lpFile names by then, so that the file that was checked is the one that runs.
    // The program sees lpFile as its name and finds its image open as descriptor 3. A launcher (sudo, pkexec) only takes a path: an
    // elevation that needs one fails with ERROR_NOT_SUPPORTED instead of starting the path.
    int imageFd = -1;
};

// False with the last error: ERROR_FILE_NOT_FOUND for a missing program, ERROR_CANCELLED for a
// refused elevation, ERROR_NO_ASSOCIATION (1155) for an unknown verb, ERROR_NOT_SUPPORTED for an
// image descriptor that would need a launcher, or the error of starting it.
bool ShellExecuteExW(SHELLEXECUTEINFOW& info);

// WAIT_OBJECT_0 once the program has ended; WAIT_TIMEOUT when `milliseconds` is 0 and it still
// runs (other time limits than 0 and INFINITE are not offered); WAIT_FAILED for an empty handle.
DWORD WaitForSingleObject(ShellProcess& process, DWORD milliseconds);

// STILL_ACTIVE (259) while it runs; its exit code, or 128 plus the signal that ended it.
bool GetExitCodeProcess(const ShellProcess& process, DWORD& exitCode);

// Test hook: every elevation request is refused, as if the user declined the prompt (also for an
// elevated caller, who is never asked on Windows). It only ever takes rights away.
void SetElevationPromptRefusedForTest(bool refused);

// Test hook: elevated starts go through `launcher` (a command put before the program, e.g. one
// that exits without running it), also for an elevated caller; empty restores the normal choice.
// It gives no rights: the launcher runs as the caller, and only a root program's own report
// counts as its result.
void SetElevationLauncherForTest(const std::vector<std::string>& launcher);

} // namespace oslayer
