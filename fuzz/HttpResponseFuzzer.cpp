// HTTP responses of any bytes, served to the networking library's HTTP client over loopback. The
// first input byte picks the request (GET or HEAD, pipelined or not, read by pieces or all at
// once) and how the rest is cut into pieces; the client must end every request (done or failed)
// within its time-out, and never deliver more than was sent. The rest is also read as a header for
// WexoHttpLocation.
//
// The test command runs a fixed budget of inputs, so one input must take one path on every run,
// however loaded the machine: otherwise libFuzzer keeps other inputs and the budget explores
// other ones. Hence one thread plays the server between calls of the client, and each piece is in
// the client's socket before the client is called again; the client's clock stands still while an
// input runs and moves only to expire its time-out; its connections reach only the input's own
// listener; no name is ever looked up in DNS; and the socket layer's background threads, which
// wake by the clock or by each other's signals, are stopped once at the start, their idle work
// done at the end of each input instead.

#include "common/FuzzSupport.h"
#include "netlib/Socket.h"
// A Qt keyword, from the fuzzers' shared precompiled header, that names a field of the layer's.
#undef slots
#include "netlib/SocketLayer.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "oslayer/WinSock.h"
#include "tests/helpers/LoopbackListener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// Code whose coverage counts would differ from run to run: how often a wait goes round depends on
// the machine.
#define VELMAR_NOT_COUNTED __attribute__((noinline, no_sanitize("coverage")))

namespace {

using VelmarFuzz::check;

constexpr std::int32_t sel(const char (&t)[5])
{
    return WexoLibTag(t[0], t[1], t[2], t[3]);
}

// The client asks for this port; connect takes it to the input's listener, whose own port differs
// from run to run and would otherwise reach the client's comparisons, and so libFuzzer's mutations.
constexpr std::uint16_t kServedPort = 8080;
constexpr std::int32_t kTimeoutMs = 2000;
// Bounds every wait; only a hang reaches it.
constexpr int kWaitMs = 10000;

struct Served {
    std::uint16_t listenerPort = 0;
    bool listening = false; // until the connection is accepted; later connections are refused
    int clientSocket = -1;  // the client's end of the accepted connection
};
Served gServed;

// The client's clock while an input runs (the main thread only): the same start for every input.
thread_local bool tClockHeld = false;
timespec gHeldTime {};
constexpr timespec kHeldStart { 1000000, 0 };

VELMAR_NOT_COUNTED int systemClock(clockid_t clock, timespec* now)
{
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, now));
}

VELMAR_NOT_COUNTED std::int64_t realMilliseconds()
{
    timespec now {};
    systemClock(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

VELMAR_NOT_COUNTED bool waitFor(int fd, short events, int ms)
{
    pollfd p { fd, events, 0 };
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n >= 0 || errno != EINTR)
            return n > 0;
    }
}

VELMAR_NOT_COUNTED int threadCount()
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// Until only `count` threads are left, so that all a finished thread did falls in this input.
VELMAR_NOT_COUNTED bool awaitThreads(int count)
{
    const std::int64_t until = realMilliseconds() + kWaitMs;
    while (threadCount() > count) {
        if (realMilliseconds() > until)
            return false;
        ::sched_yield();
    }
    return true;
}

VELMAR_NOT_COUNTED bool isServedAddress(const sockaddr* address, socklen_t length)
{
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return v4->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && v4->sin_port == htons(kServedPort);
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && std::memcmp(v6->sin6_addr.s6_addr + 12, &loopback, 4) == 0
            && v6->sin6_port == htons(kServedPort);
    }
    return false;
}

VELMAR_NOT_COUNTED std::uint16_t portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// The client's socket is still the one the server talks to (it may have closed it, and its number
// may have gone to another socket).
VELMAR_NOT_COUNTED bool clientOnConnection(int server)
{
    sockaddr_storage local {};
    sockaddr_storage peer {};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    return server >= 0 && gServed.clientSocket >= 0
        && ::getsockname(gServed.clientSocket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
        && ::getpeername(server, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && portOf(local) == portOf(peer);
}

// Reads the client's requests until `count` of them have ended (each with an empty line), so
// that the answer follows them.
VELMAR_NOT_COUNTED void readRequests(int server, int count)
{
    std::string text;
    int ended = 0;
    while (ended < count && waitFor(server, POLLIN, kWaitMs)) {
        char buffer[4096];
        const ssize_t n = ::recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return;
        text.append(buffer, static_cast<size_t>(n));
        ended = 0;
        for (std::size_t at = text.find("\r\n\r\n"); at != std::string::npos; at = text.find("\r\n\r\n", at + 4))
            ++ended;
    }
}

// Sends one piece and waits until all of it is in the client's socket, so that the client's next
// read sees the same bytes on every run.
VELMAR_NOT_COUNTED bool deliver(int server, const std::string& piece)
{
    const int client = gServed.clientSocket;
    int queued = 0;
    if (::ioctl(client, FIONREAD, &queued) != 0)
        return false;
    int wanted = queued + static_cast<int>(piece.size());
    ::setsockopt(client, SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted);
    std::size_t at = 0;
    while (at < piece.size()) {
        const ssize_t n = ::send(server, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    const bool arrived = at == piece.size() && waitFor(client, POLLIN | POLLRDHUP, kWaitMs);
    const int one = 1;
    ::setsockopt(client, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return arrived;
}

int noNames(const char*, std::vector<oslayer::WsaAddress>&)
{
    return oslayer::WSAHOST_NOT_FOUND;
}

int gThreadsAtRest = 0;

// The socket layer's receive thread (woken by every open, connect and close) and the library's
// idle thread (every 50 ms) would run at moments no input decides.
void quietSocketLayer()
{
    gThreadsAtRest = threadCount();
    SocketCreate(0, 0, 0);
    SocketLayerState* layer = SocketLayer();
    layer->receiveThreadState.store(2);
    layer->receiveEvent->set();
    WexoLibDestroy();
    check(awaitThreads(gThreadsAtRest), "the socket layer's threads did not stop");
    oslayer::SetAddrInfoForTest(noNames);
}

// The idle thread's work: the records of closed sockets and of finished look-ups go.
void releaseClosedRecords()
{
    SocketLayerState* layer = SocketLayer();
    WexoCritGuard lock(nullptr);
    while (SocketRef* socket = layer->closed) {
        layer->closed = socket->closedNext;
        WexoCritKill(&socket->receiveLock);
        SocketFree(layer, socket);
    }
    SocketLookupsReap(layer);
}

struct HeldClock {
    HeldClock()
    {
        gHeldTime = kHeldStart;
        tClockHeld = true;
    }
    ~HeldClock() { tClockHeld = false; }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;
};

struct Client {
    WexoHttpRef* http = nullptr;
    std::uint8_t mode = 0;
    std::size_t sent = 0;
    std::vector<char> all;
    std::int64_t delivered = 0;
    int completed = 0;
    bool ended = false;

    // Calls the client until it has taken all it can; true once the request has ended.
    bool pump()
    {
        while (!ended) {
            WexoHttpUpdate(http);
            std::int32_t n = 0;
            if (mode & 4) {
                n = WexoHttpReceiveAll(http, all.data(), static_cast<std::int32_t>(all.size()));
                if (n >= 0) {
                    check(n <= static_cast<std::int32_t>(sent), "more body than was sent");
                    ended = true;
                    break;
                }
            } else {
                char piece[333];
                n = WexoHttpRecv(http, piece, 1, sizeof piece);
                if (n > 0) {
                    delivered += n;
                    check(delivered <= static_cast<std::int64_t>(sent), "more body than was sent");
                    continue;
                }
            }
            if (n == -1 && (mode & 2) && ++completed < 2) {
                WexoHttpControl(http, sel("pnxt"), 0, 0, nullptr);
                continue;
            }
            ended = n < 0 && n != -3;
            break;
        }
        // A redirect to a name starts a look-up thread; it ends before the client looks again.
        if (SocketLayer()->lookups)
            check(awaitThreads(gThreadsAtRest), "a look-up never ended");
        return ended;
    }
};

} // namespace

// Every connection of the program is the client's: the served address goes to the input's
// listener once its handshake is over, so that the client finds it connected at its first look;
// anything else is refused at once.
extern "C" VELMAR_NOT_COUNTED int connect(int fd, const sockaddr* address, socklen_t length)
{
    if (!gServed.listening || !address || !isServedAddress(address, length)) {
        errno = ECONNREFUSED;
        return -1;
    }
    sockaddr_storage target {};
    std::memcpy(&target, address, length);
    if (target.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(target).sin_port = htons(gServed.listenerPort);
    else
        reinterpret_cast<sockaddr_in6&>(target).sin6_port = htons(gServed.listenerPort);
    const long result = ::syscall(SYS_connect, fd, &target, length);
    if (result != 0 && errno != EINPROGRESS)
        return -1;
    if (result != 0) {
        waitFor(fd, POLLOUT, kWaitMs);
        errno = EINPROGRESS;
    }
    gServed.clientSocket = fd;
    return static_cast<int>(result);
}

// The client's clock (the system's tick) stands still while an input runs.
extern "C" VELMAR_NOT_COUNTED int clock_gettime(clockid_t clock, timespec* now)
{
    if (tClockHeld && clock == CLOCK_MONOTONIC) {
        *now = gHeldTime;
        return 0;
    }
    return systemClock(clock, now);
}

// Some values the client's comparisons see come from addresses, and libFuzzer's mutations take
// compared values up: the program runs with the same address layout every time.
extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    const int current = ::personality(0xffffffff);
    if (current != -1 && !(current & ADDR_NO_RANDOMIZE) && ::personality(current | ADDR_NO_RANDOMIZE) != -1)
        ::execv("/proc/self/exe", *argv); // only returns when it failed: then the layout stays random
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (quietSocketLayer(), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    const VelmarFuzz::CString text = VelmarFuzz::cString(data + 1, size - 1);
    char location[512];
    const std::int32_t needed = WexoHttpLocation(nullptr, text.text.get(), nullptr, 0, nullptr);
    if (needed > 0 && needed <= static_cast<std::int32_t>(sizeof location)) {
        check(WexoHttpLocation(nullptr, text.text.get(), location, needed, nullptr) == 0, "the needed size does not fit");
        check(std::strlen(location) == static_cast<std::size_t>(needed) - 1, "location length");
    }

    // Pieces of 1 to 32 bytes (mode bits 3-7 + 1), or one piece.
    const std::size_t pieceSize = (mode & 0x80) ? rest.size() + 1 : static_cast<std::size_t>((mode >> 3) & 0x0F) + 1;
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < rest.size(); at += pieceSize)
        pieces.push_back(rest.substr(at, pieceSize));
    std::uint16_t port = 0;
    const int listener = VelmarTest::listenOnLoopback(&port, 8);
    check(listener >= 0, "no loopback listener");
    gServed = { port, true, -1 };
    const HeldClock held;

    Client client;
    client.http = WexoHttpCreate(4096);
    client.mode = mode;
    client.sent = rest.size();
    client.all.resize(rest.size() + 2);
    WexoHttpControl(client.http, sel("time"), kTimeoutMs, 0, nullptr);
    WexoHttpControl(client.http, sel("keep"), 5, 0, nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(kServedPort) + "/f";
    if (mode & 2) {
        WexoHttpControl(client.http, sel("pipe"), 1, 0, nullptr);
        WexoHttpGet(client.http, url.c_str(), 0);
        WexoHttpGet(client.http, url.c_str(), 0);
        WexoHttpGet(client.http, nullptr, 0);
    } else {
        WexoHttpGet(client.http, url.c_str(), mode & 1);
    }

    // The client connects and sends its request(s) on its first call. The listener closes once
    // the connection is accepted, so that a client that opens another is refused at once.
    client.pump();
    int server = -1;
    if (gServed.clientSocket >= 0) {
        check(waitFor(listener, POLLIN, kWaitMs), "the connection never came");
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
    gServed.listening = false;
    if (server >= 0)
        readRequests(server, (mode & 2) ? 2 : 1);

    for (const std::string& piece : pieces) {
        if (client.ended || !clientOnConnection(server))
            break;
        check(deliver(server, piece), "a piece never reached the client");
        client.pump();
    }
    if (server >= 0) {
        ::shutdown(server, SHUT_WR);
        if (!client.ended && clientOnConnection(server))
            check(waitFor(gServed.clientSocket, POLLRDHUP, kWaitMs), "the end never reached the client");
    }
    // All was sent: the client ends by itself, or once its time-out has passed.
    constexpr int kCalls = 8;
    for (int call = 0; call < kCalls && !client.pump(); ++call) {
    }
    if (!client.ended) {
        gHeldTime.tv_sec += kTimeoutMs / 1000 + 1;
        for (int call = 0; call < kCalls && !client.pump(); ++call) {
        }
    }
    check(client.ended, "the request never ended");

    char textOut[1024] = "";
    WexoHttpStatus(client.http, sel("htxt"), textOut, sizeof textOut);
    check(std::strlen(textOut) < sizeof textOut, "header text overran");
    WexoHttpDestroy(client.http);
    if (server >= 0)
        ::close(server);
    gServed = {};
    releaseClosedRecords();
    return 0;
}
