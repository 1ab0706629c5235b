#include "oslayer/WinSock.h"

#include "oslayer/ErrorMapping.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace oslayer {

namespace {

int wsaErrorOfErrno(int err)
{
    switch (err) {
    case EAGAIN:
    case EINPROGRESS:
    case EALREADY:
        return WSAEWOULDBLOCK;
    case ENOTCONN:
    case EDESTADDRREQ:
        return WSAENOTCONN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EINVAL:
    case EISCONN:
        return WSAEINVAL;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    default:
        return WSAEOPNOTSUPP; // stands for every error without a closer WinSock meaning
    }
}

int failWithErrno()
{
    SetLastError(static_cast<DWORD>(wsaErrorOfErrno(errno)));
    return SOCKET_ERROR;
}

int osFamily(int family)
{
    return family == WSA_AF_INET6 ? AF_INET6 : family == WSA_AF_INET ? AF_INET : -1;
}

// Windows-form address into a Linux one; false when the family is unknown or the length short.
bool toOs(const void* address, int length, sockaddr_storage* out, socklen_t* outLength)
{
    if (!address || length < 2 || length > static_cast<int>(sizeof(sockaddr_storage)))
        return false;
    std::uint16_t family = 0;
    std::memcpy(&family, address, 2);
    std::memset(out, 0, sizeof *out);
    std::memcpy(out, address, static_cast<size_t>(length));
    if (family == WSA_AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
        out->ss_family = AF_INET;
        *outLength = sizeof(sockaddr_in);
        return true;
    }
    if (family == WSA_AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
        out->ss_family = AF_INET6;
        *outLength = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Linux-form address into the caller's Windows-form buffer, cut to its length.
void fromOs(const sockaddr_storage& address, socklen_t length, void* out, int* outLength)
{
    if (!out || !outLength)
        return;
    sockaddr_storage copy = address;
    std::uint16_t family = copy.ss_family == AF_INET6 ? WSA_AF_INET6 : copy.ss_family == AF_INET ? WSA_AF_INET : 0;
    std::memcpy(&copy, &family, 2);
    const int n = std::min<int>(*outLength, static_cast<int>(length));
    if (n > 0)
        std::memcpy(out, &copy, static_cast<size_t>(n));
    *outLength = static_cast<int>(length);
}

int result(ssize_t value)
{
    return value < 0 ? failWithErrno() : static_cast<int>(value);
}

std::atomic<AddrInfoFunction> gAddrInfoOverride { nullptr };

} // namespace

int WSAStartup(std::uint16_t, std::uint16_t* reported)
{
    if (reported)
        *reported = 0x0202;
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    return static_cast<int>(GetLastError());
}

SOCKET WSASocketW(int family, int type, int protocol)
{
    const int osType = type == WSA_SOCK_STREAM ? SOCK_STREAM : type == WSA_SOCK_DGRAM ? SOCK_DGRAM : SOCK_RAW;
    const int fd = ::socket(osFamily(family), osType | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        failWithErrno();
        return INVALID_SOCKET;
    }
    return fd;
}

int closesocket(SOCKET socket)
{
    return ::close(socket) < 0 ? failWithErrno() : 0;
}

int shutdown(SOCKET socket, int how)
{
    const int osHow = how == WSA_SD_RECEIVE ? SHUT_RD : how == WSA_SD_SEND ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(socket, osHow) < 0 ? failWithErrno() : 0;
}

int bind(SOCKET socket, const void* address, int length)
{
    sockaddr_storage os;
    socklen_t osLength = 0;
    if (!toOs(address, length, &os, &osLength)) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return ::bind(socket, reinterpret_cast<sockaddr*>(&os), osLength) < 0 ? failWithErrno() : 0;
}

int connect(SOCKET socket, const void* address, int length)
{
    sockaddr_storage os;
    socklen_t osLength = 0;
    if (!toOs(address, length, &os, &osLength)) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return ::connect(socket, reinterpret_cast<sockaddr*>(&os), osLength) < 0 ? failWithErrno() : 0;
}

int send(SOCKET socket, const void* data, int length)
{
    return result(::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int sendto(SOCKET socket, const void* data, int length, const void* to, int toLength)
{
    sockaddr_storage os;
    socklen_t osLength = 0;
    if (!toOs(to, toLength, &os, &osLength)) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return result(::sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&os),
                           osLength));
}

int recv(SOCKET socket, void* buffer, int length)
{
    return result(::recv(socket, buffer, static_cast<size_t>(length), 0));
}

int recvfrom(SOCKET socket, void* buffer, int length, void* from, int* fromLength)
{
    sockaddr_storage os {};
    socklen_t osLength = sizeof os;
    const ssize_t n = ::recvfrom(socket, buffer, static_cast<size_t>(length), MSG_TRUNC, reinterpret_cast<sockaddr*>(&os),
                                 &osLength);
    if (n < 0)
        return failWithErrno();
    fromOs(os, osLength, from, fromLength);
    int type = 0;
    socklen_t typeLength = sizeof type;
    ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength);
    if (type != SOCK_STREAM && n > length) {
        SetLastError(WSAEMSGSIZE);
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

int getsockname(SOCKET socket, void* address, int* length)
{
    sockaddr_storage os {};
    socklen_t osLength = sizeof os;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&os), &osLength) < 0)
        return failWithErrno();
    fromOs(os, osLength, address, length);
    return 0;
}

int getpeername(SOCKET socket, void* address, int* length)
{
    sockaddr_storage os {};
    socklen_t osLength = sizeof os;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&os), &osLength) < 0)
        return failWithErrno();
    fromOs(os, osLength, address, length);
    return 0;
}

int ioctlsocket(SOCKET socket, long command, unsigned long* argument)
{
    if (command == WSA_FIONBIO) {
        const int flags = ::fcntl(socket, F_GETFL);
        if (flags < 0)
            return failWithErrno();
        const int wanted = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(socket, F_SETFL, wanted) < 0 ? failWithErrno() : 0;
    }
    if (command == WSA_FIONREAD) {
        int count = 0;
        if (::ioctl(socket, FIONREAD, &count) < 0)
            return failWithErrno();
        *argument = static_cast<unsigned long>(count);
        return 0;
    }
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

int setsockopt(SOCKET socket, int level, int name, const void* value, int length)
{
    int osLevel = -1;
    int osName = -1;
    if (level == WSA_SOL_SOCKET) {
        osLevel = SOL_SOCKET;
        osName = name == WSA_SO_REUSEADDR ? SO_REUSEADDR
            : name == WSA_SO_BROADCAST  ? SO_BROADCAST
            : name == WSA_SO_SNDBUF     ? SO_SNDBUF
            : name == WSA_SO_RCVBUF     ? SO_RCVBUF
            : -1;
        if (name == WSA_SO_LINGER && length >= 4) {
            // Windows' LINGER is two 16-bit fields.
            std::uint16_t fields[2];
            std::memcpy(fields, value, sizeof fields);
            const linger os { fields[0], fields[1] };
            return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &os, sizeof os) < 0 ? failWithErrno() : 0;
        }
    } else if (level == WSA_IPPROTO_TCP && name == WSA_TCP_NODELAY) {
        osLevel = IPPROTO_TCP;
        osName = TCP_NODELAY;
    } else if (level == WSA_IPPROTO_IP && name == WSA_IP_HDRINCL) {
        osLevel = IPPROTO_IP;
        osName = IP_HDRINCL;
    } else if (level == WSA_IPPROTO_IPV6 && name == WSA_IPV6_V6ONLY) {
        osLevel = IPPROTO_IPV6;
        osName = IPV6_V6ONLY;
    }
    if (osName < 0 || length < 4) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    int flag = 0;
    std::memcpy(&flag, value, 4);
    return ::setsockopt(socket, osLevel, osName, &flag, sizeof flag) < 0 ? failWithErrno() : 0;
}

int SetKeepAliveValues(SOCKET socket, bool on, std::uint32_t timeMs, std::uint32_t intervalMs)
{
    const int enable = on ? 1 : 0;
    if (::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable) < 0)
        return failWithErrno();
    if (!on)
        return 0;
    const int idle = static_cast<int>((timeMs + 999) / 1000);
    const int interval = static_cast<int>((intervalMs + 999) / 1000);
    if (idle > 0 && ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) < 0)
        return failWithErrno();
    if (interval > 0 && ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) < 0)
        return failWithErrno();
    return 0;
}

int RoutingInterfaceQuery(const void* destination, int destinationLength, void* result, int* resultLength)
{
    sockaddr_storage os;
    socklen_t osLength = 0;
    if (!toOs(destination, destinationLength, &os, &osLength) || os.ss_family != AF_INET) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failWithErrno();
    int rc = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&os), osLength) < 0) {
        rc = failWithErrno();
    } else {
        sockaddr_storage local {};
        socklen_t localLength = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) < 0)
            rc = failWithErrno();
        else
            fromOs(local, localLength, result, resultLength);
    }
    ::close(fd);
    return rc;
}

int SelectReadable(const SOCKET* sockets, int count, int timeoutMs)
{
    std::vector<pollfd> fds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        fds[static_cast<size_t>(i)] = { sockets[i], POLLIN | POLLPRI, 0 };
    const int n = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    return n < 0 ? failWithErrno() : n;
}

int ConnectProgress(SOCKET socket)
{
    pollfd fd { socket, POLLOUT, 0 };
    if (::poll(&fd, 1, 0) <= 0)
        return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0)
        return -1;
    if (fd.revents & (POLLERR | POLLHUP))
        return -1;
    return (fd.revents & POLLOUT) ? 1 : 0;
}

int ReadableNow(SOCKET socket)
{
    pollfd fd { socket, POLLIN | POLLPRI, 0 };
    if (::poll(&fd, 1, 0) <= 0)
        return 0;
    if (fd.revents & POLLERR)
        return -1;
    return 1;
}

SocketEvent::SocketEvent()
    : mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

SocketEvent::~SocketEvent()
{
    if (mFd >= 0)
        ::close(mFd);
}

void SocketEvent::set()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(mFd, &one, sizeof one);
}

void SocketEvent::reset()
{
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(mFd, &value, sizeof value);
}

int WaitForEventOrSockets(SocketEvent& event, const SOCKET* sockets, int count, bool* ready)
{
    std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
    fds[0] = { event.fd(), POLLIN, 0 };
    for (int i = 0; i < count; ++i)
        fds[static_cast<size_t>(i) + 1] = { sockets[i], POLLIN, 0 };
    for (;;) {
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n > 0 || errno != EINTR)
            break;
    }
    for (int i = 0; i < count; ++i)
        ready[i] = fds[static_cast<size_t>(i) + 1].revents != 0;
    return (fds[0].revents & POLLIN) ? 0 : 1;
}

int GetAddrInfo(const char* name, std::vector<WsaAddress>& addresses)
{
    addresses.clear();
    if (const AddrInfoFunction function = gAddrInfoOverride.load())
        return function(name, addresses);
    addrinfo hints {};
    hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || !list)
        return WSAHOST_NOT_FOUND;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        sockaddr_storage os {};
        std::memcpy(&os, entry->ai_addr, entry->ai_addrlen);
        WsaAddress address {};
        address.length = sizeof address.bytes;
        fromOs(os, entry->ai_addrlen, address.bytes, &address.length);
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return 0;
}

AddrInfoFunction SetAddrInfoForTest(AddrInfoFunction function)
{
    return gAddrInfoOverride.exchange(function);
}

int GetHostName(char* buffer, int size)
{
    return ::gethostname(buffer, static_cast<size_t>(size)) < 0 ? failWithErrno() : 0;
}

} // namespace oslayer
