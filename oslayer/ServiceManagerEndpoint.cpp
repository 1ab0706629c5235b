#include "oslayer/ServiceManagerEndpoint.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/JsonText.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/MonotonicWait.h"
#include "oslayer/NativePath.h"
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
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace oslayer {

namespace {

// From accept to the request's last byte; the reply then has as long again to leave. A start
// itself waits for the service's dispatcher on top (ServiceDatabase.cpp).
constexpr int kRequestWaitMs = 5000;
std::atomic<int> sRequestWaitMs {kRequestWaitMs};
constexpr size_t kMaxRequest = 64 * 1024;
// Connections of one account served at once: each is a thread of its own, and no account can
// take them all from the others.
constexpr int kConnectionsPerAccount = 8;

// One request line, read with a bound on its size and one deadline for all of it.
bool readRequest(int fd, std::string& line, const detail::MonotonicDeadline& deadline)
{
    char buffer[1024];
    while (line.find('\n') == std::string::npos && line.size() < kMaxRequest) {
        pollfd wait {fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, deadline.remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        line.append(buffer, static_cast<size_t>(n));
    }
    return line.find('\n') != std::string::npos;
}

// Sends the reply within the time left; a caller that reads nothing does not hold the thread.
void sendReply(int fd, const std::string& reply)
{
    const detail::MonotonicDeadline deadline(sRequestWaitMs.load());
    size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd wait {fd, POLLOUT, 0};
        if (::poll(&wait, 1, deadline.remainingMs()) == 0)
            return;
    }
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
    const detail::MonotonicDeadline deadline(sRequestWaitMs.load());
    PipePeer peer;
    std::string line;
    SERVICE_STATUS status;
    DWORD error = ERROR_ACCESS_DENIED;
    if (GetPipePeer(fd, peer) && readRequest(fd, line, deadline)) {
        const QJsonObject request = oslayer::ParseJsonText(QByteArray::fromStdString(line)).object();
        error = request.isEmpty() ? ERROR_INVALID_PARAMETER : handle(request, peer.uid, status);
    }
    sendReply(fd, detail::StatusToJson(status, error));
}

// The connections being served, each on a thread of its own, counted per account.
class Connections {
public:
    // Serves `connection` on a thread of its own, or refuses it at once (busy) when its account
    // already has its share.
    void serve(UniqueFd connection)
    {
        ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (peer.uid != 0 && m_perAccount[peer.uid] >= kConnectionsPerAccount) {
                sendReply(connection.get(), detail::StatusToJson(SERVICE_STATUS(), ERROR_PIPE_BUSY));
                return;
            }
            ++m_perAccount[peer.uid];
            ++m_active;
        }
        const uid_t uid = peer.uid;
        std::thread([this, uid, fd = connection.release()] {
            serveConnection(fd);
            ::close(fd);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (--m_perAccount[uid] == 0)
                m_perAccount.erase(uid);
            --m_active;
            m_idle.notify_all();
        }).detach();
    }

    // Waits until every connection has been answered (each is bounded by its deadlines).
    ~Connections()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_active == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<uid_t, int> m_perAccount;
    int m_active = 0;
};

} // namespace

void SetServiceManagerRequestWaitForTest(int milliseconds)
{
    sRequestWaitMs = milliseconds > 0 ? milliseconds : kRequestWaitMs;
}

namespace {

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
    // Whatever stood there (a socket of an endpoint that ended, anything else) goes, whatever it
    // is; the folder is root's alone.
    if (!RemoveEntryNoFollow(path))
        return SetLastErrorFromErrno();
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
    Connections connections;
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
            connections.serve(std::move(connection));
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
