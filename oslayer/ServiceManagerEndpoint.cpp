#include "oslayer/ServiceManagerEndpoint.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/JsonText.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/PipeServer.h"
#include "oslayer/ServiceDatabase.h"
#include "oslayer/UniqueFd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace oslayer {

namespace {

constexpr int kRequestWaitMs = 5000;
constexpr size_t kMaxRequest = 64 * 1024;

// One request line, read with a bound on its size and time.
bool readRequest(int fd, std::string& line)
{
    char buffer[1024];
    while (line.find('\n') == std::string::npos && line.size() < kMaxRequest) {
        pollfd wait {fd, POLLIN, 0};
        if (::poll(&wait, 1, kRequestWaitMs) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        line.append(buffer, static_cast<size_t>(n));
    }
    return line.find('\n') != std::string::npos;
}

// What the caller `uid` asked for, done when the service's DACL allows it.
DWORD handle(const QJsonObject& request, uid_t uid, SERVICE_STATUS& status)
{
    detail::ServiceEntry entry;
    const DWORD error = detail::ReadServiceEntry(request.value("name").toString().toStdU16String(), entry);
    if (error != ERROR_SUCCESS)
        return error;
    const DWORD rights = detail::ServiceRightsFor(entry, uid);
    const QString op = request.value("op").toString();
    if (op == QLatin1String("start")) {
        if (!(rights & SERVICE_START))
            return ERROR_ACCESS_DENIED;
        std::vector<std::u16string> arguments;
        for (const QJsonValue& argument : request.value("args").toArray())
            arguments.push_back(argument.toString().toStdU16String());
        return detail::StartServiceAsRoot(entry, arguments);
    }
    if (op == QLatin1String("control")) {
        const DWORD control = static_cast<DWORD>(request.value("control").toDouble());
        const DWORD needed = detail::RightForControl(control);
        if (needed == 0)
            return ERROR_INVALID_PARAMETER;
        if (!(rights & needed))
            return ERROR_ACCESS_DENIED;
        return detail::ControlServiceAsRoot(entry, control, status);
    }
    return ERROR_INVALID_PARAMETER;
}

void serveConnection(int fd)
{
    PipePeer peer;
    std::string line;
    SERVICE_STATUS status;
    DWORD error = ERROR_ACCESS_DENIED;
    if (GetPipePeer(fd, peer) && readRequest(fd, line)) {
        const QJsonObject request = oslayer::ParseJsonText(QByteArray::fromStdString(line)).object();
        error = request.isEmpty() ? ERROR_INVALID_PARAMETER : handle(request, peer.uid, status);
    }
    const std::string reply = detail::StatusToJson(status, error);
    (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

DWORD bindEndpoint(UniqueFd& listener)
{
    const std::string path = detail::ServiceManagerSocketPath();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty())
        return GetLastError();
    if (path.size() >= sizeof address.sun_path)
        return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // Whatever stood there (a socket of an endpoint that ended, or a squatter's file) goes: the
    // folder is sticky and this is root.
    ::unlink(path.c_str());
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.isValid())
        return SetLastErrorFromErrno();
    const mode_t previous = ::umask(0077);
    const int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::chmod(path.c_str(), 0666) != 0 || ::listen(listener.get(), 64) != 0)
        return SetLastErrorFromErrno();
    return ERROR_SUCCESS;
}

DWORD serve(int stopFd, const std::function<void()>& onListening)
{
    if (::geteuid() != 0 || CheckMachineRoot() != ERROR_SUCCESS || PrepareMachineRoot() != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
    UniqueFd listener;
    const DWORD error = bindEndpoint(listener);
    if (error != ERROR_SUCCESS)
        return error;
    onListening();
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return SetLastErrorFromErrno();
        }
        if (fds[1].revents)
            break;
        UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.isValid())
            serveConnection(connection.get());
    }
    ::unlink(detail::ServiceManagerSocketPath().c_str());
    return ERROR_SUCCESS;
}

} // namespace

DWORD ServeServiceControlManager(int stopFd)
{
    return serve(stopFd, [] {});
}

ServiceControlManagerEndpoint::ServiceControlManagerEndpoint()
{
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::mutex mutex;
    std::condition_variable decided;
    bool done = false;
    m_thread = std::thread([this, &mutex, &decided, &done] {
        const auto tell = [&](bool listening) {
            std::lock_guard<std::mutex> lock(mutex);
            m_listening = listening;
            done = true;
            decided.notify_all();
        };
        if (serve(m_stopFd, [&] { tell(true); }) != ERROR_SUCCESS && !m_listening)
            tell(false);
    });
    std::unique_lock<std::mutex> lock(mutex);
    decided.wait(lock, [&] { return done; });
}

ServiceControlManagerEndpoint::~ServiceControlManagerEndpoint()
{
    const std::uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_stopFd);
}

} // namespace oslayer
