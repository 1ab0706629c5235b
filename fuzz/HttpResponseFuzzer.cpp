// HTTP responses of any bytes, served by an in-process loopback listener to the networking
// library's HTTP client. The first input byte picks the request (GET or HEAD, pipelined or not,
// read by pieces or all at once) and how the rest is cut into pieces; the client must end every
// request (done or failed) within its time-out, and never deliver more than was sent. The rest is
// also read as a header for WexoHttpLocation.

#include "common/FuzzSupport.h"
#include "netlib/Socket.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "tests/helpers/LoopbackListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using VelmarFuzz::check;

constexpr std::int32_t sel(const char (&t)[5])
{
    return WexoLibTag(t[0], t[1], t[2], t[3]);
}

// Ends the server's waits as soon as the client has finished with the input.
struct Wake {
    int fd = ::eventfd(0, EFD_CLOEXEC);
    ~Wake() { ::close(fd); }
    void signal() const
    {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
};

// Waits up to `ms` for `fd`; false when the time ran out or the client has finished.
bool waitFor(int fd, int wake, int ms)
{
    pollfd p[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
    return ::poll(p, 2, ms) > 0 && !(p[1].revents & POLLIN) && (p[0].revents & POLLIN);
}

// Reads what the client sends for up to `ms`, so that the answer follows the request.
void drain(int fd, int wake, int ms)
{
    char buffer[8192];
    while (waitFor(fd, wake, ms) && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
        ms = 1;
}

// Serves one connection, the input's only one: the listener closes once it is accepted, so that a
// client that opens another gets a refusal at once rather than waiting out its time-out, and no
// connection is left for the next input to meet.
void serve(int listener, int wake, const std::vector<std::string>& pieces)
{
    const bool connected = waitFor(listener, wake, 3000);
    const int fd = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (fd < 0)
        return;
    drain(fd, wake, 1000);
    for (const std::string& piece : pieces) {
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::shutdown(fd, SHUT_WR);
    drain(fd, wake, 200);
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool sockets = (SocketCreate(0, 0, 0), true);
    (void)sockets;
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
    const Wake wake;
    std::thread server(serve, listener, wake.fd, pieces);

    WexoHttpRef* http = WexoHttpCreate(4096);
    WexoHttpControl(http, sel("time"), 2000, 0, nullptr);
    WexoHttpControl(http, sel("keep"), 5, 0, nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
    const bool head = mode & 1;
    if (mode & 2) {
        WexoHttpControl(http, sel("pipe"), 1, 0, nullptr);
        WexoHttpGet(http, url.c_str(), 0);
        WexoHttpGet(http, url.c_str(), 0);
        WexoHttpGet(http, nullptr, 0);
    } else {
        WexoHttpGet(http, url.c_str(), head);
    }

    std::int64_t delivered = 0;
    int completed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    std::vector<char> all(rest.size() + 2);
    for (;;) {
        check(std::chrono::steady_clock::now() < deadline, "the request never ended");
        WexoHttpUpdate(http);
        std::int32_t n = 0;
        if (mode & 4) {
            n = WexoHttpReceiveAll(http, all.data(), static_cast<std::int32_t>(all.size()));
            if (n >= 0) {
                check(n <= static_cast<std::int32_t>(rest.size()), "more body than was sent");
                break;
            }
        } else {
            char piece[333];
            n = WexoHttpRecv(http, piece, 1, sizeof piece);
            if (n > 0) {
                delivered += n;
                check(delivered <= static_cast<std::int64_t>(rest.size()), "more body than was sent");
                continue;
            }
        }
        if (n == -1 && (mode & 2) && ++completed < 2) {
            WexoHttpControl(http, sel("pnxt"), 0, 0, nullptr);
            continue;
        }
        if (n < 0 && n != -3)
            break;
        SocketControl(nullptr, sel("poll"), 2, nullptr, nullptr);
    }
    char textOut[1024];
    WexoHttpStatus(http, sel("htxt"), textOut, sizeof textOut);
    check(std::strlen(textOut) < sizeof textOut, "header text overran");
    WexoHttpDestroy(http);
    wake.signal();
    server.join();
    return 0;
}
