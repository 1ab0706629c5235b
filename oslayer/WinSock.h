#pragma once
// The WinSock subset the networking library uses, with Windows names, socket-address layouts and
// error numbers. Socket addresses cross this interface in the Windows layout: family 2 (16 bytes)
// or 23 (28 bytes), which match Linux's sockaddr_in and sockaddr_in6 but for the family number.
// Errors are mapped from errno once, here; WSAGetLastError reads the thread's last error.

#include "oslayer/WinError.h"

#include <cstdint>
#include <vector>

namespace oslayer {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WSA_AF_INET = 2;
constexpr int WSA_AF_INET6 = 23;
constexpr int WSA_SOCK_STREAM = 1;
constexpr int WSA_SOCK_DGRAM = 2;
constexpr int WSA_SOCK_RAW = 3;

constexpr int WSA_IO_INCOMPLETE = 996;
constexpr int WSA_IO_PENDING = 997;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;

// Option levels and names in their Windows numbers.
constexpr int WSA_SOL_SOCKET = 0xFFFF;
constexpr int WSA_SO_REUSEADDR = 0x0004;
constexpr int WSA_SO_BROADCAST = 0x0020;
constexpr int WSA_SO_LINGER = 0x0080;
constexpr int WSA_SO_SNDBUF = 0x1001;
constexpr int WSA_SO_RCVBUF = 0x1002;
constexpr int WSA_IPPROTO_IP = 0;
constexpr int WSA_IP_HDRINCL = 2;
constexpr int WSA_IPPROTO_TCP = 6;
constexpr int WSA_TCP_NODELAY = 1;
constexpr int WSA_IPPROTO_IPV6 = 41;
constexpr int WSA_IPV6_V6ONLY = 27;

constexpr long WSA_FIONBIO = static_cast<long>(0x8004667EL);
constexpr long WSA_FIONREAD = 0x4004667FL;

constexpr int WSA_SD_RECEIVE = 0;
constexpr int WSA_SD_SEND = 1;
constexpr int WSA_SD_BOTH = 2;

// Version 2.2 is the one there is.
int WSAStartup(std::uint16_t requested, std::uint16_t* reported);
int WSACleanup();
int WSAGetLastError();

// A socket of family 2 or 23 (23 is AF_INET6 at the OS); SOCKET_ERROR-style results elsewhere.
SOCKET WSASocketW(int family, int type, int protocol);
int closesocket(SOCKET socket);
int shutdown(SOCKET socket, int how);
int bind(SOCKET socket, const void* address, int length);
int connect(SOCKET socket, const void* address, int length);
// Sends never raise SIGPIPE; a send to a closed peer fails with WSAECONNRESET.
int send(SOCKET socket, const void* data, int length);
int sendto(SOCKET socket, const void* data, int length, const void* to, int toLength);
int recv(SOCKET socket, void* buffer, int length);
// A datagram longer than the buffer fills it and fails with WSAEMSGSIZE, as on Windows.
int recvfrom(SOCKET socket, void* buffer, int length, void* from, int* fromLength);
int getsockname(SOCKET socket, void* address, int* length);
int getpeername(SOCKET socket, void* address, int* length);
int ioctlsocket(SOCKET socket, long command, unsigned long* argument);
int setsockopt(SOCKET socket, int level, int name, const void* value, int length);

// WSAIoctl SIO_KEEPALIVE_VALS: times in milliseconds, rounded up to whole seconds.
int SetKeepAliveValues(SOCKET socket, bool on, std::uint32_t timeMs, std::uint32_t intervalMs);
// WSAIoctl SIO_ROUTING_INTERFACE_QUERY toward an IPv4 destination: the local interface address
// (16-byte Windows form) that a datagram toward it would leave from.
int RoutingInterfaceQuery(const void* destination, int destinationLength, void* result, int* resultLength);

// select() over the read and exception sets, with poll() so that any descriptor number works:
// the number of sockets that are readable or have an error or hang-up; SOCKET_ERROR on failure.
int SelectReadable(const SOCKET* sockets, int count, int timeoutMs);
// A stream connect in progress: 1 connected (writable, no pending error), -1 failed (Linux shows
// a refused connect as writable, Windows as an exception; SO_ERROR tells them apart), 0 pending.
int ConnectProgress(SOCKET socket);
// 1 when readable (data, end of stream or error), -1 when an error or hang-up is pending, else 0.
int ReadableNow(SOCKET socket);

// A manual-reset event for one waiting thread (the receive thread's wake-up).
class SocketEvent {
public:
    SocketEvent();
    ~SocketEvent();
    SocketEvent(const SocketEvent&) = delete;
    SocketEvent& operator=(const SocketEvent&) = delete;
    bool valid() const { return mFd >= 0; }
    void set();
    void reset();
    int fd() const { return mFd; }

private:
    int mFd;
};

// WSAWaitForMultipleEvents over the event and the sockets' readiness to receive, without
// time-out. On return `ready[i]` is true for each socket with data or an error; the result is
// 0 when the event is set, else 1.
int WaitForEventOrSockets(SocketEvent& event, const SOCKET* sockets, int count, bool* ready);

// getaddrinfo for a stream TCP socket with AI_ADDRCONFIG | AI_V4MAPPED, any family: the
// addresses in Windows form (16 or 28 bytes each, in `addresses` as 28-byte records). 0, or a
// WSA error (WSAHOST_NOT_FOUND when the name has no address).
struct WsaAddress {
    unsigned char bytes[28];
    int length;
};
int GetAddrInfo(const char* name, std::vector<WsaAddress>& addresses);

// Test hook, as the system proxy's: answers every later look-up (null: the system again), so
// that a test can hold a look-up, answer with IPv6 only or fail, never reaching DNS. Returns the
// previous function.
using AddrInfoFunction = int (*)(const char* name, std::vector<WsaAddress>& addresses);
AddrInfoFunction SetAddrInfoForTest(AddrInfoFunction function);

// gethostname.
int GetHostName(char* buffer, int size);

} // namespace oslayer
