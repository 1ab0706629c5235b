#include "support/stdc/Number.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Yarro::StdC;

namespace {

enum class Parse { I32, U32, U64, I64Wide, I32Wide };

struct ParseCase {
    Parse how;
    const char* text;
    int base;
    std::uint64_t value; // two's complement for signed results
    std::size_t end;
    bool range;
};

std::uint64_t parse(Parse how, const char* text, int base, std::size_t* end)
{
    const std::u16string wide(text, text + std::char_traits<char>::length(text));
    const char* end8 = nullptr;
    const char16_t* end16 = nullptr;
    std::uint64_t value = 0;
    switch (how) {
    case Parse::I32: value = static_cast<std::uint64_t>(static_cast<std::int64_t>(StrtoI32(text, &end8, base))); break;
    case Parse::U32: value = StrtoU32(text, &end8, base); break;
    case Parse::U64: value = StrtoU64(text, &end8, base); break;
    case Parse::I64Wide: value = static_cast<std::uint64_t>(StrtoI64(wide.c_str(), &end16, base)); break;
    case Parse::I32Wide:
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(StrtoI32(wide.c_str(), &end16, base)));
        break;
    }
    *end = end8 ? static_cast<std::size_t>(end8 - text) : static_cast<std::size_t>(end16 - wide.c_str());
    return value;
}

constexpr std::uint64_t kAllOnes = ~std::uint64_t {0};
constexpr std::uint64_t neg(std::int64_t v) { return static_cast<std::uint64_t>(v); }

} // namespace

TEST(Number, ParsesAsTheTableSays)
{
    const ParseCase cases[] = {
        {Parse::I32, "  -0x10", 16, neg(-16), 7, false},
        {Parse::I32, "  -0x10", 0, neg(-16), 7, false},
        {Parse::I32, "0x", 0, 0, 0, false},
        {Parse::I32, "  +", 10, 0, 0, false},
        {Parse::I32, "12abc", 10, 12, 2, false},
        {Parse::I32, "0777", 0, 511, 4, false},
        {Parse::I32, "08", 0, 0, 1, false},
        {Parse::I32, "zZ", 36, 35 * 36 + 35, 2, false},
        {Parse::I32, "\xA0" "5", 10, 5, 2, false},
        {Parse::I32, "5", 1, 0, 0, false},
        {Parse::I32, "5", 37, 0, 0, false},
        {Parse::I32, "5", -1, 0, 0, false},
        {Parse::I32, "2147483648", 10, 2147483647, 10, true},
        {Parse::I32, "-2147483648", 10, neg(INT32_MIN), 11, false},
        {Parse::I32, "-2147483649", 10, neg(INT32_MIN), 11, true},
        {Parse::I32Wide, " 42", 10, 42, 3, false},
        {Parse::U32, "4294967295", 10, 0xFFFFFFFFu, 10, false},
        {Parse::U32, "4294967296", 10, 0xFFFFFFFFu, 10, true},
        {Parse::U32, "-1", 10, 0xFFFFFFFFu, 2, true},
        {Parse::U64, "18446744073709551615", 10, kAllOnes, 20, false},
        {Parse::U64, "18446744073709551616", 10, kAllOnes, 20, true},
        {Parse::U64, "-18446744073709551616", 10, kAllOnes, 21, true},
        {Parse::U64, "-1", 10, kAllOnes, 2, false},
        {Parse::U64, "99999999999999999999999xyz", 10, kAllOnes, 23, true},
        {Parse::U64, "0XffFFffFFffFFffFF", 0, kAllOnes, 18, false},
        {Parse::I64Wide, "9223372036854775807", 10, 0x7FFFFFFFFFFFFFFFull, 19, false},
        {Parse::I64Wide, "9223372036854775808", 10, 0x7FFFFFFFFFFFFFFFull, 19, true},
        {Parse::I64Wide, "-9223372036854775808", 10, 0x8000000000000000ull, 20, false},
        {Parse::I64Wide, "-9223372036854775809", 10, 0x8000000000000000ull, 20, true},
        {Parse::I64Wide, "-101", 2, neg(-5), 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        errno = 0;
        std::size_t end = 99;
        EXPECT_EQ(parse(c.how, c.text, c.base, &end), c.value);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(errno == ERANGE, c.range);
    }
}

// Where the rules follow the C library (no no-break space, no "0x" without digits) the results
// must agree with glibc on random text.
TEST(Number, AgreesWithGlibcOnRandomText)
{
    std::mt19937 random(20240611);
    const std::string alphabet = " \t\n+-0123456789aAfFzZxX";
    const int bases[] = {0, 2, 8, 10, 16, 36, 0, 10, 16};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i)
            text.push_back(alphabet[random() % alphabet.size()]);
        if (random() % 3 == 0)
            text = std::to_string(static_cast<std::int64_t>(static_cast<std::uint64_t>(random()) * random() * 3));
        const int base = bases[random() % (sizeof(bases) / sizeof(bases[0]))];
        // "0x" with no hexadecimal digit after it is read as 0 with no digits here.
        const auto start = text.find_first_not_of(" \t\n+-");
        if (start != std::string::npos && (base == 0 || base == 16) && text.compare(start, 1, "0") == 0 &&
            start + 1 < text.size() && (text[start + 1] == 'x' || text[start + 1] == 'X') &&
            (start + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[start + 2]))))
            continue;
        SCOPED_TRACE("'" + text + "' base " + std::to_string(base));

        errno = 0;
        char* glibcEnd = nullptr;
        const long long expectedSigned = std::strtoll(text.c_str(), &glibcEnd, base);
        const bool glibcRange = errno == ERANGE;
        errno = 0;
        const char* end = nullptr;
        EXPECT_EQ(static_cast<long long>(StrtoInteger64(text.c_str(), &end, base, false)), expectedSigned);
        EXPECT_EQ(end, glibcEnd);
        EXPECT_EQ(errno == ERANGE, glibcRange);

        errno = 0;
        const unsigned long long expectedUnsigned = std::strtoull(text.c_str(), &glibcEnd, base);
        const bool glibcRangeUnsigned = errno == ERANGE;
        errno = 0;
        EXPECT_EQ(StrtoU64(text.c_str(), &end, base), expectedUnsigned);
        EXPECT_EQ(end, glibcEnd);
        EXPECT_EQ(errno == ERANGE, glibcRangeUnsigned);

        const std::u16string wide(text.begin(), text.end());
        const char16_t* wideEnd = nullptr;
        EXPECT_EQ(static_cast<long long>(StrtoInteger64(wide.c_str(), &wideEnd, base, false)), expectedSigned);
        EXPECT_EQ(wideEnd - wide.c_str(), glibcEnd - text.c_str());
        if (HasFailure())
            return;
    }
}

TEST(Number, WritesDecimalDigitsAtEveryPowerOfTen)
{
    std::vector<std::uint64_t> values = {0, ~std::uint64_t {0}};
    for (std::uint64_t p = 1; p <= 10000000000000000000ull; p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p + 7);
        if (p == 10000000000000000000ull)
            break;
    }
    for (std::uint64_t v : values) {
        char buffer[21];
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        const std::string expected = std::to_string(v);
        EXPECT_EQ(std::string(UInt64ToDecimal(v, buffer)), expected);
        EXPECT_EQ(CountDecimalDigits(v), static_cast<int>(expected.size())) << v;
    }
}

TEST(Number, DigitStringsFitTheBufferOrAreRefused)
{
    int point = 0;
    int sign = 0;
    char16_t wide[16];
    ASSERT_EQ(Ecvt(-1234.5678, 6, &point, &sign, wide, 16), wide);
    EXPECT_EQ(std::u16string(wide), u"123457");
    EXPECT_EQ(point, 4);
    EXPECT_NE(sign, 0);

    char narrow[8];
    ASSERT_EQ(Fcvt(0.126, 2, &point, &sign, narrow, sizeof(narrow)), narrow);
    EXPECT_EQ(std::string(narrow), "13");
    EXPECT_EQ(point, 0);

    EXPECT_EQ(Fcvt(1e30, 2, &point, &sign, narrow, sizeof(narrow)), nullptr);
    EXPECT_EQ(narrow[0], '\0');
    EXPECT_EQ(Ecvt(1.0, 20, &point, &sign, wide, 16), nullptr);
    EXPECT_EQ(wide[0], u'\0');
}
