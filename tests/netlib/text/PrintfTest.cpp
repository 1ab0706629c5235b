#include "netlib/SocketAddrText.h"
#include "netlib/WexoLibPrintf.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string print(const char* format, ...)
{
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    const std::int32_t length = WexoLibPrintfV(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(buffer))) << format;
    return buffer;
}

// A socket address as the library lays it out.
struct SocketAddress {
    unsigned char bytes[28] = {};
    static SocketAddress ipv4(const char* text, unsigned port)
    {
        SocketAddress a;
        const std::uint16_t family = kWexoFamilyIpv4;
        std::memcpy(a.bytes, &family, 2);
        a.bytes[2] = static_cast<unsigned char>(port >> 8);
        a.bytes[3] = static_cast<unsigned char>(port);
        inet_pton(AF_INET, text, a.bytes + 4);
        return a;
    }
    static SocketAddress ipv6(const unsigned char* address, unsigned port)
    {
        SocketAddress a;
        const std::uint16_t family = kWexoFamilyIpv6;
        std::memcpy(a.bytes, &family, 2);
        a.bytes[2] = static_cast<unsigned char>(port >> 8);
        a.bytes[3] = static_cast<unsigned char>(port);
        std::memcpy(a.bytes + 8, address, 16);
        return a;
    }
    static SocketAddress ipv6(const char* text, unsigned port)
    {
        unsigned char address[16];
        EXPECT_EQ(inet_pton(AF_INET6, text, address), 1) << text;
        return ipv6(address, port);
    }
};

} // namespace

TEST(Printf, Conversions)
{
    const char16_t wide[] = u"w\u0141de";
    std::int32_t position = -1;
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        { print("%5d", -42), "  -42" },
        { print("%05d", -42), "-0042" },
        { print("%-5d|", -42), "-42  |" },
        { print("%+d %+d", 7, -7), "+7 -7" },
        { print("%+05d", 7), "+0007" },
        { print("%-05d|", 7), "70000|" }, // "0" pads on the right when justified left
        { print("%i %u %x %X %o", -1, 4294967295u, 0xBEEFu, 0xBEEFu, 8u), "-1 4294967295 beef BEEF 10" },
        { print("%lld %llu %qx %I64d", -9223372036854775807LL - 1, 18446744073709551615ULL, 0x123456789ULL, 5LL),
          "-9223372036854775808 18446744073709551615 123456789 5" },
        { print("%ld %hd %hhd %zd", 1, 2, 3, 4), "1 2 3 4" }, // no narrowing, "l" keeps 32 bits
        { print("%ld", -5), "-5" },
        { print("[%*d] [%*d]", 4, 1, -4, 1), "[   1] [1]" },
        { print("%c%c", 'A', 0x142), "AB" },
        { print("%s|%8s|%-4s|", "abc", "right", "l"), "abc|   right|l   |" },
        { print("%s", static_cast<const char*>(nullptr)), "(null)" },
        { print("%S|%ls", wide, wide), "wAde|wAde" },
        { print("%p", static_cast<void*>(nullptr)), "(null)" },
        { print("%p", reinterpret_cast<void*>(0xABCDEF12ull)), "$00000000abcdef12" },
        { print("%C", 0x70687470), "phtp" },
        { print("%C", 0x41000142), "A**B" },
        { print("%a", 0xC0000201u), "192.0.2.1" },
        { print("%.2f", 3.14159), "3.14" },
        { print("%.0f", 2.5), "3" },
        { print("%.0f", 0.4), "0" },
        { print("%f", 0.0), "0.000000" },
        { print("%f", 1e30), "(BIG)" },
        { print("%f", -1e30), "-(BIG)" },
        { print("%e|%g|%E", 1.5, 0.25, -2.0), "1.500000|0.250000|-2.000000" },
        { print("%.3f", 9.9996), "10.000" },
        { print("%.1f", 0.96), "1.0" },
        { print("%+.1f", 2.0), "+2.0" },
        { print("%08.2f", -3.5), "-0003.50" },
        { print("%f", 18446744073709551615.0), "(BIG)" }, // 2^64
        { print("%.0f", 9223372036854775808.0), "9223372036854775808" },
        { print("%f", 1e-300), "0.000000" },
        { print("%k|%%|%5%"), "|%|%" }, // unknown conversions print nothing and take no argument
        { print("ab%n", &position), "ab" },
        { print("end%"), "end" },
        { print("%-+#05d|", 3), "+3000|" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(position, 2);
}

TEST(Printf, CutsTerminatesAndReturnsTheFullLength)
{
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(WexoLibPrintf(buffer, 8, "%s", "abcdefghij"), 10);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(buffer[8], 'x');

    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(WexoLibPrintf(buffer, 0, "%d", 12345), 5);
    EXPECT_EQ(WexoLibPrintf(buffer, -3, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(WexoLibPrintf(buffer, 1, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');

    // Precision caps the floating text at 63 characters.
    char wide[128];
    EXPECT_EQ(WexoLibPrintf(wide, sizeof wide, "%.100f", 1.0), 63);
}

TEST(Printf, IntegersMatchTheCLibrary)
{
    std::mt19937_64 random(20261212);
    const char* formats32[] = { "%d", "%5d", "%-7d|", "%+d", "%012d", "%+08d", "%u", "%10u", "%x", "%08X", "%o", "%-6o|" };
    const char* formats64[] = { "%lld", "%25lld", "%+lld", "%020lld", "%llu", "%-22llu|", "%llx", "%018llX", "%llo" };
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t value = random() >> (random() % 64);
        for (const char* format : formats32) {
            char expected[64];
            std::snprintf(expected, sizeof expected, format, static_cast<std::uint32_t>(value));
            ASSERT_EQ(print(format, static_cast<std::uint32_t>(value)), expected) << format << " " << value;
        }
        for (const char* format : formats64) {
            char expected[64];
            std::snprintf(expected, sizeof expected, format, static_cast<unsigned long long>(value));
            ASSERT_EQ(print(format, static_cast<unsigned long long>(value)), expected) << format << " " << value;
        }
    }
}

TEST(SocketAddressText, Ipv4AndIpv6Forms)
{
    char text[64];
    struct Case {
        SocketAddress address;
        const char* expected;
        const char* printed;
    } cases[] = {
        { SocketAddress::ipv4("192.0.2.1", 0), "192.0.2.1", "[192.0.2.1]" },
        { SocketAddress::ipv4("10.0.0.255", 8080), "10.0.0.255", "[10.0.0.255]:8080" },
        { SocketAddress::ipv6("::ffff:192.0.2.1", 443), "::ffff:192.0.2.1", "[::ffff:192.0.2.1]:443" },
        { SocketAddress::ipv6("64:ff9b::192.0.2.1", 0), "64:ff9b::192.0.2.1", "[64:ff9b::192.0.2.1]" },
        { SocketAddress::ipv6("64:ff9b:1:2:3:4::", 0), "64:ff9b:1:2:3:4:0.0.0.0", nullptr },
        { SocketAddress::ipv6("::1.2.3.4", 0), "::102:304", nullptr }, // no IPv4 tail for ::/96
        { SocketAddress::ipv6("2001:db8::1", 0), "2001:db8::1", nullptr },
        { SocketAddress::ipv6("::", 0), "::", nullptr },
        { SocketAddress::ipv6("1::", 0), "1::", nullptr },
        { SocketAddress::ipv6("1:0:2:3:4:5:6:7", 0), "1:0:2:3:4:5:6:7", nullptr },
        { SocketAddress::ipv6("1:0:0:2:0:0:3:4", 0), "1::2:0:0:3:4", nullptr }, // the first of equal runs
        { SocketAddress::ipv6("1:0:0:2:0:0:0:4", 0), "1:0:0:2::4", nullptr },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SocketAddrToText(c.address.bytes, text, sizeof text), text);
        EXPECT_STREQ(text, c.expected);
        if (c.printed)
            EXPECT_EQ(print("%A", c.address.bytes), c.printed);
    }
    SocketAddress other;
    other.bytes[0] = 10; // Linux's own AF_INET6 is not a family of the library
    EXPECT_EQ(SocketAddrToText(other.bytes, text, sizeof text), nullptr);

    char small[8];
    SocketAddress v6 = SocketAddress::ipv6("2001:db8:aaaa::1", 0);
    SocketAddrToText(v6.bytes, small, sizeof small);
    EXPECT_STREQ(small, "2001:db");
}

TEST(SocketAddressText, Ipv6MatchesInetNtop)
{
    std::mt19937 random(4242);
    char ours[64];
    char theirs[INET6_ADDRSTRLEN];
    for (int i = 0; i < 20000; ++i) {
        unsigned char address[16];
        // Zero groups often enough to exercise runs.
        for (int g = 0; g < 8; ++g) {
            const std::uint32_t value = random() % 3 == 0 ? 0 : random() & (random() % 2 ? 0xFFFF : 0xF);
            address[2 * g] = static_cast<unsigned char>(value >> 8);
            address[2 * g + 1] = static_cast<unsigned char>(value);
        }
        // ::/96 and 64:ff9b::/96 are written the library's own way (see the table above).
        static const unsigned char kZero[12] = {};
        if (std::memcmp(address, kZero, 12) == 0 || (address[0] == 0 && address[1] == 0x64 && address[2] == 0xFF && address[3] == 0x9B))
            continue;
        const SocketAddress a = SocketAddress::ipv6(address, 0);
        SocketAddrToText(a.bytes, ours, sizeof ours);
        inet_ntop(AF_INET6, address, theirs, sizeof theirs);
        ASSERT_STREQ(ours, theirs);
    }
}
