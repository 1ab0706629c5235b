#pragma once
// A TCP server on 127.0.0.1 that answers with exact bytes, for clients whose own parsing is under
// test (the networking library's HTTP client): each accepted connection runs the test's script on
// a thread of its own, and every request read is kept as the bytes that arrived.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VelmarTest {

class RawConnection {
public:
    explicit RawConnection(int fd, class RawTcpServer* server)
        : mFd(fd)
        , mServer(server)
    {
    }
    // One HTTP request: the head through its empty line, then a Content-Length body or a chunked
    // body through its last chunk. Kept by the server. Empty when the peer closed first.
    std::string readRequest();
    // Reads whatever arrives within `ms` (at least one read); empty on close or silence.
    std::string readSome(int ms);
    // Sends the pieces one by one with `gapMs` between them, so that they reach the client
    // in separate reads.
    void send(const std::vector<std::string>& pieces, int gapMs = 5);
    void send(const std::string& bytes) { send(std::vector<std::string> { bytes }, 0); }
    // Waits until the client closes (or `ms` pass, or the server goes); true when it closed.
    bool waitForClose(int ms);
    // An abortive close: the client sees a reset.
    void reset();
    // Carries bytes both ways between the client and a new connection to 127.0.0.1:`port`, as a
    // proxy's tunnel does, until either side closes, the server goes or `ms` pass.
    void tunnelTo(std::uint16_t port, int ms);

private:
    int mFd;
    RawTcpServer* mServer;
    std::string mPending;
};

class RawTcpServer {
public:
    using Script = std::function<void(RawConnection&)>;

    // Connection n (from 0) runs scripts[min(n, last)].
    explicit RawTcpServer(std::vector<Script> scripts);
    explicit RawTcpServer(Script script)
        : RawTcpServer(std::vector<Script> { std::move(script) })
    {
    }
    ~RawTcpServer();
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;

    std::uint16_t port() const { return mPort; }
    std::string url(const std::string& path = "/") const;
    std::vector<std::string> requests() const;
    int connections() const { return mConnections.load(); }

    void keep(const std::string& request);
    // Readable once the server is being destroyed: scripts still waiting give up.
    int wakeFd() const { return mWake[0]; }

private:
    void acceptLoop();

    std::vector<Script> mScripts;
    int mListener = -1;
    int mWake[2] = { -1, -1 };
    std::uint16_t mPort = 0;
    std::atomic<int> mConnections { 0 };
    mutable std::mutex mMutex;
    std::vector<std::string> mRequests;
    std::vector<std::thread> mHandlers;
    std::thread mAcceptor;
};

} // namespace VelmarTest
