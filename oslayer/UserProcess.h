#pragma once
// Starting programs for an account on a user's session: the Terminal Services sessions, user
// tokens, environment blocks, CreateProcessAsUserW and job objects, and the exit records of the
// processes a service starts.
//
// Sessions: session 0 holds the services; the interactive session (id 1) is the login of the
// interactive user, the account named by VELMAR_INTERACTIVE_USER, else the owner of the first
// user login at a console or display that utmp lists. A process is in session 1 when it runs as
// that account, else in session 0.
//
// Starting: fork; the child takes the account's groups, gid and uid, changes to the working
// folder, leaves the service's session (setsid, for CREATE_NEW_CONSOLE) and executes the program
// with the command line split into arguments by Windows' rules and the environment block as its
// whole environment. Given an open descriptor of the program, it executes exactly that file
// (fexecve), whatever the name names by then.
//
// Exit records: the starter reaps each process it starts on a thread of its own and writes its
// exit code to <root>/objects/exits/<pid>, with the process's start; any account can read it, so
// a caller that may not wait for another account's child still learns how it ended. A program of
// the layer started as root writes that record itself as well when it exits (kOwnExitRecordVariable
// tells it so), as the kernel keeps a Windows process's code: it stays readable when the starter,
// a service that was stopped or killed meanwhile, is gone before the program ends.
//
// Jobs: JobObject.h.

#include "oslayer/ChildProcess.h" // STARTUPINFOW, PROCESS_INFORMATION, CREATE_NEW_CONSOLE
#include "oslayer/JobObject.h"
#include "oslayer/Processes.h"
#include "oslayer/WinError.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace oslayer {

// ---- exit records ----

// Set by CreateProcessAsUserW ("1") for a program that runs as root; never passed on.
constexpr const char* kOwnExitRecordVariable = "VELMAR_OWN_EXIT_RECORD";

// The program's end, armed once per process at start-up (the machine root's, which every program
// of the layer links): when it runs as root and was told to, it records its own exit code on exit.
bool ArmOwnExitRecord();
// Records `exitCode` at once, for a program that ends without its exit handlers (ExitProcess);
// nothing when the process was not told to record.
void RecordOwnExit(int exitCode);

// ---- sessions and tokens ----

constexpr DWORD WTSActive = 0;
constexpr DWORD WTSDisconnected = 4;
constexpr DWORD kInteractiveSessionId = 1;

struct WTS_SESSION_INFOW {
    DWORD SessionId = 0;
    DWORD State = WTSActive;
};

// Session 0 always, and the interactive session when there is an interactive user.
bool WTSEnumerateSessionsW(std::vector<WTS_SESSION_INFOW>& sessions);
// WTSConnectState of a session; ERROR_INVALID_PARAMETER for one that does not exist.
bool WTSQuerySessionInformationW(DWORD session, DWORD& connectState);
// The session of a process; ERROR_INVALID_PARAMETER when it does not exist.
bool ProcessIdToSessionId(DWORD processId, DWORD& session);

// A token for starting processes: the account it stands for.
struct UserToken {
    uid_t uid = static_cast<uid_t>(-1);
    bool isValid() const { return uid != static_cast<uid_t>(-1); }
};

// The token of the session's user; only root may ask (ERROR_PRIVILEGE_NOT_HELD), and a session
// without a user gives ERROR_NO_TOKEN.
bool WTSQueryUserToken(DWORD session, UserToken& token);
// The token of the account a process runs as (its effective uid).
bool OpenProcessUserToken(DWORD processId, UserToken& token);
// A token of the logon process of a session (winlogon.exe), which runs as root.
UserToken LogonProcessToken();

// The environment that a new process of the account starts with: HOME, USER, LOGNAME and SHELL
// from its account entry, a fixed PATH, and the machine root that this process uses. Nothing of
// the caller's own environment is passed on.
bool CreateEnvironmentBlock(const UserToken& token, std::vector<std::u16string>& block);
// The desktop of the session that a process runs on, as items for an environment block: the
// process's own X display ("DISPLAY=:N" or ":N.S", from its environment) when it is a display of
// this machine; nothing for another host's display or none. No cookie file (XAUTHORITY) is
// carried: a file that the process's account names is no input for a process of another account.
std::vector<std::u16string> SessionDesktopEnvironment(DWORD processId);
// The interactive user, or -1 when there is none.
uid_t InteractiveUserId();

// ---- starting ----

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;

// Windows' splitting of a command line into arguments (CommandLineToArgvW): blanks separate,
// double quotes group, 2n backslashes before a quote give n and a quote mark, 2n+1 give n and a
// literal quote.
std::vector<std::u16string> CommandLineToArgvW(const std::u16string& commandLine);

// Starts the command line as the token's account. Only root may start for another account
// (ERROR_PRIVILEGE_NOT_HELD). `environment` null gives the account's CreateEnvironmentBlock.
// False with the last error: ERROR_BAD_PATHNAME for a relative program path,
// ERROR_DIRECTORY for a working folder that cannot be entered, ERROR_FILE_NOT_FOUND for a
// program that cannot be executed, or the error of the fork.
bool CreateProcessAsUserW(const UserToken& token, const std::u16string& commandLine, DWORD creationFlags,
                          const std::vector<std::u16string>* environment, const std::u16string& currentDirectory,
                          const STARTUPINFOW& startup, PROCESS_INFORMATION& information);

// ---- exit records ----

// Waits for the process of `processId` (opened by the caller while it ran) to end:
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for an invalid handle.
DWORD WaitForSingleObject(const ProcessHandle& process, DWORD milliseconds);
// STILL_ACTIVE while it runs; then the exit code that its starter recorded (128 plus the signal
// that ended it). False with ERROR_NOT_FOUND when no starter recorded it.
bool GetExitCodeProcess(const ProcessHandle& process, DWORD& exitCode);

} // namespace oslayer
