#include "helpers/RawTcpServer.h"

#include "helpers/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <strings.h>

namespace VelmarTest {

namespace {

// Bytes the request still needs after its head: -1 unknown (chunked: read to the last chunk).
long bodyLength(const std::string& head)
{
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
            return std::strtol(head.c_str() + at + 15, nullptr, 10);
        if (strncasecmp(head.c_str() + at, "transfer-encoding:", 18) == 0)
            return -1;
    }
    return 0;
}

} // namespace

std::string RawConnection::readSome(int ms)
{
    pollfd fds[2] = { { mFd, POLLIN, 0 }, { mServer->wakeFd(), POLLIN, 0 } };
    if (::poll(fds, 2, ms) <= 0 || fds[1].revents)
        return {};
    char buffer[65536];
    const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string RawConnection::readRequest()
{
    auto fillUntil = [&](const std::function<bool()>& done) {
        while (!done()) {
            const std::string more = readSome(10000);
            if (more.empty())
                return false;
            mPending += more;
        }
        return true;
    };
    std::size_t headEnd = std::string::npos;
    if (!fillUntil([&] { return (headEnd = mPending.find("\r\n\r\n")) != std::string::npos; }))
        return {};
    headEnd += 4;
    const long length = bodyLength(mPending.substr(0, headEnd));
    std::size_t end = headEnd;
    if (length >= 0) {
        if (!fillUntil([&] { return mPending.size() >= headEnd + static_cast<size_t>(length); }))
            return {};
        end = headEnd + static_cast<size_t>(length);
    } else {
        std::size_t last = std::string::npos;
        if (!fillUntil([&] { return (last = mPending.find("\r\n0\r\n\r\n", headEnd - 2)) != std::string::npos; }))
            return {};
        end = last + 7;
    }
    std::string request = mPending.substr(0, end);
    mPending.erase(0, end);
    mServer->keep(request);
    return request;
}

void RawConnection::send(const std::vector<std::string>& pieces, int gapMs)
{
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && gapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        std::size_t sent = 0;
        while (sent < pieces[i].size()) {
            const ssize_t n = ::send(mFd, pieces[i].data() + sent, pieces[i].size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }
}

bool RawConnection::waitForClose(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2] = { { mFd, POLLIN, 0 }, { mServer->wakeFd(), POLLIN, 0 } };
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            return false;
        // What the client did comes first: a close that came before the server's end counts.
        if (!fds[0].revents)
            return false;
        char buffer[4096];
        if (::recv(mFd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
}

void RawConnection::reset()
{
    const linger abortive { 1, 0 };
    ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::shutdown(mFd, SHUT_RDWR);
}

void RawConnection::tunnelTo(std::uint16_t port, int ms)
{
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    // Whatever the client sent after its request head goes first.
    bool open = mPending.empty() || ::send(upstream, mPending.data(), mPending.size(), MSG_NOSIGNAL) > 0;
    mPending.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fds[3] = { { mFd, POLLIN, 0 }, { upstream, POLLIN, 0 }, { mServer->wakeFd(), POLLIN, 0 } };
        if (left.count() <= 0 || ::poll(fds, 3, static_cast<int>(left.count())) <= 0 || fds[2].revents)
            break;
        for (int side = 0; side < 2 && open; ++side) {
            if (!fds[side].revents)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
            open = n > 0 && ::send(fds[1 - side].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
    }
    ::close(upstream);
}

RawTcpServer::RawTcpServer(std::vector<Script> scripts)
    : mScripts(std::move(scripts))
{
    mListener = listenOnLoopback(&mPort, 16);
    if (::pipe(mWake) != 0)
        mWake[0] = mWake[1] = -1;
    mAcceptor = std::thread([this] { acceptLoop(); });
}

RawTcpServer::~RawTcpServer()
{
    if (mWake[1] >= 0)
        [[maybe_unused]] const ssize_t n = ::write(mWake[1], "x", 1);
    mAcceptor.join();
    for (std::thread& handler : mHandlers)
        handler.join();
    ::close(mListener);
    ::close(mWake[0]);
    ::close(mWake[1]);
}

std::string RawTcpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<std::string> RawTcpServer::requests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

void RawTcpServer::keep(const std::string& request)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(request);
}

void RawTcpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { mListener, POLLIN, 0 }, { mWake[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents)
            return;
        const int fd = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int index = mConnections.fetch_add(1);
        const Script& script = mScripts[static_cast<size_t>(index) < mScripts.size() ? static_cast<size_t>(index)
                                                                                     : mScripts.size() - 1];
        mHandlers.emplace_back([this, fd, &script] {
            RawConnection connection(fd, this);
            script(connection);
            ::close(fd);
        });
    }
}

} // namespace VelmarTest
