#include "oslayer/Processes.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ProcStat.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace oslayer {

namespace {

constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;
// Rights that reach into the process (its handles or memory): granted to whoever may read its
// descriptor table, the kernel's ptrace-read check.
constexpr DWORD kInspectRights = 0x0002 /* CREATE_THREAD */ | 0x0008 /* VM_OPERATION */ | PROCESS_VM_READ |
                                 0x0020 /* VM_WRITE */ | PROCESS_DUP_HANDLE | 0x0200 /* SET_INFORMATION */ |
                                 PROCESS_QUERY_INFORMATION;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool mayInspect(pid_t pid)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    const int fd = ::open(fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno != EACCES && errno != EPERM;
    ::close(fd);
    return true;
}

DWORD checkRights(const ProcessHandle& process, DWORD needed)
{
    if (!process.isValid())
        return ERROR_INVALID_HANDLE;
    return (process.access() & needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_pid(other.m_pid), m_access(other.m_access), m_pidfd(std::move(other.m_pidfd)), m_valid(other.m_valid)
{
    other.m_valid = false;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        m_pid = other.m_pid;
        m_access = other.m_access;
        m_pidfd = std::move(other.m_pidfd);
        m_valid = other.m_valid;
        other.m_valid = false;
    }
    return *this;
}

void ProcessHandle::close()
{
    m_pidfd.reset();
    m_valid = false;
}

bool ProcessHandle::isAlive() const
{
    if (!m_valid)
        return false;
    if (!m_pidfd.isValid())
        return true; // the calling process
    return pidfdSignal(m_pidfd.get(), 0) == 0 || errno == EPERM;
}

ProcessHandle GetCurrentProcess()
{
    ProcessHandle handle;
    handle.m_pid = static_cast<DWORD>(::getpid());
    handle.m_access = PROCESS_ALL_ACCESS;
    handle.m_valid = true;
    return handle;
}

ProcessHandle OpenProcess(DWORD desiredAccess, bool, DWORD processId)
{
    ProcessHandle handle;
    const auto pid = static_cast<pid_t>(processId);
    if (processId == 0 || pid < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return handle;
    }
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER : ErrnoToWinError(errno));
        return handle;
    }
    handle.m_pid = processId;
    handle.m_access = desiredAccess;
    handle.m_pidfd.reset(pidfd);
    handle.m_valid = true;
    const bool own = pid == ::getpid();
    const bool denied = !own && (((desiredAccess & PROCESS_TERMINATE) && pidfdSignal(pidfd, 0) != 0 && errno == EPERM) ||
                                 ((desiredAccess & kInspectRights) && !mayInspect(pid)));
    if (denied) {
        handle.close();
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return handle;
}

bool QueryFullProcessImageNameW(const ProcessHandle& process, DWORD, char16_t* buffer, DWORD* size)
{
    if (const DWORD error = checkRights(process, kQueryRights); error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    if (!buffer || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    const std::u16string path = Utf8ToUtf16(ProcessExePath(static_cast<pid_t>(process.processId()), &error));
    if (path.empty() || !process.isAlive()) {
        SetLastError(path.empty() ? error : ERROR_INVALID_HANDLE);
        return false;
    }
    if (path.size() + 1 > *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = u'\0';
    *size = static_cast<DWORD>(path.size());
    return true;
}

bool GetProcessTimes(const ProcessHandle& process, FILETIME& creation, FILETIME& exit, FILETIME& kernel,
                     FILETIME& user)
{
    if (const DWORD error = checkRights(process, kQueryRights); error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    ProcStat stat;
    // Read first and check the handle's process afterwards: while it lives, its pid cannot have
    // been given to another process.
    if (!ReadProcStat(static_cast<pid_t>(process.processId()), stat) || !process.isAlive()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    creation = ProcessStartTime(stat);
    exit = kernel = user = FILETIME {};
    return true;
}

bool TerminateProcess(const ProcessHandle& process, unsigned)
{
    if (const DWORD error = checkRights(process, PROCESS_TERMINATE); error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    const int rc = process.pidfd() >= 0 ? pidfdSignal(process.pidfd(), SIGKILL)
                                        : ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    if (rc != 0) {
        SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : ErrnoToWinError(errno));
        return false;
    }
    return true;
}

} // namespace oslayer
