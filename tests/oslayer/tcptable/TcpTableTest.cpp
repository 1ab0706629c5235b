// Who listens on a loopback port: sockets bound to 127.0.0.1, to every IPv4 or IPv6 address, held
// by one process or shared with a forked one, and an owner the caller cannot see.

#include "oslayer/TcpTable.h"

#include "helpers/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// A listening socket bound to `address` (IPv4 text or "::"); its port in `port`, -1 on failure.
int listenOn(const char* address, quint16& port)
{
    const bool v6 = std::string(address).find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        inet_pton(AF_INET, address, &in4->sin_addr);
        length = sizeof *in4;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

std::vector<pid_t> listeners(quint16 port, bool* found = nullptr)
{
    std::vector<pid_t> ids;
    const bool ok = oslayer::GetLoopbackListenerProcessIds(port, ids);
    if (found)
        *found = ok;
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Sockets that take connections to 127.0.0.1 are found; one on another loopback address is not.
TEST(LoopbackListener, TheBindingsThatTakeLoopbackConnections)
{
    struct Case {
        const char* address;
        bool found;
    };
    for (const Case& c : {Case {"127.0.0.1", true}, Case {"0.0.0.0", true}, Case {"::", true},
                          Case {"127.0.0.2", false}}) {
        quint16 port = 0;
        const int fd = listenOn(c.address, port);
        ASSERT_GE(fd, 0) << c.address;
        bool found = false;
        const std::vector<pid_t> ids = listeners(port, &found);
        EXPECT_EQ(found, c.found) << c.address;
        EXPECT_EQ(ids, c.found ? std::vector<pid_t> {::getpid()} : std::vector<pid_t> {}) << c.address;
        ::close(fd);
        EXPECT_TRUE(listeners(port, &found).empty()) << c.address;
        EXPECT_FALSE(found) << c.address;
    }
}

// A socket shared with a forked process names both; the one that keeps it alone once the other
// closed it.
TEST(LoopbackListener, EveryProcessThatHoldsTheSocket)
{
    quint16 port = 0;
    const int fd = listenOn("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    VelmarTest::ForkedHolder holder([](const VelmarTest::ForkedHolder::Keep& keep) { keep(true); });
    ASSERT_TRUE(holder.holding());
    const std::vector<pid_t> both = listeners(port);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(std::find(both.begin(), both.end(), ::getpid()) != both.end());
    const pid_t child = both[0] == ::getpid() ? both[1] : both[0];
    ::close(fd);
    EXPECT_EQ(listeners(port), std::vector<pid_t> {child});
    holder.release();
    bool found = true;
    EXPECT_TRUE(listeners(port, &found).empty());
    EXPECT_FALSE(found);
}

// An ordinary user cannot see root's descriptors: a listener whose owner stays unknown is no
// answer, never an answer without it.
TEST(LoopbackListener, AnOwnerTheCallerCannotSeeIsNoAnswer)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root: the listener is root's, the caller an ordinary user";
    quint16 port = 0;
    const int fd = listenOn("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    const int answer = VelmarTest::runAsNobody([port, fd] {
        // The forked caller does not hold the socket itself.
        ::close(fd);
        std::vector<pid_t> ids;
        return oslayer::GetLoopbackListenerProcessIds(port, ids) ? 1 : ids.empty() ? 0 : 2;
    });
    EXPECT_EQ(answer, 0);
    ::close(fd);
}

} // namespace
