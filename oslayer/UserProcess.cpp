#include "oslayer/UserProcess.h"

#include "oslayer/Account.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/ProcStat.h"
#include "oslayer/RootVariable.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmpx.h>

namespace oslayer {

namespace {

// In a forked child before it executes: every descriptor but the standard ones and `keep` goes
// with the exec, also one that another thread of the starter opened without O_CLOEXEC meanwhile.
void closeOnExecBeyondStandard(int keep)
{
    constexpr unsigned kFirst = 3;
    if (keep < static_cast<int>(kFirst)) {
        ::syscall(SYS_close_range, kFirst, ~0u, CLOSE_RANGE_CLOEXEC);
        return;
    }
    if (static_cast<unsigned>(keep) > kFirst)
        ::syscall(SYS_close_range, kFirst, static_cast<unsigned>(keep) - 1u, CLOSE_RANGE_CLOEXEC);
    ::syscall(SYS_close_range, static_cast<unsigned>(keep) + 1u, ~0u, CLOSE_RANGE_CLOEXEC);
}

constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr const char* kFixedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

uid_t processUid(pid_t pid)
{
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(pid);
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : kNoUid;
}

std::string exitsFolder()
{
    return MachineRootPath("objects/exits");
}

// The folder of a kind of record: root's, below the shared objects folder.
bool ensureFolder(const std::string& folder)
{
    if (SharedMachineFolder("objects").empty())
        return false;
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && TrustedMachineFileOwner(st.st_uid);
}

// `folder`: the exits folder, made already.
void writeRecordIn(const std::string& folder, pid_t pid, unsigned long long startTicks, int code)
{
    ReplaceFileAtomically(folder + "/" + std::to_string(pid),
                          "start=" + std::to_string(startTicks) + " code=" + std::to_string(code) + "\n", 0644);
}

void writeRecord(pid_t pid, unsigned long long startTicks, int code)
{
    const std::string folder = exitsFolder();
    if (ensureFolder(folder))
        writeRecordIn(folder, pid, startTicks, code);
}

// A root program started by CreateProcessAsUserW also records its own end, so that its code is
// there to read when its starter (a service that stopped or was stopped meanwhile) is gone. Only
// plain values: the record is written from an exit handler, after other objects may be gone.
pid_t gOwnRecordPid = 0;
unsigned long long gOwnRecordStart = 0;

void recordOwnExit(int status, void*)
{
    if (gOwnRecordPid == 0 || gOwnRecordPid != ::getpid()) // not in a forked child of the program
        return;
    gOwnRecordPid = 0; // once: an explicit record before a quick exit, or the one on exit
    writeRecord(::getpid(), gOwnRecordStart, status & 0xFF);
}

// Reaps the process on a thread of its own and records how it ended.
void reapAndRecord(pid_t pid)
{
    ProcStat stat;
    const unsigned long long start = ReadProcStat(pid, stat) ? stat.startTicks : 0;
    // The record belongs below the machine root that the process was started under: its folder
    // is found and made now, and the reaper reads no environment, which another thread may be
    // changing by then.
    const std::string folder = exitsFolder();
    const bool recordable = ensureFolder(folder);
    ::unlink((folder + "/" + std::to_string(pid)).c_str());
    std::thread([pid, start, folder, recordable] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return;
        }
        if (recordable)
            writeRecordIn(folder, pid, start,
                          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }).detach();
}

bool readRecord(pid_t pid, DWORD& code)
{
    const std::string path = exitsFolder() + "/" + std::to_string(pid);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[128] = {};
    struct stat st {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && TrustedMachineFileOwner(st.st_uid))
        n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const char* at = n > 0 ? std::strstr(text, "code=") : nullptr;
    if (!at)
        return false;
    code = static_cast<DWORD>(std::strtoul(at + 5, nullptr, 10));
    return true;
}

// How a process ended as the kernel keeps it with a descriptor of the process, once whoever
// became its parent has reaped it (Linux 6.15 on). The starter's record is lost when the starter
// ends before the process does; the process is then reaped by its new parent and only this is left.
struct PidfdInfo {
    uint64_t mask;
    uint64_t cgroupid;
    uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    int32_t exitCode;
};
static_assert(sizeof(PidfdInfo) == 64, "the first version of the kernel's record");
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr uint64_t kPidfdInfoExit = 1u << 3;

bool readKernelExit(int pidfd, DWORD& code)
{
    PidfdInfo info {};
    info.mask = kPidfdInfoExit;
    if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0 || !(info.mask & kPidfdInfoExit))
        return false;
    const int status = info.exitCode;
    code = static_cast<DWORD>(WIFEXITED(status) ? WEXITSTATUS(status)
                                                : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    return true;
}

bool pidfdEnded(int pidfd, int timeoutMs)
{
    pollfd p {pidfd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

std::string narrow(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

} // namespace

bool ArmOwnExitRecord()
{
    static const bool armed = [] {
        const char* value = std::getenv(kOwnExitRecordVariable);
        if (!value)
            return false;
        ::unsetenv(kOwnExitRecordVariable); // the program's own children are not started by its starter
        if (::geteuid() != 0 || std::strcmp(value, "1") != 0)
            return false;
        ProcStat stat;
        gOwnRecordStart = ReadProcStat(::getpid(), stat) ? stat.startTicks : 0;
        gOwnRecordPid = ::getpid();
        return ::on_exit(recordOwnExit, nullptr) == 0;
    }();
    return armed;
}

void RecordOwnExit(int exitCode)
{
    if (ArmOwnExitRecord())
        recordOwnExit(exitCode, nullptr);
}

uid_t InteractiveUserId()
{
    // Root starts a program as the user that root chose, never as one another account named.
    if (const char* named = RootChosenVariable("VELMAR_INTERACTIVE_USER"); named && *named)
        return AccountIdOfName(named);
    uid_t found = kNoUid;
    ::setutxent();
    while (const utmpx* entry = ::getutxent()) {
        if (entry->ut_type != USER_PROCESS)
            continue;
        const std::string line(entry->ut_line, strnlen(entry->ut_line, sizeof entry->ut_line));
        if (line.rfind("tty", 0) == 0 || line.rfind(":", 0) == 0 || line.rfind("seat", 0) == 0) {
            found = AccountIdOfName(std::string(entry->ut_user, strnlen(entry->ut_user, sizeof entry->ut_user)));
            if (found != kNoUid)
                break;
        }
    }
    ::endutxent();
    return found;
}

bool WTSEnumerateSessionsW(std::vector<WTS_SESSION_INFOW>& sessions)
{
    sessions.clear();
    sessions.push_back({0, WTSDisconnected});
    if (InteractiveUserId() != kNoUid)
        sessions.push_back({kInteractiveSessionId, WTSActive});
    return true;
}

bool WTSQuerySessionInformationW(DWORD session, DWORD& connectState)
{
    if (session == 0) {
        connectState = WTSDisconnected;
        return true;
    }
    if (session == kInteractiveSessionId && InteractiveUserId() != kNoUid) {
        connectState = WTSActive;
        return true;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

bool ProcessIdToSessionId(DWORD processId, DWORD& session)
{
    const uid_t uid = processUid(static_cast<pid_t>(processId));
    if (processId == 0 || uid == kNoUid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    session = uid == InteractiveUserId() ? kInteractiveSessionId : 0;
    return true;
}

bool WTSQueryUserToken(DWORD session, UserToken& token)
{
    if (::geteuid() != 0) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return false;
    }
    const uid_t user = session == kInteractiveSessionId ? InteractiveUserId() : kNoUid;
    if (user == kNoUid) {
        SetLastError(ERROR_NO_TOKEN);
        return false;
    }
    token.uid = user;
    return true;
}

bool OpenProcessUserToken(DWORD processId, UserToken& token)
{
    const uid_t uid = processId == 0 ? kNoUid : processUid(static_cast<pid_t>(processId));
    if (uid == kNoUid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    token.uid = uid;
    return true;
}

UserToken LogonProcessToken()
{
    return UserToken {0};
}

bool CreateEnvironmentBlock(const UserToken& token, std::vector<std::u16string>& block)
{
    AccountEntry account;
    if (!token.isValid() || !LookUpAccount(token.uid, account)) {
        SetLastError(ERROR_NONE_MAPPED);
        return false;
    }
    block = {Utf8ToUtf16("HOME=" + account.home), Utf8ToUtf16("USER=" + account.name),
             Utf8ToUtf16("LOGNAME=" + account.name), Utf8ToUtf16("SHELL=" + account.shell),
             Utf8ToUtf16(std::string("PATH=") + kFixedPath), Utf8ToUtf16("VELMAR_MACHINE_ROOT=" + MachineRoot())};
    return true;
}

std::vector<std::u16string> SessionDesktopEnvironment(DWORD processId)
{
    std::string environment;
    if (processId == 0 || ReadWholeFile("/proc/" + std::to_string(processId) + "/environ", environment) != ERROR_SUCCESS)
        return {};
    static const char kName[] = "DISPLAY=";
    for (size_t at = 0; at < environment.size();) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        const std::string item = environment.substr(at, end - at);
        at = end + 1;
        if (item.compare(0, sizeof kName - 1, kName) != 0)
            continue;
        // ":N" or ":N.S" only: a local display, reached through its socket on this machine.
        const std::string display = item.substr(sizeof kName - 1);
        const size_t dot = display.find('.');
        const auto digits = [](const std::string& text) {
            return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
        };
        if (display.size() > 1 && display[0] == ':' &&
            digits(display.substr(1, dot == std::string::npos ? std::string::npos : dot - 1)) &&
            (dot == std::string::npos || digits(display.substr(dot + 1))))
            return {Utf8ToUtf16(item)};
        return {};
    }
    return {};
}

std::vector<std::u16string> CommandLineToArgvW(const std::u16string& commandLine)
{
    std::vector<std::u16string> args;
    std::u16string current;
    bool inQuotes = false;
    bool any = false;
    for (size_t i = 0; i < commandLine.size();) {
        const char16_t c = commandLine[i];
        if (c == u'\\') {
            size_t count = 0;
            while (i < commandLine.size() && commandLine[i] == u'\\') {
                ++count;
                ++i;
            }
            if (i < commandLine.size() && commandLine[i] == u'"') {
                current.append(count / 2, u'\\');
                if (count % 2) {
                    current += u'"';
                    ++i;
                }
            } else {
                current.append(count, u'\\');
            }
            any = true;
            continue;
        }
        if (c == u'"') {
            // Inside quotes, "" stands for one quote mark.
            if (inQuotes && i + 1 < commandLine.size() && commandLine[i + 1] == u'"') {
                current += u'"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            any = true;
            ++i;
            continue;
        }
        if ((c == u' ' || c == u'\t') && !inQuotes) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
            ++i;
            continue;
        }
        current += c;
        any = true;
        ++i;
    }
    if (any)
        args.push_back(current);
    return args;
}

bool CreateProcessAsUserW(const UserToken& token, const std::u16string& commandLine, DWORD creationFlags,
                          const std::vector<std::u16string>* environment, const std::u16string& currentDirectory,
                          const STARTUPINFOW& startup, PROCESS_INFORMATION& information)
{
    AccountEntry account;
    if (!token.isValid() || !LookUpAccount(token.uid, account)) {
        SetLastError(ERROR_NONE_MAPPED);
        return false;
    }
    if (token.uid != ::geteuid() && ::geteuid() != 0) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return false;
    }
    const std::vector<std::u16string> args16 = CommandLineToArgvW(commandLine);
    if (args16.empty() || args16[0].empty() || args16[0][0] != u'/') {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    std::vector<std::u16string> block;
    if (environment)
        block = *environment;
    else if (!CreateEnvironmentBlock(token, block))
        return false;
    // Everything the child needs is made before the fork: it only changes ids and executes.
    std::vector<std::string> args;
    for (const std::u16string& arg : args16)
        args.push_back(narrow(arg));
    std::vector<std::string> env;
    const std::string recordItem = std::string(kOwnExitRecordVariable) + "=";
    for (const std::u16string& entry : block) {
        env.push_back(narrow(entry));
        if (env.back().compare(0, recordItem.size(), recordItem) == 0)
            env.pop_back(); // the layer's own item, set below or not at all
    }
    // A root program of the layer records its own end as well (see ArmOwnExitRecord).
    if (token.uid == 0)
        env.push_back(recordItem + "1");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    const std::string folder = narrow(currentDirectory);
    const bool changeIds = token.uid != ::geteuid();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return SetLastErrorFromErrno(), false;
    const pid_t child = ::fork();
    if (child < 0) {
        SetLastErrorFromErrno();
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        DWORD failure = ERROR_SUCCESS;
        if (changeIds && (::setgroups(account.groups.size(), account.groups.data()) != 0 ||
                          ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0))
            failure = ERROR_ACCESS_DENIED;
        else if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            failure = ERROR_DIRECTORY;
        else if ((creationFlags & CREATE_NEW_CONSOLE) && ::setsid() < 0)
            failure = ERROR_GEN_FAILURE;
        if (failure == ERROR_SUCCESS) {
            closeOnExecBeyondStandard(startup.imageFd);
            if (startup.imageFd >= 0)
                ::fexecve(startup.imageFd, argv.data(), envp.data());
            else
                ::execve(argv[0], argv.data(), envp.data());
            failure = errno == ENOENT || errno == EACCES || errno == ENOEXEC ? ERROR_FILE_NOT_FOUND
                                                                             : ErrnoToWinError(errno);
        }
        (void)!::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    DWORD failure = ERROR_SUCCESS;
    ssize_t n;
    do {
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        SetLastError(failure);
        return false;
    }
    reapAndRecord(child);
    information.dwProcessId = static_cast<DWORD>(child);
    return true;
}

DWORD WaitForSingleObject(const ProcessHandle& process, DWORD milliseconds)
{
    if (!process.isValid() || process.pidfd() < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
    return pidfdEnded(process.pidfd(), timeout) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

bool GetExitCodeProcess(const ProcessHandle& process, DWORD& exitCode)
{
    if (!process.isValid() || process.pidfd() < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!pidfdEnded(process.pidfd(), 0)) {
        exitCode = STILL_ACTIVE;
        return true;
    }
    // The starter writes the record right after it reaps the process, and a starter that ended
    // first leaves the process to a parent that reaps it; give either a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const pid_t pid = static_cast<pid_t>(process.processId());
    while (!readRecord(pid, exitCode) && !readKernelExit(process.pidfd(), exitCode)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            SetLastError(ERROR_NOT_FOUND);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace oslayer
