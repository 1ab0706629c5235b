#include "oslayer/ServiceDispatcher.h"

#include "oslayer/CaseFold.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/JsonText.h"
#include "oslayer/PipeServer.h"
#include "oslayer/ProcStat.h"
#include "oslayer/RootVariable.h"
#include "oslayer/ServiceDatabase.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Utf.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace oslayer {

struct ServiceStatusHandleData {
    std::u16string name;
};

namespace {

constexpr int kControlReadMs = 5000;

struct DispatcherState {
    std::mutex mutex;
    std::u16string name;
    LPHANDLER_FUNCTION handler;
    SERVICE_STATUS status;
    ServiceStatusHandleData handle;
    int endFd = -1; // signalled when the service has stopped or its main returned
};

DispatcherState& dispatcher()
{
    static DispatcherState state;
    return state;
}

std::vector<std::u16string> startArguments(const std::u16string& name)
{
    std::vector<std::u16string> arguments {name};
    const char* text = RootChosenVariable("VELMAR_SERVICE_ARGS");
    if (text)
        for (const QJsonValue& value : oslayer::ParseJsonText(QByteArray(text)).array())
            arguments.push_back(value.toString().toStdU16String());
    return arguments;
}

// Whether the manager started this process for a service: its marker names a registered service
// and the process runs as the service account.
bool launchedByManager(std::u16string& name)
{
    // Only a start by root for root (the manager) names the service; never a launcher's for another account.
    const char* marker = RootChosenVariable("VELMAR_SERVICE_NAME");
    if (!marker || !*marker || ::geteuid() != 0)
        return false;
    name = Utf8ToUtf16(marker);
    detail::ServiceEntry entry;
    return detail::ReadServiceEntry(name, entry) == ERROR_SUCCESS;
}

UniqueFd listenForControls(const std::u16string& name)
{
    const std::string path = detail::ServiceControlSocketPath(name);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return UniqueFd();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const mode_t previous = ::umask(0077);
    const bool ok = fd.isValid() && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    && ::listen(fd.get(), 8) == 0;
    ::umask(previous);
    return ok ? std::move(fd) : UniqueFd();
}

// The starter waits for the service's first status (or the end of its main); taken once.
int gReadyFd = -1;
std::once_flag gToldStarter;

void tellStarter()
{
    std::call_once(gToldStarter, [] {
        if (gReadyFd < 0)
            return;
        const char byte = 1;
        (void)!::write(gReadyFd, &byte, 1);
        ::close(gReadyFd);
    });
}

// One control from the manager: only a root peer is heard.
void serveControl(int fd)
{
    PipePeer peer;
    if (!GetPipePeer(fd, peer) || peer.uid != 0)
        return;
    std::string line;
    char buffer[64];
    while (line.find('\n') == std::string::npos && line.size() < sizeof buffer) {
        pollfd wait {fd, POLLIN, 0};
        if (::poll(&wait, 1, kControlReadMs) <= 0)
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        line.append(buffer, static_cast<size_t>(n));
    }
    const DWORD control = static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 10));
    DispatcherState& state = dispatcher();
    LPHANDLER_FUNCTION handler;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        handler = state.handler;
    }
    DWORD error = ERROR_SUCCESS;
    if (handler)
        handler(control);
    else
        error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    SERVICE_STATUS status;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        status = state.status;
    }
    const std::string reply = detail::StatusToJson(status, error);
    (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

void signalEnd()
{
    const std::uint64_t one = 1;
    (void)!::write(dispatcher().endFd, &one, sizeof one);
}

} // namespace

bool StartServiceCtrlDispatcherW(const std::vector<SERVICE_TABLE_ENTRYW>& table)
{
    std::u16string name;
    if (!launchedByManager(name)) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    const SERVICE_TABLE_ENTRYW* entry = nullptr;
    for (const SERVICE_TABLE_ENTRYW& candidate : table)
        if (EqualsIgnoreCase(candidate.lpServiceName, name) || table.size() == 1)
            entry = &candidate;
    if (!entry || !entry->lpServiceProc) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    DispatcherState& state = dispatcher();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.name = name;
        state.handle.name = name;
        state.status.dwCurrentState = SERVICE_START_PENDING;
        state.endFd = ::eventfd(0, EFD_CLOEXEC);
    }
    UniqueFd listener = listenForControls(name);
    if (!listener.isValid()) {
        SetLastErrorFromErrno();
        return false;
    }
    if (const char* ready = RootChosenVariable("VELMAR_SERVICE_READY_FD")) {
        gReadyFd = std::atoi(ready);
        ::fcntl(gReadyFd, F_SETFD, FD_CLOEXEC);
        ::unsetenv("VELMAR_SERVICE_READY_FD");
    }
    const std::vector<std::u16string> arguments = startArguments(name);
    std::thread main([entry, arguments] {
        entry->lpServiceProc(arguments);
        tellStarter();
        signalEnd();
    });
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {state.endFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (fds[0].revents) {
            UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.isValid())
                serveControl(connection.get());
        }
    }
    ::unlink(detail::ServiceControlSocketPath(name).c_str());
    main.join();
    SetLastError(ERROR_SUCCESS);
    return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const std::u16string& name, LPHANDLER_FUNCTION handler)
{
    DispatcherState& state = dispatcher();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.name.empty() || !EqualsIgnoreCase(state.name, name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    state.handler = std::move(handler);
    return &state.handle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status)
{
    DispatcherState& state = dispatcher();
    if (handle != &state.handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    detail::ServiceRunState record;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.status = status;
        record.status = status;
    }
    record.pid = static_cast<DWORD>(::getpid());
    ProcStat stat;
    ReadProcStat(::getpid(), stat);
    record.startTicks = stat.startTicks;
    const DWORD error = detail::WriteServiceState(state.name, record);
    tellStarter();
    if (status.dwCurrentState == SERVICE_STOPPED)
        signalEnd();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    return true;
}

} // namespace oslayer
