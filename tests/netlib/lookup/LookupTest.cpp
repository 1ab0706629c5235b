#include "netlib/Socket.h"
#include "netlib/SocketAddress.h"
#include "netlib/WexoLib.h"

#include "oslayer/Tick.h"
#include "oslayer/WinSock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The resolver stand-in: names answer 10.0.0.<n> by a table, "six.test" answers ::1 only,
// "held.test" waits until released, anything else fails. Every call is counted.
struct Resolver {
    std::mutex mutex;
    std::condition_variable released;
    bool holding = true;
    std::map<std::string, int> calls;
};
Resolver* gResolver = nullptr;

int resolve(const char* name, std::vector<oslayer::WsaAddress>& addresses)
{
    std::unique_lock<std::mutex> lock(gResolver->mutex);
    ++gResolver->calls[name];
    const std::string text = name;
    oslayer::WsaAddress address {};
    if (text == "held.test")
        gResolver->released.wait(lock, [] { return !gResolver->holding; });
    if (text == "six.test") {
        const std::uint16_t family = 23;
        std::memcpy(address.bytes, &family, 2);
        address.bytes[23] = 1;
        address.length = 28;
        addresses.push_back(address);
        return 0;
    }
    if (text.rfind("host", 0) == 0 || text == "held.test") {
        const std::uint16_t family = 2;
        std::memcpy(address.bytes, &family, 2);
        address.bytes[4] = 10;
        address.bytes[7] = static_cast<unsigned char>(text.size());
        address.length = 16;
        addresses.push_back(address);
        return 0;
    }
    return oslayer::WSAHOST_NOT_FOUND;
}

// Waits, yielding, until the look-up has finished; false after five seconds.
bool finished(SocketLookupRef* lookup)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!lookup->finished.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gResolver = &mResolver;
        mPrevious = oslayer::SetAddrInfoForTest(resolve);
        ASSERT_EQ(SocketCreate(0, 0, 0), 0);
    }
    void TearDown() override
    {
        release();
        EXPECT_EQ(SocketDestroy(0), 0);
        oslayer::SetAddrInfoForTest(mPrevious);
        oslayer::ResetTickCountForTesting();
        gResolver = nullptr;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mResolver.mutex);
        mResolver.holding = false;
        mResolver.released.notify_all();
    }
    int calls(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mResolver.mutex);
        return mResolver.calls[name];
    }
    // A look-up run to its end; its state, address and whether it finished.
    std::int32_t lookUp(const char* name, std::uint32_t* address)
    {
        SocketLookupRef* lookup = SocketLookup(name, 30000);
        EXPECT_NE(lookup, nullptr);
        EXPECT_TRUE(finished(lookup));
        const std::int32_t state = lookup->Done(lookup);
        *address = lookup->address.load();
        lookup->Free(lookup);
        return state;
    }

    Resolver mResolver;
    oslayer::AddrInfoFunction mPrevious = nullptr;
};

TEST_F(LookupTest, NumericNameIsAnsweredAtOnceAndOthersOnAThread)
{
    SocketLookupRef* numeric = SocketLookup("10.1.2.3", 0);
    ASSERT_NE(numeric, nullptr);
    EXPECT_EQ(numeric->state.load(), 1);
    EXPECT_EQ(numeric->finished.load(), 1);
    EXPECT_EQ(numeric->address.load(), 0x0A010203u);
    numeric->Free(numeric);
    EXPECT_EQ(SocketLookup("10.1.2.3", -1), nullptr);

    // "1.2.3" is not a dotted address: it goes to the resolver, which fails it.
    std::uint32_t address = 1;
    EXPECT_EQ(lookUp("1.2.3", &address), -1);
    EXPECT_EQ(calls("1.2.3"), 1);
}

TEST_F(LookupTest, PendingLookupsOfOneNameShareARecord)
{
    SocketLookupRef* first = SocketLookup("held.test", 30000);
    SocketLookupRef* second = SocketLookup("held.test", 30000);
    ASSERT_EQ(first, second);
    EXPECT_EQ(first->Done(first), 0);
    first->Free(first);
    release();
    ASSERT_TRUE(finished(second)); // still alive after the first Free
    EXPECT_EQ(second->Done(second), 1);
    EXPECT_EQ(second->address.load(), 0x0A000009u);
    second->Free(second);
    EXPECT_EQ(calls("held.test"), 1);
}

TEST_F(LookupTest, AnswersAreCachedForThirtySeconds)
{
    oslayer::SetTickCountForTesting(1000000);
    std::uint32_t address = 0;
    ASSERT_EQ(lookUp("host-a", &address), 1);
    EXPECT_EQ(address, 0x0A000006u);
    oslayer::SetTickCountForTesting(1000000 + 29000);
    EXPECT_EQ(lookUp("host-a", &address), 1);
    EXPECT_EQ(calls("host-a"), 1);
    oslayer::SetTickCountForTesting(1000000 + 31000);
    EXPECT_EQ(lookUp("host-a", &address), 1);
    EXPECT_EQ(calls("host-a"), 2);
}

TEST_F(LookupTest, SeventeenthNameIsResolvedButNotCached)
{
    std::uint32_t address = 0;
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(lookUp(("host" + std::to_string(100 + i)).c_str(), &address), 1);
    EXPECT_EQ(lookUp("host100", &address), 1);
    EXPECT_EQ(lookUp("host116", &address), 1);
    EXPECT_EQ(calls("host100"), 1);
    EXPECT_EQ(calls("host116"), 2);
}

TEST_F(LookupTest, Ipv6OnlyHostGetsAVirtualAddress)
{
    std::uint32_t address = 0;
    ASSERT_EQ(lookUp("six.test", &address), 1);
    EXPECT_EQ(address >> 24, 0u);
    EXPECT_NE(address, 0u);
    EXPECT_EQ(SocketStatus(nullptr, WexoLibSel("?ip6"), static_cast<std::int32_t>(address), nullptr, 0), 1);
}

TEST_F(LookupTest, RouteAddress)
{
    unsigned char destination[16] = {};
    unsigned char result[16];
    const std::uint16_t ipv6 = 23;
    std::memcpy(destination, &ipv6, 2);
    std::memset(result, 0xAA, sizeof result);
    EXPECT_EQ(SocketRouteAddress(result, 16, destination, 16), -3);
    EXPECT_EQ(result[0] | result[4] | result[15], 0);
    EXPECT_EQ(SocketRouteAddress(result, 16, destination, 28), -1);

    // Toward the loopback the route is the loopback; a configured local address wins.
    const std::uint16_t ipv4 = 2;
    std::memcpy(destination, &ipv4, 2);
    destination[4] = 127;
    destination[7] = 1;
    ASSERT_EQ(SocketRouteAddress(result, 16, destination, 16), 0);
    EXPECT_EQ(result[4], 127);
    SocketControl(nullptr, WexoLibSel("ladr"), 0x0A090807, nullptr, nullptr);
    ASSERT_EQ(SocketRouteAddress(result, 16, destination, 16), 0);
    EXPECT_EQ(result[4], 10);
    EXPECT_EQ(result[7], 7);
    EXPECT_EQ(SocketLocalAddress(), 0x0A090807u);
}

TEST(AddressText, Ipv4Texts)
{
    struct Case {
        const char* text;
        std::uint32_t address;
    } cases[] = {
        { "1.2.3.4", 0x01020304 },      { "255.255.255.255", 0xFFFFFFFF }, { "0.0.0.0", 0 },
        { "300.1.1.1", 0 },             { "1.2.3.4x", 0 },                 { "1.2.3", 0 },
        { "1..2.3", 0 },                { "", 0 },                         { "1.2.3.4.5", 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SocketTextToIpv4(c.text), c.address) << c.text;
        unsigned char address[16] = {};
        const std::uint16_t family = 2;
        std::memcpy(address, &family, 2);
        const bool valid = c.address != 0 || std::strcmp(c.text, "0.0.0.0") == 0;
        EXPECT_EQ(SocketAddrFromText(address, c.text), valid ? 0 : -1) << c.text;
    }
    char buffer[16];
    EXPECT_STREQ(SocketIpv4ToText(0x0A00FF01, buffer), "10.0.255.1");
}

TEST(AddressText, Ipv6TextsRoundTrip)
{
    struct Case {
        const char* text;
        const char* written; // null: does not parse
    } cases[] = {
        { "::1", "::1" },
        { "::ffff:1.2.3.4", "::ffff:1.2.3.4" },
        { "1::", "1::" },
        { "::", "::" },
        { "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1" },
        { "fe80::1:2", "fe80::1:2" },
        { "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8" },
        { "1:2:3:4:5:6:7:8:9", nullptr },
        { "1::2::3", nullptr },
        { "12345::", nullptr },
        { "1:2:3:4:5:6:7", nullptr },
        { "1:", nullptr },
        { "g::", nullptr },
    };
    for (const Case& c : cases) {
        unsigned char address[28] = {};
        const std::uint16_t family = 23;
        std::memcpy(address, &family, 2);
        const std::int32_t parsed = SocketAddrFromText(address, c.text);
        if (!c.written) {
            EXPECT_EQ(parsed, -1) << c.text;
            continue;
        }
        ASSERT_EQ(parsed, 0) << c.text;
        char text[64];
        EXPECT_STREQ(SocketAddrToText(address, text, sizeof text), c.written) << c.text;
    }
}

} // namespace
