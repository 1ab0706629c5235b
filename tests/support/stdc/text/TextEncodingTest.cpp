#include "support/stdc/TextEncoding.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace Yarro::StdC;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-2); // row marker: measure with a null destination

std::string bytes(std::initializer_list<unsigned> list)
{
    std::string out;
    for (unsigned b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

struct ToUtf8Case {
    const char* what;
    bool from32;
    std::u32string source; // 16-bit rows use the low 16 bits of each value
    std::size_t capacity;
    std::size_t count;
    std::ptrdiff_t result;
    std::string stored;
};

} // namespace

TEST(TextEncoding, EncodesToUtf8WithinCapacity)
{
    const ToUtf8Case cases[] = {
        {"euro, no room for it and the terminator", false, U"\u20AC", 3, kLengthNull, 3, ""},
        {"euro fits", false, U"\u20AC", 4, kLengthNull, 3, bytes({0xE2, 0x82, 0xAC})},
        {"surrogate pair joins into four bytes", false, {0xD83D, 0xDE00}, 16, kLengthNull, 4,
         bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"lone surrogates stay three bytes each", false, {0xD83D, 0x41, 0xDE00}, 16, kLengthNull, 7,
         bytes({0xED, 0xA0, 0xBD, 0x41, 0xED, 0xB8, 0x80})},
        {"pair cut by the source count", false, {0xD83D, 0xDE00}, 16, 1, 3, bytes({0xED, 0xA0, 0xBD})},
        {"nothing after the first sequence that does not fit", false, U"A\u20ACB", 3, kLengthNull, 5, "A"},
        {"source count", false, U"ABC", 16, 2, 2, "AB"},
        {"measure only", false, U"A\u00E9\u20AC", kNone, kLengthNull, 6, ""},
        {"length bounds", true, {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}, 32, kLengthNull, 1 + 2 + 2 + 3 + 3 + 4,
         bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80})},
        {"0x200000 becomes U+FFFD", true, {0x200000}, 8, kLengthNull, 3, bytes({0xEF, 0xBF, 0xBD})},
        {"0x1FFFFF keeps four bytes", true, {0x1FFFFF}, 8, kLengthNull, 4, bytes({0xF7, 0xBF, 0xBF, 0xBF})},
        {"capacity 0 writes nothing", true, U"A", 0, kLengthNull, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[40];
        std::fill(std::begin(out), std::end(out), '\x55');
        const bool measure = c.capacity == kNone;
        char* dest = measure ? nullptr : out;
        const std::size_t capacity = measure ? 0 : c.capacity;
        std::ptrdiff_t result;
        if (c.from32) {
            result = Utf32ToUtf8(dest, c.source.c_str(), capacity, c.count);
        } else {
            std::u16string source(c.source.begin(), c.source.end());
            result = Utf16ToUtf8(dest, source.c_str(), capacity, c.count);
        }
        EXPECT_EQ(result, c.result);
        if (c.capacity == 0 || measure) {
            EXPECT_EQ(out[0], '\x55');
            continue;
        }
        EXPECT_EQ(std::string(out), c.stored);
        EXPECT_EQ(out[c.stored.size() + 1], '\x55') << "wrote beyond the terminator";
    }
}

namespace {

struct FromUtf8Case {
    const char* what;
    std::string source;
    std::size_t capacity;
    std::size_t count;
    std::ptrdiff_t result16;
    std::u16string stored16;
    std::ptrdiff_t result32;
    std::u32string stored32;
};

} // namespace

TEST(TextEncoding, DecodesUtf8WithErrorsAndBounds)
{
    const FromUtf8Case cases[] = {
        {"bad following byte", bytes({0xC3, 0x28}), 8, kLengthNull, -1, u"", -1, U""},
        {"error keeps what came before", bytes({0x41, 0xC3, 0x28}), 8, kLengthNull, -1, u"A", -1, U"A"},
        {"over-long form ends like a terminator", bytes({0x41, 0xE0, 0x80, 0x80, 0x42}), 8, kLengthNull, 1, u"A", 1,
         U"A"},
        {"above U+10FFFF ends like a terminator", bytes({0xF4, 0x90, 0x80, 0x80}), 8, kLengthNull, 0, u"", 0, U""},
        {"four bytes become a surrogate pair", bytes({0xF0, 0x9F, 0x98, 0x80}), 8, kLengthNull, 2, {0xD83D, 0xDE00}, 1,
         U"\U0001F600"},
        {"a pair is stored whole or not at all", bytes({0xF0, 0x9F, 0x98, 0x80}), 2, kLengthNull, 2, u"", 1,
         U"\U0001F600"},
        {"sequence longer than the count left", bytes({0xE2, 0x82, 0xAC}), 8, 2, -1, u"", -1, U""},
        {"surrogate in three-byte form is accepted", bytes({0xED, 0xA0, 0x80}), 8, kLengthNull, 1, {0xD800}, 1,
         {0xD800}},
        {"C0 and C1 are never leads", bytes({0xC0, 0x80}), 8, kLengthNull, -1, u"", -1, U""},
        {"F5 is never a lead", bytes({0xF5, 0x80, 0x80, 0x80}), 8, kLengthNull, -1, u"", -1, U""},
        {"stray following byte", bytes({0x80}), 8, kLengthNull, -1, u"", -1, U""},
        {"capacity cuts, count goes on", "A\xE2\x82\xAC" "B", 2, kLengthNull, 3, u"A", 3, U"A"},
        {"source count stops early", "ABC", 8, 2, 2, u"AB", 2, U"AB"},
        {"measure only", "A\xC3\xA9\xF0\x9F\x98\x80", kNone, kLengthNull, 4, u"", 3, U""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool measure = c.capacity == kNone;
        char16_t out16[16];
        char32_t out32[16];
        std::fill(std::begin(out16), std::end(out16), u'\x5555');
        std::fill(std::begin(out32), std::end(out32), U'\x5555');
        const std::size_t capacity = measure ? 0 : c.capacity;
        EXPECT_EQ(Utf8ToUtf16(measure ? nullptr : out16, c.source.c_str(), capacity, c.count), c.result16);
        EXPECT_EQ(Utf8ToUtf32(measure ? nullptr : out32, c.source.c_str(), capacity, c.count), c.result32);
        if (measure)
            continue;
        EXPECT_EQ(std::u16string(out16), c.stored16);
        EXPECT_EQ(std::u32string(out32), c.stored32);
        EXPECT_EQ(out16[c.stored16.size() + 1], u'\x5555');
    }
}

TEST(TextEncoding, Converts16And32BitTextKeepingCharactersWhole)
{
    const std::u16string pair = {0x41, 0xD83D, 0xDE00, 0xDC00};
    char32_t wide[8];
    EXPECT_EQ(Utf16ToUtf32(wide, pair.c_str(), 8), 3);
    EXPECT_EQ(std::u32string(wide), (std::u32string {0x41, 0x1F600, 0xDC00}));

    const std::u32string values = {0x1F600, 0x110000, 0x42};
    char16_t narrow[8];
    EXPECT_EQ(Utf32ToUtf16(narrow, values.c_str(), 8), 4);
    EXPECT_EQ(std::u16string(narrow), (std::u16string {0xD83D, 0xDE00, 0xFFFD, 0x42}));
    EXPECT_EQ(Utf32ToUtf16(narrow, values.c_str(), 2), 4);
    EXPECT_EQ(narrow[0], 0) << "a pair that does not fit with the terminator is not split";
    EXPECT_EQ(Utf32ToUtf16(nullptr, values.c_str(), 0, 1), 2);
}

// Every scalar value through UTF-8 and back; the UTF-8 goes to the test output folder for the
// comparison with Python's encoder.
TEST(TextEncoding, EveryScalarValueRoundTrips)
{
    std::u32string all;
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c < 0xD800 || c >= 0xE000)
            all.push_back(c);
    }
    const std::ptrdiff_t size = Utf32ToUtf8(nullptr, all.c_str(), 0);
    ASSERT_GT(size, 0);
    std::string utf8(static_cast<std::size_t>(size) + 1, '\0');
    ASSERT_EQ(Utf32ToUtf8(&utf8[0], all.c_str(), utf8.size()), size);
    utf8.resize(static_cast<std::size_t>(size));

    std::u16string utf16(static_cast<std::size_t>(Utf8ToUtf16(nullptr, utf8.c_str(), 0)) + 1, u'\0');
    ASSERT_EQ(Utf8ToUtf16(&utf16[0], utf8.c_str(), utf16.size()), static_cast<std::ptrdiff_t>(utf16.size() - 1));
    std::string back(utf8.size() + 1, '\0');
    ASSERT_EQ(Utf16ToUtf8(&back[0], utf16.c_str(), back.size()), size);
    EXPECT_EQ(back.c_str(), utf8);

    std::u32string decoded(all.size() + 1, U'\0');
    ASSERT_EQ(Utf8ToUtf32(&decoded[0], utf8.c_str(), decoded.size()), static_cast<std::ptrdiff_t>(all.size()));
    EXPECT_EQ(decoded.c_str(), all);

    const std::string path = VelmarTest::testOutDir() + "/utf8_all.bin";
    std::ofstream(path, std::ios::binary).write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    if (VelmarTest::haveProgram("python3")) {
        int exitCode = -1;
        VelmarTest::runShell("python3 -c \"import sys;sys.stdout.buffer.write(''.join(chr(c) for c in "
                             "range(1,0x110000) if not 0xD800<=c<0xE000).encode())\" | cmp - '" +
                                 path + "'",
                             &exitCode);
        EXPECT_EQ(exitCode, 0) << "differs from Python's UTF-8 encoder";
    }
}
