#include "netlib/WexoLibHttpText.h"
#include "netlib/WexoLibString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
int sign(std::int32_t value)
{
    return (value > 0) - (value < 0);
}
} // namespace

TEST(Strings, CompareFoldsOnlyAsciiLetters)
{
    struct Case {
        const char* a;
        const char* b;
        int expected; // sign
    } cases[] = {
        { "Host", "hOST", 0 },
        { "abc", "abd", -1 },
        { "abc", "ab", 1 },
        { "\xC4", "\xE4", -1 }, // no folding above ASCII; signed bytes: -60 - -28
        { "a\xFF", "a", -1 },   // 0xFF is -1 as a signed byte
        { "[", "a", -1 },       // "[" (0x5B) is not a letter: compared with "a" as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(sign(WexoLibStrICmp(c.a, c.b)), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(WexoLibStrICmp("\xC4", "\xE4"), -0x3C + 0x1C);
    EXPECT_EQ(WexoLibStrNICmp("abcX", "ABCy", 3), 0);
    EXPECT_NE(WexoLibStrNICmp("abcX", "ABCy", 4), 0);
    EXPECT_EQ(WexoLibStrNICmp("x", "y", 0), 0);

    const char* text = "Content-TYPE: text";
    EXPECT_EQ(WexoLibStrIStr(text, "type"), text + 8);
    EXPECT_EQ(WexoLibStrIStr(text, "absent"), nullptr);
    EXPECT_EQ(WexoLibStrIStr(text, ""), nullptr);
    EXPECT_EQ(WexoLibStrIStr("", "a"), nullptr);
    EXPECT_EQ(WexoLibStrIStr(nullptr, "a"), nullptr);
    EXPECT_EQ(WexoLibStrNLen("abcdef", 4), 4);
    EXPECT_EQ(WexoLibStrNLen("ab", 4), 2);
}

TEST(Strings, BoundedCopiesTerminateAndNeverOverrun)
{
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(WexoLibStrCopy(out, "abc", 0), nullptr);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(WexoLibStrCopy(out, "abc", 1), out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(WexoLibStrCopy(out, "abcdefghij", 4), out);
    EXPECT_STREQ(out, "abc");

    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(WexoLibStrCopySub(out, 0, "abc", 3), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(WexoLibStrCopySub(out, 8, "abcdef", 2), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(WexoLibStrCopySub(out, 4, "abcdef", 6), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(WexoLibStrCopySub(out, 8, "ab", 6), 2);

    std::strcpy(out, "ab");
    EXPECT_EQ(WexoLibStrCat(out, "cdefghij", 6), 5);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(WexoLibStrCat(out, "z", 0), 0);
    char unterminated[4] = { 'a', 'b', 'c', 'd' };
    EXPECT_EQ(WexoLibStrCat(unterminated, "z", 4), 3);
    EXPECT_STREQ(unterminated, "abc");

    unsigned char bytes[8] = {};
    WexoLibMemSet(bytes, 0x1A5, 4);
    EXPECT_EQ(bytes[3], 0xA5);
    EXPECT_EQ(bytes[4], 0);
    WexoLibMemCopyBounded(bytes, 2, "\x01\x02\x03", 3);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 0xA5);
    WexoLibMemClear(bytes, 8);
    EXPECT_EQ(bytes[3], 0);
}

TEST(Strings, HashMixesBlocksOfSixteen)
{
    EXPECT_EQ(WexoLibHashString(""), 0u);
    EXPECT_EQ(WexoLibHashString("a"), 0x61u * 0x28A74349u);
    EXPECT_EQ(WexoLibHashString("ab"), 0x61u * 0x28A74349u + 0x62u * 0x37AAC989u);
    // The seventeenth byte first multiplies what came before by the block multiplier.
    const std::string sixteen(16, '\x01');
    std::uint32_t expected = 0;
    const std::uint32_t multipliers[16] = { 0x28A74349, 0x37AAC989, 0x0A1BB3FB, 0x07CF29A1, 0x373FFD6B, 0x061B514D,
                                            0x206BF9D5, 0x2E405531, 0x07B76BB5, 0x2F478557, 0x33E08817, 0x1B1F6EEF,
                                            0x2C92A617, 0x2B5D8E15, 0x19B34415, 0x1EFBF11F };
    for (std::uint32_t m : multipliers)
        expected += m;
    EXPECT_EQ(WexoLibHashString(sixteen.c_str()), expected);
    EXPECT_EQ(WexoLibHashString((sixteen + "\xFF").c_str()), expected * 0x1A042E5Bu + 0xFFu * 0x28A74349u);
}

TEST(Strings, WildcardStarMatchesOneOrMoreBytes)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool ignoreCase;
        bool matches;
    } cases[] = {
        { "Host.Example", "*.example", true, true },
        { "Host.Example", "*.example", false, false },
        { "a.b.example", "*.example", true, true },
        { "x", "*", false, true },
        { "", "*", false, false },
        { "abc", "a*c", false, true },
        { "ac", "a*c", false, false },
        { "ab", "ab*", false, false },
        { "abXYZ", "ab*", false, true },
        { "abc", "abc", false, true },
        { "abc", "abd", false, false },
        { "ab", "abc", false, false },
        { "a*b", "a*b", false, true },
        { "aXbYc", "a*b*c", false, true },
    };
    for (const Case& c : cases) {
        const std::int32_t result = WexoLibWildcardCompare(c.text, c.pattern, c.ignoreCase ? 1 : 0);
        EXPECT_EQ(result == 0, c.matches) << c.text << " ~ " << c.pattern;
    }
    EXPECT_EQ(WexoLibWildcardCompareNoCase("WWW.X", "*.x"), 0);
}

TEST(UrlSplit, SchemeHostPortAndRest)
{
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        std::int32_t port, secure, portGiven;
        const char* rest;
    } cases[] = {
        { "https://host:0/x", "https", "host", 443, 1, 0, "/x" },
        { "host/x", "", "host", 80, 0, 0, "/x" },
        { "  HTTPS://h.example:8443/p?q=1", "HTTPS", "h.example", 8443, 1, 1, "/p?q=1" },
        { "http://h:65535", "http", "h", 65535, 0, 1, "" },
        { "http://h:65536/x", "http", "h", 80, 0, 0, "/x" },                  // no such port
        { "http://h:99999999999999999999/x", "http", "h", 80, 0, 0, "/x" },   // no overflow either
        { "http:/h/x", "http", "", 80, 0, 0, "/h/x" },                        // a single "/" is not skipped
        { "a+b-c.d:host", "a+b-c.d", "host", 80, 0, 0, "" },
        { "h?q", "", "h", 80, 0, 0, "?q" },
        { "http://h:80x", "http", "h", 80, 0, 1, "x" },
        { "http://h\xC3\xA9/x", "http", "h", 80, 0, 0, "\xC3\xA9/x" },
    };
    for (const Case& c : cases) {
        char scheme[32] = "?";
        char host[64] = "?";
        std::int32_t port = -1, secure = -1, portGiven = -1;
        const char* rest = WexoLibUrlSplitFull(c.url, scheme, sizeof scheme, host, sizeof host, &port, &secure, &portGiven);
        EXPECT_STREQ(scheme, c.scheme) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(secure, c.secure) << c.url;
        EXPECT_EQ(portGiven, c.portGiven) << c.url;
        EXPECT_STREQ(rest, c.rest) << c.url;
    }

    // Outputs smaller than the parts: cut, and the rest still begins after host and port.
    char scheme[3];
    char host[4];
    std::int32_t port = 0;
    std::int32_t secure = 0;
    const char* rest = WexoLibUrlSplit("https://longhost.example:444/r", scheme, sizeof scheme, host, sizeof host, &port, &secure);
    EXPECT_STREQ(scheme, "ht");
    EXPECT_STREQ(host, "lon");
    EXPECT_EQ(port, 444);
    EXPECT_EQ(secure, 1);
    EXPECT_STREQ(rest, "/r");
    EXPECT_STREQ(WexoLibUrlSplit("http://x/y", nullptr, 0, nullptr, 0, nullptr, nullptr), "/y");
}

TEST(Headers, FindCopyAndContinuations)
{
    const char* header = "HTTP/1.1 200 OK\r\nContent-Length:  42\r\nX-Empty:\r\nX-Folded: a\r\n  b\r\n\tc\r\nLast: z";
    EXPECT_STREQ(WexoLibHeaderFind(header, "content-length"), "42\r\nX-Empty:\r\nX-Folded: a\r\n  b\r\n\tc\r\nLast: z");
    EXPECT_EQ(*WexoLibHeaderFind(header, "X-Empty"), '\r');
    EXPECT_EQ(WexoLibHeaderFind(header, "HTTP/1.1 200 OK"), nullptr);
    EXPECT_EQ(WexoLibHeaderFind(header, "Absent"), nullptr);
    EXPECT_EQ(WexoLibHeaderFind(header, "Length"), nullptr); // whole names only
    EXPECT_EQ(WexoLibHeaderFind(header, std::string(62, 'a').c_str()), nullptr);

    char value[16];
    const char* end = nullptr;
    EXPECT_EQ(WexoLibHeaderGet(nullptr, header, "X-Folded", value, sizeof value, &end), 0);
    EXPECT_STREQ(value, "abc");
    EXPECT_STREQ(end, "\r\nLast: z");
    EXPECT_EQ(WexoLibHeaderGet(nullptr, header, "Last", value, sizeof value, &end), 0);
    EXPECT_STREQ(value, "z");
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(WexoLibHeaderGet(nullptr, header, "Absent", value, sizeof value, nullptr), -1);

    EXPECT_EQ(WexoLibHeaderCopyValue("a\r\n  b\r\nNext:", nullptr, 0, nullptr), 3);
    EXPECT_EQ(WexoLibHeaderCopyValue("a\r\n  b\r\nNext:", value, sizeof value, nullptr), 0);
    EXPECT_STREQ(value, "ab");
    EXPECT_EQ(WexoLibHeaderCopyValue("abcdef", value, 6, nullptr), -1);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(WexoLibHeaderCopyValue("abcde", value, 6, nullptr), 0);
    EXPECT_STREQ(value, "abcde");
}

TEST(Headers, StatusCode)
{
    struct Case {
        const char* line;
        std::int32_t code;
    } cases[] = {
        { "HTTP/1.1 200 OK", 200 },
        { "HTTP/1.0   404\r\n", 404 },
        { "HTTP/1.1\r\n 200", 0 },
        { "HTTP/1.1 OK", 0 },
        { "HTTP/1.1", 0 },
        { "HTTP/1.1 99999999999999999999 Big", 0 },
        { "HTTP/1.1 2147483647", 2147483647 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WexoLibStatusCode(c.line), c.code) << c.line;
}

TEST(UrlAppend, EscapesAllButLettersAndDigits)
{
    char url[64] = "http://h/p?x=1";
    EXPECT_EQ(WexoLibUrlAppend(url, sizeof url, "&q=", "a b~"), 25);
    EXPECT_STREQ(url, "http://h/p?x=1&q=a%20b%7E");
    EXPECT_EQ(WexoLibUrlAppend(url, sizeof url, "&u=", "-._\xC3\xA9Z9"), 25 + 3 + 15 + 2);
    EXPECT_STREQ(url, "http://h/p?x=1&q=a%20b%7E&u=%2D%2E%5F%C3%A9Z9");
    char number[16] = "x";
    EXPECT_EQ(WexoLibUrlAppendInt(number, sizeof number, "&n=", -12), 9);
    EXPECT_STREQ(number, "x&n=%2D12");

    char small[8] = "ab";
    EXPECT_EQ(WexoLibUrlAppend(small, sizeof small, "&v=", "x y"), 2 + 3 + 5);
    EXPECT_STREQ(small, "ab&v=x%"); // cut as printing cuts

    std::uint8_t table[256] = {};
    table[static_cast<unsigned char>(' ')] = 1;
    char custom[16] = "";
    EXPECT_EQ(WexoLibUrlAppendEscaped(custom, sizeof custom, "", "a b", table), 7);
    EXPECT_STREQ(custom, "%61 %62");
}
