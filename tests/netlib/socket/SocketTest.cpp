#include "netlib/Socket.h"
#include "netlib/SocketAddress.h"
#include "netlib/WexoLib.h"

#include "../common/Ipv4Address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Waits, yielding, until `done` holds; false after five seconds.
bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

using NetlibTest::ipv4Address;

std::uint32_t addressOf(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[4]) << 24) | (std::uint32_t(bytes[5]) << 16) | (std::uint32_t(bytes[6]) << 8) | bytes[7];
}

constexpr std::uint32_t kLoopback = 0x7F000001;

// A plain system socket as the peer, so that what the layer does is seen from outside it.
struct Peer {
    int fd = -1;
    std::uint16_t port = 0;
    explicit Peer(int type, int family = AF_INET)
    {
        fd = ::socket(family, type, 0);
        if (family == AF_INET) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(kLoopback);
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            socklen_t length = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            port = ntohs(address.sin_port);
        } else {
            sockaddr_in6 address {};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            socklen_t length = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            port = ntohs(address.sin6_port);
        }
        if (type == SOCK_STREAM)
            ::listen(fd, 4);
    }
    ~Peer() { ::close(fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
};

void sendDatagram(std::uint16_t port, const std::vector<char>& data)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(kLoopback);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

class SocketLayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SocketCreate(0, 0, 0), 0); }
    void TearDown() override { EXPECT_EQ(SocketDestroy(0), 0); }

    // A datagram socket of the layer bound to 127.0.0.1 and its port.
    SocketRef* boundDatagram(std::uint16_t* port)
    {
        SocketRef* socket = SocketOpen(2, 2, 0);
        const auto any = ipv4Address(kLoopback, 0);
        EXPECT_EQ(SocketBind(socket, any.data(), 16), 0);
        unsigned char bound[16];
        EXPECT_EQ(SocketStatus(socket, WexoLibSel("bind"), 0, bound, 16), 0);
        *port = static_cast<std::uint16_t>((bound[2] << 8) | bound[3]);
        return socket;
    }

    // A connected stream socket of the layer and the peer's accepted end.
    SocketRef* connectedStream(Peer& listener, int* accepted)
    {
        SocketRef* socket = SocketOpen(2, 1, 6);
        const auto to = ipv4Address(kLoopback, listener.port);
        EXPECT_EQ(SocketConnect(socket, to.data(), 16), 0);
        EXPECT_TRUE(waitUntil([&] { return SocketStatus(socket, WexoLibSel("stat"), 0, nullptr, 0) != 0; }));
        EXPECT_EQ(SocketStatus(socket, WexoLibSel("stat"), 0, nullptr, 0), 1);
        *accepted = ::accept(listener.fd, nullptr, nullptr);
        return socket;
    }
};

TEST_F(SocketLayerTest, SecondCreateIsRefusedAndLeavesTheLayerRunning)
{
    EXPECT_EQ(SocketCreate(0, 0, 0), -1);
    SocketRef* socket = SocketOpen(2, 2, 0);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(SocketClose(socket), 0);
    EXPECT_EQ(SocketClose(socket), -1); // no longer open
}

TEST_F(SocketLayerTest, ConnectToAClosedPortReportsFailure)
{
    int port = 0;
    {
        Peer probe(SOCK_STREAM);
        port = probe.port;
    }
    SocketRef* socket = SocketOpen(2, 1, 6);
    const auto to = ipv4Address(kLoopback, static_cast<std::uint16_t>(port));
    const std::int32_t connect = SocketConnect(socket, to.data(), 16);
    EXPECT_TRUE(connect == 0 || connect == kSocketRefused) << connect;
    ASSERT_TRUE(waitUntil([&] { return SocketStatus(socket, WexoLibSel("stat"), 0, nullptr, 0) != 0; }));
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("stat"), 0, nullptr, 0), -1);
    SocketClose(socket);
}

TEST_F(SocketLayerTest, StreamReceiveTellsIdleFromClosedAndReset)
{
    Peer listener(SOCK_STREAM);
    int accepted = -1;
    SocketRef* socket = connectedStream(listener, &accepted);
    char buffer[16];
    EXPECT_EQ(SocketReceive(socket, buffer, sizeof buffer, 0, nullptr, nullptr), 0);
    ASSERT_EQ(::send(accepted, "hello", 5, 0), 5);
    ASSERT_TRUE(waitUntil([&] { return SocketStatus(socket, WexoLibSel("sock"), 0, nullptr, 0) >= 0; }));
    std::int32_t got = 0;
    ASSERT_TRUE(waitUntil([&] { return (got = SocketReceive(socket, buffer, sizeof buffer, 0, nullptr, nullptr)) != 0; }));
    EXPECT_EQ(got, 5);
    ::close(accepted);
    ASSERT_TRUE(waitUntil([&] { return (got = SocketReceive(socket, buffer, sizeof buffer, 0, nullptr, nullptr)) != 0; }));
    EXPECT_EQ(got, kSocketClosed);
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("stat"), 0, nullptr, 0), -1);
    SocketClose(socket);

    // A peer that aborts (linger 0) resets the connection.
    socket = connectedStream(listener, &accepted);
    const linger abortive { 1, 0 };
    ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(accepted);
    ASSERT_TRUE(waitUntil([&] { return (got = SocketReceive(socket, buffer, sizeof buffer, 0, nullptr, nullptr)) != 0; }));
    EXPECT_EQ(got, kSocketReset);
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("serr"), 0, nullptr, 0), kSocketReset);
    SocketClose(socket);
}

TEST_F(SocketLayerTest, VirtualPortsAndPushedPackets)
{
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(SocketControl(nullptr, WexoLibSel("vadd"), 40000 + i, nullptr, nullptr), 0);
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("vadd"), 50000, nullptr, nullptr), -1);

    SocketRef* socket = SocketOpen(2, 2, 0);
    const auto virtualPort = ipv4Address(0, 40005);
    ASSERT_EQ(SocketBind(socket, virtualPort.data(), 16), 0);
    EXPECT_EQ(SocketBind(socket, virtualPort.data(), 16), kSocketInvalid);
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("virt"), 0, nullptr, 0), 1);
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("psiz"), 0, nullptr, 0), 4);
    unsigned char bound[16];
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("bind"), 0, bound, 16), 0);
    EXPECT_EQ((bound[2] << 8) | bound[3], 40005);
    SocketRef* found = nullptr;
    EXPECT_EQ(SocketStatus(nullptr, WexoLibSel("bndu"), 40005, &found, sizeof found), 0);
    EXPECT_EQ(found, socket);

    char big[1265] = {};
    const auto source = ipv4Address(0x0A000001, 9);
    EXPECT_EQ(SocketControl(socket, WexoLibSel("push"), 1264, big, const_cast<unsigned char*>(source.data())), 0);
    EXPECT_EQ(SocketControl(socket, WexoLibSel("push"), 1265, big, const_cast<unsigned char*>(source.data())), -1);
    char buffer[1300];
    EXPECT_EQ(SocketReceive(socket, buffer, sizeof buffer, 0, nullptr, nullptr), 1264);

    // Ten packets into four slots: the oldest six are dropped.
    for (unsigned char i = 0; i < 10; ++i)
        SocketControl(socket, WexoLibSel("push"), 1, &i, const_cast<unsigned char*>(source.data()));
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("pdrp"), 0, nullptr, 0), 6);
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("pmax"), 0, nullptr, 0), 4);
    for (unsigned char expected = 6; expected < 10; ++expected) {
        unsigned char from[16] = {};
        std::int32_t fromLength = 16;
        ASSERT_EQ(SocketReceive(socket, buffer, sizeof buffer, 0, from, &fromLength), 1);
        EXPECT_EQ(static_cast<unsigned char>(buffer[0]), expected);
        EXPECT_EQ(addressOf(from), 0x0A000001u);
    }
    EXPECT_EQ(SocketReceive(socket, buffer, sizeof buffer, 0, nullptr, nullptr), 0); // virtual: never the system
    SocketClose(socket);
}

TEST_F(SocketLayerTest, QueueCapacityIsClamped)
{
    SocketRef* socket = SocketOpen(2, 2, 0);
    struct Case {
        std::int32_t asked;
        std::int32_t capacity;
    } cases[] = { { 0, 1 }, { 5000, 1024 }, { 16, 16 } };
    for (const Case& c : cases) {
        SocketControl(socket, WexoLibSel("pque"), c.asked, nullptr, nullptr);
        EXPECT_TRUE(waitUntil([&] { return SocketStatus(socket, WexoLibSel("psiz"), 0, nullptr, 0) == c.capacity; })) << c.asked;
    }
    SocketClose(socket);
}

TEST_F(SocketLayerTest, DatagramsQueuedInTheBackgroundOrReadDirectly)
{
    std::uint16_t port = 0;
    SocketRef* socket = boundDatagram(&port);
    SocketControl(socket, WexoLibSel("pque"), 8, nullptr, nullptr);
    const std::uint32_t before = WexoLibTick();

    // Oversized datagrams are dropped as on Windows; the next one comes through.
    sendDatagram(port, std::vector<char>(2000, 'x'));
    sendDatagram(port, std::vector<char>(100, 'y'));
    char buffer[40];
    unsigned char from[16] = {};
    std::int32_t fromLength = 16;
    std::int32_t got = 0;
    ASSERT_TRUE(waitUntil([&] { return (got = SocketReceive(socket, buffer, sizeof buffer, 0, from, &fromLength)) != 0; }));
    EXPECT_EQ(got, 100); // the full length, the copy cut to the buffer
    EXPECT_EQ(buffer[0], 'y');
    EXPECT_EQ(fromLength, 16);
    EXPECT_EQ(addressOf(from), kLoopback);
    const std::uint32_t arrival = (std::uint32_t(from[8]) << 24) | (std::uint32_t(from[9]) << 16)
        | (std::uint32_t(from[10]) << 8) | from[11];
    EXPECT_LE(arrival - before, WexoLibTick() - before);

    // Without asynchronous receive the system is read directly and cuts to the buffer.
    SocketControl(socket, WexoLibSel("arcv"), 0, nullptr, nullptr);
    sendDatagram(port, std::vector<char>(100, 'z'));
    ASSERT_TRUE(waitUntil([&] { return (got = SocketReceive(socket, buffer, sizeof buffer, 0, from, &fromLength)) != 0; }));
    EXPECT_EQ(got, 40);
    EXPECT_EQ(buffer[0], 'z');
    SocketClose(socket);
}

TEST_F(SocketLayerTest, SendRateLimitCutsToSegmentsAndPauses)
{
    Peer listener(SOCK_STREAM);
    int accepted = -1;
    SocketRef* socket = connectedStream(listener, &accepted);
    SocketControl(socket, WexoLibSel("maxs"), 1000, nullptr, nullptr);
    std::vector<char> data(10000, 'a');
    const std::int32_t first = SocketSend(socket, data.data(), 10000, 0, nullptr, 0);
    EXPECT_GT(first, 0);
    EXPECT_EQ(first % 1460, 0);
    EXPECT_EQ(SocketStatus(socket, WexoLibSel("maxs"), 0, nullptr, 0), 1460); // raised to one segment
    // The conservative rate is now at the limit: the next sends pause.
    EXPECT_EQ(SocketSend(socket, data.data(), 10000, 0, nullptr, 0), 0);
    ::close(accepted);
    SocketClose(socket);
}

struct Captured {
    int calls = 0;
    std::int32_t type = 0;
    std::vector<char> data;
};

std::int32_t claimingHandler(SocketRef*, std::int32_t type, const void* data, std::int32_t length, const void*, void* user)
{
    auto* captured = static_cast<Captured*>(user);
    ++captured->calls;
    captured->type = type;
    captured->data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    return length;
}

TEST_F(SocketLayerTest, ClaimingSendHandlerKeepsThePeerSilent)
{
    Peer peer(SOCK_DGRAM);
    Captured captured;
    ASSERT_EQ(SocketControl(nullptr, WexoLibSel("sdcb"), 1, reinterpret_cast<void*>(&claimingHandler), &captured), 0);
    void* user = nullptr;
    EXPECT_EQ(SocketStatus(nullptr, WexoLibSel("sdcu"), 0, &user, sizeof user), 0);
    EXPECT_EQ(user, &captured);
    EXPECT_EQ(SocketStatus(nullptr, WexoLibSel("sdcu"), 0, &user, 4), -1);

    SocketRef* socket = SocketOpen(2, 2, 0);
    const auto to = ipv4Address(kLoopback, peer.port);
    EXPECT_EQ(SocketSend(socket, "abc", 3, 0, to.data(), 16), 3);
    EXPECT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.type, 2);
    EXPECT_EQ(std::string(captured.data.begin(), captured.data.end()), "abc");
    char buffer[8];
    EXPECT_EQ(::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT), -1);

    // Handlers off for this socket: the datagram goes out.
    SocketControl(socket, WexoLibSel("scbk"), 0, nullptr, nullptr);
    EXPECT_EQ(SocketSend(socket, "de", 2, 0, to.data(), 16), 2);
    EXPECT_EQ(::recv(peer.fd, buffer, sizeof buffer, 0), 2);
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("sdcb"), 0, reinterpret_cast<void*>(&claimingHandler), &captured), 0);
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("sdcb"), 0, reinterpret_cast<void*>(&claimingHandler), &captured), -1);
    SocketClose(socket);
}

TEST_F(SocketLayerTest, Ipv6PeerGetsAVirtualAddress)
{
    Peer peer(SOCK_DGRAM, AF_INET6);
    unsigned char ipv6[28] = {};
    const std::uint16_t family = 23;
    std::memcpy(ipv6, &family, 2);
    ipv6[2] = static_cast<unsigned char>(peer.port >> 8);
    ipv6[3] = static_cast<unsigned char>(peer.port);
    ipv6[23] = 1; // ::1
    const auto address = static_cast<std::uint32_t>(SocketControl(nullptr, WexoLibSel("+ip6"), 28, ipv6, nullptr));
    ASSERT_NE(address, 0xFFFFFFFFu);
    EXPECT_EQ(address >> 24, 0u);
    EXPECT_NE(address, 0u);
    unsigned char back[28];
    EXPECT_EQ(SocketStatus(nullptr, WexoLibSel("?ip6"), static_cast<std::int32_t>(address), back, 28), 1);
    EXPECT_EQ(std::memcmp(back + 8, ipv6 + 8, 16), 0);

    SocketRef* socket = SocketOpen(2, 2, 0);
    const auto to = ipv4Address(address, peer.port);
    EXPECT_EQ(SocketSend(socket, "six", 3, 0, to.data(), 16), 3);
    char buffer[8] = {};
    sockaddr_in6 sender {};
    socklen_t senderLength = sizeof sender;
    ASSERT_EQ(::recvfrom(peer.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength), 3);
    EXPECT_STREQ(buffer, "six");

    // The answer comes back from the virtual address.
    ASSERT_EQ(::sendto(peer.fd, "back", 4, 0, reinterpret_cast<sockaddr*>(&sender), senderLength), 4);
    unsigned char from[16] = {};
    std::int32_t fromLength = 16;
    std::int32_t got = 0;
    ASSERT_TRUE(waitUntil([&] { return (got = SocketReceive(socket, buffer, sizeof buffer, 0, from, &fromLength)) != 0; }));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(addressOf(from), address);

    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("-ip6"), 28, ipv6, nullptr), 0);
    EXPECT_EQ(SocketStatus(nullptr, WexoLibSel("?ip6"), static_cast<std::int32_t>(address), nullptr, 0), 0);
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("-ip6"), 28, ipv6, nullptr), -2);
    SocketClose(socket);
}

TEST_F(SocketLayerTest, PollWaitsForTheListedSockets)
{
    std::uint16_t port = 0;
    SocketRef* socket = boundDatagram(&port);
    SocketControl(socket, WexoLibSel("arcv"), 0, nullptr, nullptr);
    SocketRef* list[] = { socket, nullptr };
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("poll"), 0, list, nullptr), 0);
    sendDatagram(port, { 'p' });
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("poll"), 5000, list, nullptr), 1);
    SocketClose(socket);
}

// A socket whose owner has work of its own waiting (the next slice of a key computation) makes
// "poll" return at once, with nothing to read: a wait would hold that work up for the whole
// time-out (here longer than the test's time limit).
TEST_F(SocketLayerTest, PollDoesNotWaitWhileWorkIsPending)
{
    std::uint16_t port = 0;
    SocketRef* socket = boundDatagram(&port);
    SocketControl(socket, WexoLibSel("arcv"), 0, nullptr, nullptr);
    SocketRef* list[] = { socket, nullptr };
    SocketSetWorkPending(socket, true);
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("poll"), 600000, list, nullptr), 0);
    SocketSetWorkPending(socket, false);
    sendDatagram(port, { 'p' });
    EXPECT_EQ(SocketControl(nullptr, WexoLibSel("poll"), 5000, list, nullptr), 1);
    SocketClose(socket);
}

TEST(SocketLayerLifetime, DestroyWithoutCreateFails)
{
    EXPECT_EQ(SocketDestroy(0), -1);
    EXPECT_EQ(SocketOpen(2, 1, 6), nullptr);
}

} // namespace
