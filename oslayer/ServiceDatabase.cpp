#include "oslayer/ServiceDatabase.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/CaseFold.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/JsonText.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/MonotonicWait.h"
#include "oslayer/Pipes.h"
#include "oslayer/ProcStat.h"
#include "oslayer/RootVariable.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/TextSplit.h"
#include "oslayer/RootOnlyPath.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Utf.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oslayer {

const char16_t kDefaultServiceSddl[] = u"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCSWLORC;;;WD)";

namespace detail {

namespace {

constexpr int kDispatcherWaitMs = 30000;
// A start waits for the dispatcher; the rest of an exchange takes little time.
constexpr int kExchangeDeadlineMs = kDispatcherWaitMs + 15000;
constexpr const char* kFixedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr int kReadyFd = 3;

QString q(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string u(const QString& text) { return text.toStdU16String(); }

// The file name of a service: its case-folded name with everything but letters, digits, '-',
// '_' and '.' written as %XX, so that no name reaches outside the folder.
std::string fileKey(const std::u16string& name)
{
    const std::string folded = Utf16ToUtf8(FoldCase(name));
    std::string key;
    for (unsigned char c : folded) {
        if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !key.empty())) {
            key += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            key += hex;
        }
    }
    return key;
}

bool readTrusted(const std::string& path, std::string& content)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !TrustedMachineFileOwner(info.st_uid))
        return false;
    return ReadWholeFile(path, content) == ERROR_SUCCESS;
}

bool entryFromJson(const std::string& text, ServiceEntry& entry)
{
    const QJsonObject o = oslayer::ParseJsonText(QByteArray::fromStdString(text)).object();
    if (o.isEmpty())
        return false;
    entry.name = u(o.value("name").toString());
    entry.displayName = u(o.value("displayName").toString());
    entry.binaryPath = u(o.value("binaryPath").toString());
    entry.serviceType = static_cast<DWORD>(o.value("type").toDouble(SERVICE_WIN32_OWN_PROCESS));
    entry.startType = static_cast<DWORD>(o.value("startType").toDouble(SERVICE_DEMAND_START));
    entry.errorControl = static_cast<DWORD>(o.value("errorControl").toDouble(SERVICE_ERROR_NORMAL));
    entry.account = u(o.value("account").toString());
    entry.sddl = u(o.value("security").toString());
    return !entry.name.empty();
}

QJsonObject statusObject(const SERVICE_STATUS& s)
{
    QJsonObject o;
    o["type"] = static_cast<double>(s.dwServiceType);
    o["state"] = static_cast<double>(s.dwCurrentState);
    o["controls"] = static_cast<double>(s.dwControlsAccepted);
    o["exitCode"] = static_cast<double>(s.dwWin32ExitCode);
    o["specificExitCode"] = static_cast<double>(s.dwServiceSpecificExitCode);
    o["checkPoint"] = static_cast<double>(s.dwCheckPoint);
    o["waitHint"] = static_cast<double>(s.dwWaitHint);
    return o;
}

void statusFromObject(const QJsonObject& o, SERVICE_STATUS& s)
{
    s.dwServiceType = static_cast<DWORD>(o.value("type").toDouble(SERVICE_WIN32_OWN_PROCESS));
    s.dwCurrentState = static_cast<DWORD>(o.value("state").toDouble(SERVICE_STOPPED));
    s.dwControlsAccepted = static_cast<DWORD>(o.value("controls").toDouble());
    s.dwWin32ExitCode = static_cast<DWORD>(o.value("exitCode").toDouble());
    s.dwServiceSpecificExitCode = static_cast<DWORD>(o.value("specificExitCode").toDouble());
    s.dwCheckPoint = static_cast<DWORD>(o.value("checkPoint").toDouble());
    s.dwWaitHint = static_cast<DWORD>(o.value("waitHint").toDouble());
}

// The rights a generic right stands for on a service.
DWORD mapGeneric(DWORD mask)
{
    DWORD rights = mask & 0x000F01FFu;
    if (mask & RIGHT_GENERIC_ALL)
        rights |= SERVICE_ALL_ACCESS;
    if (mask & RIGHT_GENERIC_READ)
        rights |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE
                  | SERVICE_USER_DEFINED_CONTROL | SERVICE_READ_CONTROL;
    if (mask & RIGHT_GENERIC_WRITE)
        rights |= SERVICE_CHANGE_CONFIG | SERVICE_READ_CONTROL;
    if (mask & RIGHT_GENERIC_EXECUTE)
        rights |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE
                  | SERVICE_USER_DEFINED_CONTROL | SERVICE_READ_CONTROL;
    return rights;
}

bool sidNames(const Sid& sid, uid_t uid)
{
    if (IsEveryoneClassSid(sid))
        return true;
    if (sid == SidSystem() || sid == SidAdministrators())
        return uid == 0;
    uid_t named = 0;
    return UidForSid(sid, named) && named == uid;
}

// Field 3 of /proc/<pid>/stat, after the command name in parentheses.
char processStateLetter(DWORD pid)
{
    std::string content;
    if (ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", content) != ERROR_SUCCESS)
        return 0;
    const size_t close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() ? content[close + 2] : 0;
}

std::vector<std::string> serviceEnvironment(const ServiceEntry& entry, const std::vector<std::u16string>& arguments)
{
    QJsonArray args;
    for (const std::u16string& argument : arguments)
        args.append(q(argument));
    std::vector<std::string> env = {
        "VELMAR_MACHINE_ROOT=" + MachineRoot(),
        std::string("PATH=") + kFixedPath,
        "VELMAR_SERVICE_NAME=" + Utf16ToUtf8(entry.name),
        "VELMAR_SERVICE_ARGS=" + QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString(),
        "VELMAR_SERVICE_READY_FD=" + std::to_string(kReadyFd),
    };
    if (const char* user = RootChosenVariable("VELMAR_INTERACTIVE_USER"))
        env.push_back(std::string("VELMAR_INTERACTIVE_USER=") + user);
    return env;
}

// The grandchild: its own session, stdio on /dev/null, the ready pipe as fd 3, then the program.
[[noreturn]] void execService(const std::string& program, char* const argv[], char* const envp[], int readyFd,
                              int errorFd, const int gate[2])
{
    // The service runs only once the starter has recorded it as start-pending: were it to report a
    // status first, that record would overwrite it.
    ::close(gate[1]);
    char go = 0;
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    ::close(gate[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (readyFd == kReadyFd)
        ::fcntl(kReadyFd, F_SETFD, 0);
    else
        ::dup2(readyFd, kReadyFd);
    // Only stdio, the ready pipe and the exec-error pipe may survive into the service.
    constexpr int kErrorFd = 100;
    ::dup3(errorFd, kErrorFd, O_CLOEXEC);
    for (int fd = kReadyFd + 1; fd < kErrorFd; ++fd)
        ::close(fd);
    ::syscall(SYS_close_range, kErrorFd + 1u, ~0u, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv, envp);
    const int err = errno;
    (void)!::write(kErrorFd, &err, sizeof err);
    _exit(127);
}

// Forks twice so that the service belongs to no caller; the service's pid, or 0 with the error.
// `beforeRun` is called with the service's pid before the service program starts.
DWORD spawnService(const ServiceEntry& entry, const std::vector<std::u16string>& arguments, int readyWrite,
                   DWORD& pid, const std::function<void(DWORD)>& beforeRun)
{
    const std::vector<std::string> words = SplitCommandLine(Utf16ToUtf8(entry.binaryPath));
    if (words.empty())
        return ERROR_FILE_NOT_FOUND;
    const std::string program = MapWindowsPath(words[0]);
    // Checked at every start, not only when the service was registered: a file or folder that
    // another account can change since would choose what runs as root.
    std::string why;
    if (!IsRootOnlyFile(program, &why)) {
        std::fprintf(stderr, "Refusing to start the service %s as root from %s: %s\n", Utf16ToUtf8(entry.name).c_str(),
                     program.c_str(), why.c_str());
        return ERROR_ACCESS_DENIED;
    }
    const std::vector<std::string> env = serviceEnvironment(entry, arguments);
    // Made before the forks: the children of this threaded process only change descriptors and
    // execute.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < words.size(); ++i)
        argv.push_back(const_cast<char*>(words[i].c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& item : env)
        envp.push_back(const_cast<char*>(item.c_str()));
    envp.push_back(nullptr);
    int pidPipe[2], errorPipe[2], gate[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0)
        return SetLastErrorFromErrno();
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        const DWORD error = SetLastErrorFromErrno();
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return error;
    }
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        const DWORD error = SetLastErrorFromErrno();
        for (int fd : {pidPipe[0], pidPipe[1], errorPipe[0], errorPipe[1]})
            ::close(fd);
        return error;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t service = ::fork();
        if (service == 0)
            execService(program, argv.data(), envp.data(), readyWrite, errorPipe[1], gate);
        (void)!::write(pidPipe[1], &service, sizeof service);
        _exit(0);
    }
    ::close(pidPipe[1]);
    ::close(errorPipe[1]);
    ::close(gate[0]);
    pid_t service = -1;
    if (middle > 0) {
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        if (::read(pidPipe[0], &service, sizeof service) != sizeof service)
            service = -1;
    }
    ::close(pidPipe[0]);
    if (service > 0)
        beforeRun(static_cast<DWORD>(service));
    const char go = 1;
    (void)!::write(gate[1], &go, 1);
    ::close(gate[1]);
    int execError = 0;
    const bool failed = service > 0 && ::read(errorPipe[0], &execError, sizeof execError) == sizeof execError;
    ::close(errorPipe[0]);
    if (service <= 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (failed)
        return ErrnoToWinError(execError);
    pid = static_cast<DWORD>(service);
    return ERROR_SUCCESS;
}

} // namespace

std::string ServiceFolder() { return SharedMachineFolder("scm"); }

std::string ServiceEntryPath(const std::u16string& name)
{
    const std::string folder = ServiceFolder();
    return folder.empty() ? std::string() : folder + "/" + fileKey(name) + ".json";
}

std::string ServiceStatePath(const std::u16string& name)
{
    const std::string folder = ServiceFolder();
    return folder.empty() ? std::string() : folder + "/" + fileKey(name) + ".state";
}

std::string ServiceControlSocketPath(const std::u16string& name)
{
    const std::string folder = ServiceFolder();
    return folder.empty() ? std::string() : folder + "/" + fileKey(name) + ".ctl";
}

std::string ServiceManagerSocketPath()
{
    // Beside the database, where only root makes entries: no other account can take the name or
    // put anything in the way of the endpoint.
    const std::string folder = ServiceFolder();
    return folder.empty() ? std::string() : folder + "/ServiceControlManager";
}

DWORD ReadServiceEntry(const std::u16string& name, ServiceEntry& entry)
{
    const std::string path = ServiceEntryPath(name);
    if (path.empty())
        return GetLastError();
    std::string content;
    if (!readTrusted(path, content) || !entryFromJson(content, entry))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    return ERROR_SUCCESS;
}

DWORD WriteServiceEntry(const ServiceEntry& entry)
{
    QJsonObject o;
    o["name"] = q(entry.name);
    o["displayName"] = q(entry.displayName);
    o["binaryPath"] = q(entry.binaryPath);
    o["type"] = static_cast<double>(entry.serviceType);
    o["startType"] = static_cast<double>(entry.startType);
    o["errorControl"] = static_cast<double>(entry.errorControl);
    o["account"] = q(entry.account);
    o["security"] = q(entry.sddl);
    const std::string path = ServiceEntryPath(entry.name);
    if (path.empty())
        return GetLastError();
    return WriteFileAtomically(path, QJsonDocument(o).toJson().toStdString(), 0644);
}

std::vector<ServiceEntry> ListServiceEntries()
{
    std::vector<ServiceEntry> entries;
    const std::string folder = ServiceFolder();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        std::string content;
        ServiceEntry entry;
        if (readTrusted(folder + "/" + name, content) && entryFromJson(content, entry))
            entries.push_back(entry);
    }
    ::closedir(dir);
    return entries;
}

bool ServiceProcessAlive(DWORD pid, unsigned long long startTicks)
{
    ProcStat stat;
    if (pid == 0 || !ReadProcStat(static_cast<pid_t>(pid), stat) || stat.startTicks != startTicks)
        return false;
    const char letter = processStateLetter(pid);
    return letter != 0 && letter != 'Z' && letter != 'X';
}

ServiceRunState ReadServiceState(const std::u16string& name)
{
    ServiceRunState state;
    std::string content;
    const std::string path = ServiceStatePath(name);
    if (path.empty() || !readTrusted(path, content))
        return state;
    const QJsonObject o = oslayer::ParseJsonText(QByteArray::fromStdString(content)).object();
    statusFromObject(o, state.status);
    state.pid = static_cast<DWORD>(o.value("pid").toDouble());
    state.startTicks = o.value("startTicks").toString().toULongLong();
    if (state.status.dwCurrentState != SERVICE_STOPPED && !ServiceProcessAlive(state.pid, state.startTicks)) {
        state.status = SERVICE_STATUS();
        state.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    if (state.status.dwCurrentState == SERVICE_STOPPED)
        state.pid = 0;
    return state;
}

DWORD WriteServiceState(const std::u16string& name, const ServiceRunState& state)
{
    QJsonObject o = statusObject(state.status);
    o["pid"] = static_cast<double>(state.pid);
    o["startTicks"] = QString::number(state.startTicks);
    const std::string path = ServiceStatePath(name);
    if (path.empty())
        return GetLastError();
    return WriteFileAtomically(path, QJsonDocument(o).toJson().toStdString(), 0644);
}

DWORD ServiceRightsFor(const ServiceEntry& entry, uid_t uid)
{
    if (uid == 0)
        return SERVICE_ALL_ACCESS;
    SecurityDescriptorPtr descriptor;
    const std::u16string sddl = entry.sddl.empty() ? std::u16string(kDefaultServiceSddl) : entry.sddl;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, 1, descriptor) || !descriptor->hasDacl)
        return 0;
    DWORD granted = 0, denied = 0;
    for (const ACE& ace : descriptor->dacl.entries) {
        if (!sidNames(ace.sid, uid))
            continue;
        const DWORD rights = mapGeneric(ace.mask);
        if (ace.type == ACCESS_DENIED_ACE_TYPE)
            denied |= rights & ~granted;
        else
            granted |= rights & ~denied;
    }
    return granted;
}

DWORD StartServiceAsRoot(const ServiceEntry& entry, const std::vector<std::u16string>& arguments)
{
    if (entry.startType == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    const std::string lockPath = ServiceStatePath(entry.name) + ".lock";
    FileLock lock(lockPath);
    if (!lock.locked())
        return lock.error();
    if (ReadServiceState(entry.name).status.dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return SetLastErrorFromErrno();
    DWORD pid = 0;
    const DWORD spawned = spawnService(entry, arguments, ready[1], pid, [&entry](DWORD servicePid) {
        ProcStat stat;
        ReadProcStat(static_cast<pid_t>(servicePid), stat);
        ServiceRunState state;
        state.status.dwCurrentState = SERVICE_START_PENDING;
        state.pid = servicePid;
        state.startTicks = stat.startTicks;
        WriteServiceState(entry.name, state);
    });
    ::close(ready[1]);
    UniqueFd readyRead(ready[0]);
    if (spawned != ERROR_SUCCESS)
        return spawned;
    // The dispatcher writes one byte at the service's first status; an ended process closes the
    // pipe without it.
    pollfd wait {readyRead.get(), POLLIN, 0};
    int rc;
    while ((rc = ::poll(&wait, 1, kDispatcherWaitMs)) < 0 && errno == EINTR) {
    }
    char byte = 0;
    if (rc > 0 && ::read(readyRead.get(), &byte, 1) == 1)
        return ERROR_SUCCESS;
    if (rc == 0)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    return ERROR_PROCESS_ABORTED;
}

DWORD ControlServiceAsRoot(const ServiceEntry& entry, DWORD control, SERVICE_STATUS& status)
{
    const ServiceRunState state = ReadServiceState(entry.name);
    status = state.status;
    if (state.status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (control == SERVICE_CONTROL_STOP && !(state.status.dwControlsAccepted & SERVICE_ACCEPT_STOP))
        return ERROR_INVALID_SERVICE_CONTROL;
    return ExchangeWithRootSocket(ServiceControlSocketPath(entry.name), std::to_string(control) + "\n", status,
                                  ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
}

DWORD RightForControl(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP)
        return SERVICE_STOP;
    if (control == SERVICE_CONTROL_INTERROGATE)
        return SERVICE_INTERROGATE;
    return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
}

DWORD ExchangeWithRootSocket(const std::string& path, const std::string& request, SERVICE_STATUS& status,
                             DWORD unreachable)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return unreachable;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // One deadline for the whole exchange: a server that never answers, or one whose queue stays
    // full, does not hold the caller.
    const MonotonicDeadline deadline(kExchangeDeadlineMs);
    const timeval limit {kExchangeDeadlineMs / 1000, 0};
    if (fd.isValid())
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Only root's socket is believed.
    if (!fd.isValid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || CheckPipeServerAccount(fd.get(), 0) != ERROR_SUCCESS)
        return unreachable;
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return unreachable;
    std::string reply;
    char buffer[512];
    for (;;) {
        pollfd wait {fd.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, deadline.remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return unreachable;
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    DWORD error = ERROR_SUCCESS;
    if (!StatusFromJson(reply, status, error))
        return unreachable;
    return error;
}

std::string StatusToJson(const SERVICE_STATUS& status, DWORD error)
{
    QJsonObject o = statusObject(status);
    o["error"] = static_cast<double>(error);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

bool StatusFromJson(const std::string& text, SERVICE_STATUS& status, DWORD& error)
{
    const QJsonObject o = oslayer::ParseJsonText(QByteArray::fromStdString(text)).object();
    if (o.isEmpty())
        return false;
    statusFromObject(o, status);
    error = static_cast<DWORD>(o.value("error").toDouble());
    return true;
}

} // namespace detail
} // namespace oslayer
