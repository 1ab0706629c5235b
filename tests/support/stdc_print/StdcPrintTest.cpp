#include "support/stdc/FormatDouble.h"
#include "support/stdc/Print.h"
#include "support/stdc/Scan.h"
#include "support/stdc/Strftime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Yarro::StdC;

namespace {

std::string P(const char* format, ...)
{
    char buffer[8192];
    va_list args;
    va_start(args, format);
    const int n = Vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string("<error>") : std::string(buffer, static_cast<std::size_t>(n));
}

std::u16string P16(const char16_t* format, ...)
{
    char16_t buffer[4096];
    va_list args;
    va_start(args, format);
    const int n = Vsnprintf(buffer, 4096, format, args);
    va_end(args);
    return n < 0 ? u"<error>" : std::u16string(buffer, static_cast<std::size_t>(n));
}

int S16(const char16_t* text, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = Vsscanf(text, format, args);
    va_end(args);
    return n;
}

std::tm MakeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const time_t seconds = timegm(&t); // fills weekday and day of year
    gmtime_r(&seconds, &t);
    return t;
}

std::string Ftime(const char* format, const std::tm& t, std::size_t size = 128)
{
    std::vector<char> buffer(size);
    const std::size_t n = Strftime(buffer.data(), size, format, &t, nullptr);
    return n == 0 ? std::string("<0>") : std::string(buffer.data(), n);
}

struct Row {
    const char* what;
    std::function<std::string()> actual;
    std::string expected;
};

} // namespace

// The documented edge cases of printing, scanning, FormatDouble and Strftime.
TEST(StdcPrint, DocumentedEdgeCases)
{
    const Row rows[] = {
        {"Snprintf 8 of %s abcdefghij",
         [] {
             char b[8];
             const int n = Snprintf(b, sizeof b, "%s", "abcdefghij");
             return std::to_string(n) + ":" + b;
         },
         "10:abcdefg"},
        // The terminator never cuts a sequence that was copied whole: "ab" and the terminator.
        {"Snprintf 4 of ab C3 A9",
         [] {
             char b[4] = {'x', 'x', 'x', 'x'};
             const int n = Snprintf(b, sizeof b, "ab\xC3\xA9");
             return std::to_string(n) + ":" + std::string(b, 3);
         },
         std::string("4:ab\0", 5)},
        {"%.0d of 0", [] { return P("[%.0d]", 0); }, "[]"},
        {"%.0d of -5", [] { return P("%.0d", -5); }, "-5"},
        {"%#x of 0", [] { return P("%#x", 0); }, "0x0"},
        {"%#o of 8", [] { return P("%#o", 8); }, "010"},
        {"%'d of 1234567", [] { return P("%'d", 1234567); }, "1,234,567"},
        {"%g of 1234.5678", [] { return P("%g", 1234.5678); }, "1234.5678"},
        {"%g of 0.0001", [] { return P("%g", 0.0001); }, "0.0001"},
        {"%g of 1e-5", [] { return P("%g", 1e-5); }, "1e-05"},
        {"%#g of 1.5", [] { return P("%#g", 1.5); }, "1.500000"},
        {"%5.3s", [] { return P("%5.3s", "abcdef"); }, "  abc"},
        {"%-5d|", [] { return P("%-5d|", 42); }, "42   |"},
        {"%05d", [] { return P("%05d", -42); }, "-0042"},
        {"%4000d", [] { return P("%4000d", 1); }, "%4000d"},
        {"%y", [] { return P("%y", 1); }, "%y"},
        {"16-bit %c", [] { return P16(u"%c", 0x263A) == u"\x3A" ? "ok" : "bad"; }, "ok"},
        {"16-bit %lc", [] { return P16(u"%lc", 0x263A) == u"\x263A" ? "ok" : "bad"; }, "ok"},
        {"Sscanf %d%s",
         [] {
             int v = 0;
             char s[8] = {};
             const int n = Sscanf("  12abc", "%d%s", &v, s);
             return std::to_string(n) + ":" + std::to_string(v) + ":" + s;
         },
         "2:12:abc"},
        {"Sscanf of empty", [] { int v = 7; return std::to_string(Sscanf("", "%d", &v)); }, "0"},
        {"Sscanf %hhd of 300",
         [] {
             signed char v = 0;
             Sscanf("300", "%hhd", &v);
             return std::to_string(v);
         },
         "44"},
        {"FormatDouble 123456 p3",
         [] { char b[32]; return std::string(FormatDouble(123456.0, b, 32, 3, true)); }, "1.235e+5"},
        {"FormatDouble 0.5 p2", [] { char b[32]; return std::string(FormatDouble(0.5, b, 32, 2, true)); }, "0.5"},
        {"FormatDouble 2.0 p2", [] { char b[32]; return std::string(FormatDouble(2.0, b, 32, 2, true)); }, "2"},
        {"FormatDouble 0.00002 p3",
         [] { char b[32]; return std::string(FormatDouble(0.00002, b, 32, 3, true)); }, "2e-5"},
        {"Strftime %Y size 5", [] { return Ftime("%Y", MakeDate(2024, 5, 1), 5); }, "2024"},
        {"Strftime %Y size 4", [] { return Ftime("%Y", MakeDate(2024, 5, 1), 4); }, "<0>"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual(), row.expected) << row.what;
}

// Size prefixes, including the malformed "I" forms that print as written and leave the argument.
TEST(StdcPrint, SizePrefixes)
{
    const Row rows[] = {
        {"%I7d", [] { return P("%I7d %d", 5); }, "%I7d 5"},
        {"%I1x", [] { return P("%I1x|%d", 5); }, "%I1x|5"},
        {"%I12d", [] { return P("%I12d|%d", 5); }, "%I12d|5"},
        {"%I at a directive", [] { return P("%I%d", 5); }, "%I5"},
        {"%I at the end", [] { return P("x%I"); }, "x%I"},
        {"%I128d takes 16 bytes", [] { return P("%I128d|%d", static_cast<unsigned __int128>(1), 7); },
         "%I128d|7"},
        {"%I64x", [] { return P("%I64x", 0x1234567890ULL); }, "1234567890"},
        {"%I32d", [] { return P("%I32d", -1); }, "-1"},
        {"%I16d", [] { return P("%I16d", 0x18000); }, "-32768"},
        {"%I8u", [] { return P("%I8u", 300); }, "44"},
        {"%ld is 64-bit", [] { return P("%ld", 0x100000000L); }, "4294967296"},
        {"%zu is 64-bit", [] { return P("%zu", static_cast<std::size_t>(1) << 40); }, "1099511627776"},
        {"%Lf is a double", [] { return P("%.1Lf|%d", 2.5, 3); }, "2.5|3"},
        {"%Ld is 32-bit", [] { return P("%Ld|%d", 0xFFFFFFFFu, 3); }, "-1|3"},
        {"%p", [] { return P("%p", reinterpret_cast<void*>(0xABCDEF012345ULL)); }, "abcdef012345"},
        {"%#p", [] { return P("%#p", reinterpret_cast<void*>(0x10)); }, "0x10"},
        {"%#b", [] { return P("%#b|%b", 5, 0); }, "0b101|0"},
        {"%#X of 0", [] { return P("%#X", 0); }, "0X0"},
        {"%#.0x of 0", [] { return P("[%#.0x]", 0); }, "[0x]"},
        {"%'.5d", [] { return P("%'.5d", 12); }, "00,012"},
        {"%'.2f", [] { return P("%'.2f", -1234567.891); }, "-1,234,567.89"},
        {"%q", [] { return P("%qd", 1LL << 40); }, "1099511627776"},
        {"%%", [] { return P("100%%"); }, "100%"},
        {"trailing %", [] { return P("50%"); }, "50%"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual(), row.expected) << row.what;
}

// "*" widths and precisions, "(null)", inf and NaN signs, text of other widths.
TEST(StdcPrint, FieldsAndTexts)
{
    const Row rows[] = {
        {"negative * width", [] { return P("%*d|", -5, 42); }, "42   |"},
        {"* width", [] { return P("%*d|", 5, 42); }, "   42|"},
        {"* width above 3600", [] { return P("%*d|%d", 3601, 1, 2); }, "%*d|1"},
        {"negative * precision is 0", [] { return P("[%.*d]", -1, 0); }, "[]"},
        {"zero fill after the sign and prefix", [] { return P("%+06d|%#06x", 5, 255); }, "+00005|0x00ff"},
        {"precision turns zero fill off", [] { return P("%06.3d", 5); }, "   005"},
        {"(null)", [] { return P("%s|%.3s", static_cast<char*>(nullptr), static_cast<char*>(nullptr)); },
         "(null)|(nu"},
        {"(null) wide", [] { return P("%ls", static_cast<char16_t*>(nullptr)); }, "(null)"},
        {"inf", [] { return P("%f|%+f|% e|%F", HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL); }, "inf|inf|inf|INF"},
        {"-inf", [] { return P("%f|%E|%g", -HUGE_VAL, -HUGE_VAL, -HUGE_VAL); }, "-inf|-INF|-inf"},
        {"nan", [] { return P("%+f|%G", std::nan(""), std::nan("")); }, "nan|NAN"},
        {"-nan", [] { return P("%f", -std::nan("")); }, "-nan"},
        {"inf pads with spaces", [] { return P("%06f|%-5f|", HUGE_VAL, -HUGE_VAL); }, "   inf|-inf |"},
        {"-0.0", [] { return P("%.1f|%e", -0.0, 0.0); }, "-0.0|0.000000e+00"},
        {"three-digit exponent", [] { return P("%.2e|%E", 1e300, 2.5e-310); }, "1.00e+300|2.500000E-310"},
        {"%a is %G", [] { return P("%a|%A", 1e-5, 0.5); }, "1E-05|0.5"},
        {"%g exponent form", [] { return P("%g|%.3g|%#.3g", 1234567.0, 1e10, 100.0); },
         "1.23457e+06|1e+10|100.000"},
        {"%.0e and %#.0e", [] { return P("%.0e|%#.0e", 15.0, 15.0); }, "2e+01|2.e+01"},
        {"%.0f and %#.0f", [] { return P("%.0f|%#.0f", 2.5, 2.0); }, "2|2."},
        {"long precision pads zeros", [] { return P("%.25f", 0.5); }, "0.5000000000000000000000000"},
        {"%ls to UTF-8", [] { return P("%ls|%S|%.1ls", u"\u20AC", u"\u00E9", u"ab"); },
         "\xE2\x82\xAC|\xC3\xA9|a"},
        {"%ls joins a surrogate pair", [] { return P("%ls", u"\U0001F600"); }, "\xF0\x9F\x98\x80"},
        {"%I32s and %I32c", [] { return P("%I32s|%I32c|%lc", U"\u00E9x", 0x141, 0x142); }, "\xC3\xA9x|A|B"},
        {"%c with zero fill", [] { return P("%3c|%-3c|", 'a', 'b'); }, "  a|b  |"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual(), row.expected) << row.what;

    // A narrow string of 3608 bytes or more is not converted into 16-bit text.
    const std::string big(4000, 'a');
    EXPECT_EQ(P16(u"%hs|", big.c_str()), u"%hs|");
    EXPECT_EQ(P16(u"%.5hs|", big.c_str()), u"aaaaa|");
    EXPECT_EQ(P16(u"%hs|%S|%s|%I32s", "\xC3\xA9", "b", u"c", U"\U0001F600"),
              u"\u00E9|b|c|\U0001F600");
    EXPECT_EQ(P16(u"%.2f|%e|%'d|%#x", 1.5, 2.0, 12345, 255), u"1.50|2.000000e+00|12,345|0xff");
    // Invalid UTF-8 prints the directive as written.
    EXPECT_EQ(P16(u"%hs|%d", "\xC3\x28", 3), u"%hs|3");
    // A wide argument whose UTF-8 form outgrows the work buffer stays inside it.
    const std::u16string wide(3000, u'\u20AC');
    const std::string out = P("%ls", wide.c_str());
    EXPECT_LT(out.size(), 3608u);
    EXPECT_EQ(out.size() % 3, 0u);
}

TEST(StdcPrint, CountStoresBySize)
{
    struct Counts {
        signed char c = 0x55;
        short s = 0x5555;
        int i = 0x55555555;
        std::int64_t l = 0x5555555555555555;
        std::int64_t ll = 0x5555555555555555;
        int big = 0x55555555;
    } counts;
    const std::string out = P("%s%hhn%hn%n%ln%lln%I32n", std::string(300, 'x').c_str(), &counts.c,
                              &counts.s, &counts.i, &counts.l, &counts.ll, &counts.big);
    EXPECT_EQ(out.size(), 300u);
    EXPECT_EQ(counts.c, 44); // 300 truncated to a char
    EXPECT_EQ(counts.s, 300);
    EXPECT_EQ(counts.i, 300);
    EXPECT_EQ(counts.l, 300);
    EXPECT_EQ(counts.ll, 300);
    EXPECT_EQ(counts.big, 300);
}

namespace {

struct Recorder {
    int failOnData = 0; // fail the n-th data call (1-based), 0 never
    bool failBegin = false;
    int dataCalls = 0;
    int endCalls = 0;
    std::string text;
};

std::intptr_t RecordingWriter(const char* data, std::size_t count, void* context, WritePhase phase)
{
    auto* r = static_cast<Recorder*>(context);
    if (phase == kWritePhaseBegin)
        return (data == nullptr && count == 0 && !r->failBegin) ? 0 : -1;
    if (phase == kWritePhaseEnd) {
        ++r->endCalls;
        return 0;
    }
    if (++r->dataCalls == r->failOnData)
        return -1;
    r->text.append(data, count);
    return static_cast<std::intptr_t>(count);
}

int Format(Recorder& r, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatWithWriter(&RecordingWriter, &r, format, args);
    va_end(args);
    return n;
}

} // namespace

TEST(StdcPrint, WriterAbortEndsWithMinusOneAndStillEnds)
{
    Recorder ok;
    EXPECT_EQ(Format(ok, "lit %d and %s", 42, "x"), 12);
    EXPECT_EQ(ok.text, "lit 42 and x");
    EXPECT_EQ(ok.endCalls, 1);
    // Literal runs go out whole: one call for "lit ", one for "42", one for " and ", one for "x".
    EXPECT_EQ(ok.dataCalls, 4);

    Recorder second;
    second.failOnData = 2;
    EXPECT_EQ(Format(second, "lit %d and %s", 42, "x"), -1);
    EXPECT_EQ(second.dataCalls, 2); // nothing after the abort
    EXPECT_EQ(second.endCalls, 1);

    Recorder begin;
    begin.failBegin = true;
    EXPECT_EQ(Format(begin, "lit"), -1);
    EXPECT_EQ(begin.dataCalls, 0);
    EXPECT_EQ(begin.endCalls, 1);
}

TEST(StdcPrint, BoundedWritersKeepTheirLimits)
{
    struct Case {
        std::size_t n;
        const char* argument;
        int result;
        std::string kept;
    };
    const Case cases[] = {
        {5, "\xE2\x82\xAC\xE2\x82\xAC", 7, "a\xE2\x82\xAC"}, // one euro sign fits before the terminator
        {4, "\xE2\x82\xAC", 4, "a"},                          // would fill the last byte: dropped
        {8, "b\xF0\x9F\x98\x80", 6, "ab\xF0\x9F\x98\x80"},    // fits whole
        {6, "b\xF0\x9F\x98\x80", 6, "ab"},                    // a four-byte lead ends a cut run
        {1, "bc", 3, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(Snprintf(buffer, c.n, "a%s", c.argument), c.result) << c.n;
        EXPECT_EQ(std::string(buffer), c.kept) << c.n;
        EXPECT_EQ(buffer[c.n], '#') << c.n; // nothing written past n
    }
    // Once full, later chunks are dropped even when they would fit.
    char buffer[6];
    EXPECT_EQ(Snprintf(buffer, sizeof buffer, "%s%s", "abcdefg", "h"), 8);
    EXPECT_STREQ(buffer, "abcde");
    // n = 0 and a null buffer only measure.
    char untouched = '#';
    EXPECT_EQ(Snprintf(&untouched, 0, "%d", 12345), 5);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(Snprintf(static_cast<char*>(nullptr), 100, "%d", 12345), 5);

    char16_t wide[4];
    EXPECT_EQ(Snprintf(wide, 4, u"%s", u"abcdef"), 6);
    EXPECT_EQ(std::u16string(wide), u"abc");

    char big[32];
    EXPECT_EQ(Sprintf(big, "%d-%s", 5, "x"), 3);
    EXPECT_STREQ(big, "5-x");
    char16_t bigWide[32];
    EXPECT_EQ(Sprintf(bigWide, u"%d%ls", 7, u"\u00E9"), 2);
    EXPECT_EQ(std::u16string(bigWide), u"7\u00E9");
}

TEST(StdcPrint, ScanConversions)
{
    int i = 0, j = 0;
    unsigned u = 0;
    std::int64_t l = 0;
    char s[16] = {}, t[16] = {};
    double d = 0;
    float f = 0;

    EXPECT_EQ(Sscanf("0x1F 017 -12", "%i %i %i", &i, &j, &u), 3);
    EXPECT_EQ(i, 31);
    EXPECT_EQ(j, 15);
    EXPECT_EQ(static_cast<int>(u), -12);
    EXPECT_EQ(Sscanf("ff 0xFFFFFFFFFF", "%x %lx", &u, &l), 2);
    EXPECT_EQ(u, 0xFFu);
    EXPECT_EQ(l, 0xFFFFFFFFFFLL);
    EXPECT_EQ(Sscanf("12345", "%3d%d", &i, &j), 2); // width counts sign and digits
    EXPECT_EQ(i, 123);
    EXPECT_EQ(j, 45);
    EXPECT_EQ(Sscanf("-123", "%2d", &i), 1);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(Sscanf("101", "%b", &i), 1);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(Sscanf("1 2", "%d%*d%n", &i, &j), 1); // suppressed fields are not counted
    EXPECT_EQ(j, 3);
    EXPECT_EQ(Sscanf("7", "%qd", &l), 0);           // "q" is not a scan prefix
    EXPECT_EQ(Sscanf("7", "%I7d", &i), 0);
    EXPECT_EQ(Sscanf("7", "%I128d", &i), 0);
    EXPECT_EQ(Sscanf("x", "%d", &i), 0);
    EXPECT_EQ(Sscanf("a,b", "%[^,],%s", s, t), 2);
    EXPECT_STREQ(s, "a");
    EXPECT_STREQ(t, "b");
    EXPECT_EQ(Sscanf("]a-z-", "%[]a-]%s", s, t), 2);
    EXPECT_STREQ(s, "]a-");
    EXPECT_STREQ(t, "z-");
    EXPECT_EQ(Sscanf("abcdef", "%3c%2s", s, t), 2);
    EXPECT_EQ(std::string(s, 3), "abc");
    EXPECT_STREQ(t, "de");
    EXPECT_EQ(Sscanf("a\xC2\xA0" "b c", "%s", s), 1); // no-break space does not end %s
    EXPECT_STREQ(s, "a\xC2\xA0" "b");
    EXPECT_EQ(Sscanf("25%x", "%d%%%s", &i, s), 2);
    EXPECT_STREQ(s, "x");
    EXPECT_EQ(Sscanf("abc", "abd%d", &i), 0);

    // Decimal numbers round as strtod does (0.3 is not 3 times an inexact 0.1).
    const char* decimals[] = {"0.3", "1.1", "123.456", "9007199254740993", "1e-5", "2.5e300",
                              "0.000001234", "123456789012345678901234567", "1.7976931348623157e308"};
    for (const char* text : decimals) {
        EXPECT_EQ(Sscanf(text, "%lf", &d), 1) << text;
        EXPECT_EQ(d, std::strtod(text, nullptr)) << text;
    }
    EXPECT_EQ(Sscanf("1.5", "%f", &f), 1);
    EXPECT_EQ(f, 1.5f);
    errno = 0;
    EXPECT_EQ(Sscanf("1e400", "%lf", &d), 1);
    EXPECT_TRUE(std::isinf(d));
    EXPECT_EQ(errno, ERANGE);
    // A decimal exponent below -307 gives zero and the range state.
    errno = 0;
    EXPECT_EQ(Sscanf("4.9e-324", "%lf", &d), 1);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(Sscanf("-Infinity nan(x1) NaN(", "%lf %lf %lf", &d, &d, &d), 2);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(Sscanf("-inFx", "%lf%s", &d, s), 2);
    EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
    EXPECT_STREQ(s, "x");
}

TEST(StdcPrint, ScanTextWidths)
{
    char16_t wide[8] = {};
    char32_t wide32[8] = {};
    char narrow[16] = {};

    // 8-bit input decoded into 16-bit and 32-bit units.
    EXPECT_EQ(Sscanf("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 x", "%ls", wide), 1);
    EXPECT_EQ(std::u16string(wide), u"\u00E9\u20AC\U0001F600");
    EXPECT_EQ(Sscanf("\xC3\xA9" "b", "%I32s", wide32), 1);
    EXPECT_EQ(std::u32string(wide32), U"\u00E9b");
    // The width never cuts a sequence: it stays for the next directive.
    EXPECT_EQ(Sscanf("a\xE2\x82\xAC", "%2S%s", wide, narrow), 2);
    EXPECT_EQ(std::u16string(wide), u"a");
    EXPECT_STREQ(narrow, "\xE2\x82\xAC");
    // Bad UTF-8 for a wide destination fails the whole scan.
    int i = 0;
    EXPECT_EQ(Sscanf("5 \xC3\x28", "%d %ls", &i, wide), -1);
    EXPECT_EQ(Sscanf("\xE0\x80\x80", "%ls", wide), -1); // over-long
    EXPECT_EQ(Sscanf("\x80", "%[^,]%n", narrow, &i), 1); // narrow: bytes as they are
    // %c stores each unit truncated, without decoding.
    EXPECT_EQ(Sscanf("\xC3\xA9", "%2C", wide), 1);
    EXPECT_EQ(wide[0], 0xC3);
    EXPECT_EQ(wide[1], 0xA9);

    // 16-bit input encoded into UTF-8; a surrogate pair is one character.
    EXPECT_EQ(S16(u"\u00E9\U0001F600 z", u"%hs", narrow), 1);
    EXPECT_STREQ(narrow, "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(S16(u"ab\u4E2D,", u"%[^,]", wide), 1);
    EXPECT_EQ(std::u16string(wide), u"ab\u4E2D");
    EXPECT_EQ(S16(u"ab\u4E2D,", u"%[a-z]%n", wide, &i), 1); // 0x4E2D is outside a positive set
    EXPECT_EQ(i, 2);
    EXPECT_EQ(S16(u"\u00A0 42", u"%d", &i), 1); // no-break space is whitespace
    EXPECT_EQ(i, 42);
    EXPECT_EQ(S16(u"\u4E2D", u"%c", wide), 1);
    EXPECT_EQ(wide[0], u'\u4E2D');
    EXPECT_EQ(S16(u"\u4E2D", u"%C", narrow), 1);
    EXPECT_EQ(static_cast<unsigned char>(narrow[0]), 0x2D);
}

namespace {

struct FailingInput {
    int calls = 0;
};

int FailingReader(ReadAction action, int, void* context)
{
    auto* input = static_cast<FailingInput*>(context);
    ++input->calls;
    return action == kReadActionGetError ? 1 : action == kReadActionRead ? -1 : 0;
}

int ScanFailing(FailingInput& input, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = ScanWithReader(&FailingReader, &input, format, args);
    va_end(args);
    return n;
}

} // namespace

TEST(StdcPrint, ScanReportsReaderErrorOnlyWithoutFields)
{
    FailingInput input;
    int value = 0;
    EXPECT_EQ(ScanFailing(input, "%d", &value), -1);
    EXPECT_GT(input.calls, 0);
}

TEST(StdcPrint, FormatDoubleLimits)
{
    struct Case {
        double value;
        int capacity;
        int precision;
        bool exponent;
        const char* text;
        bool fits;
    };
    const Case cases[] = {
        {-0.25, 16, 3, false, "-0.25", true},
        {0.9996, 16, 3, false, "1", true},
        {0.0006, 16, 3, false, "0.001", true},
        {0.0004, 16, 3, false, "0", true},
        {1.2345, 4, 4, false, "1.2", false},
        {1.2005, 5, 4, false, "1.2", false},  // the cut fraction loses its trailing zeros
        {1234.5, 3, 1, false, "12", false},
        {1.5e12, 16, 3, true, "1.5e+12", true},
        {2.5e-7, 16, 3, true, "2.5e-7", true},
        {1.5e12, 6, 3, true, "1", false},     // the mantissa has only two bytes
        {5e-324, 16, 2, true, "4.94e-324", true},
        {HUGE_VAL, 16, 2, true, "inf", true},
        {-HUGE_VAL, 3, 2, false, "-i", false},
        {std::nan(""), 16, 2, false, "nan", true},
    };
    for (const Case& c : cases) {
        char buffer[32];
        const char* result = FormatDouble(c.value, buffer, c.capacity, c.precision, c.exponent);
        EXPECT_EQ(result != nullptr, c.fits) << c.text;
        EXPECT_STREQ(buffer, c.text) << c.text;
    }
    char one;
    EXPECT_EQ(FormatDouble(1.0, &one, 0, 3, false), nullptr);
}

TEST(StdcPrint, StrftimeConversions)
{
    const std::tm t = MakeDate(2024, 1, 2, 13, 5, 9); // a Tuesday
    const Row rows[] = {
        {"names", [&] { return Ftime("%a %A %b %h %B %p", t); }, "Tue Tuesday Jan Jan January PM"},
        {"numbers", [&] { return Ftime("%C %d %e %H %I %M %S %j %m %u %w %y %Y", t); },
         "20 02  2 13 01 05 09 002 01 2 2 24 2024"},
        {"# strips", [&] { return Ftime("%#d|%#e|%#j|%#I|%#m", t); }, "2|2|2|1|1"},
        {"E and O ignored", [&] { return Ftime("%Ey %Od %#Ej", t); }, "24 02 2"},
        {"composites", [&] { return Ftime("%D %F %R %T %r", t); }, "01/02/24 2024-01-02 13:05 13:05:09 01:05:09 PM"},
        {"locale forms", [&] { return Ftime("%x|%#x|%X|%c|%#c", t); },
         "Tuesday, January 2, 2024|01/02/24|13:05:09|Tuesday, January 2, 2024 13:05:09|01/02/24 13:05:09"},
        {"others", [&] { return Ftime("%G%g%n%t%%%Q", t); }, "\n\t%Q"},
        {"midnight is 12 AM", [] { return Ftime("%I %p", MakeDate(2024, 1, 2, 0)); }, "12 AM"},
        {"year below 1000", [] { std::tm y{}; y.tm_year = 999 - 1900; return Ftime("%Y", y); }, "0999"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual(), row.expected) << row.what;

    std::tm bad = t;
    bad.tm_wday = 7;
    EXPECT_EQ(Ftime("%a", bad), "<0>");
    EXPECT_EQ(Ftime("%d", bad), "02");
    bad = t;
    bad.tm_mon = 12;
    EXPECT_EQ(Ftime("%b", bad), "<0>");
    EXPECT_EQ(Ftime("%x", bad), "<0>"); // the locale's date call fails

    // A names record whose 12-hour format refers to itself fails instead of recursing.
    TimeNames names = {{"S", "M", "T", "W", "T", "F", "S"}, {"", "", "", "", "", "", ""},
                       {"", "", "", "", "", "", "", "", "", "", "", ""},
                       {"", "", "", "", "", "", "", "", "", "", "", ""},
                       "am", "pm", "", "", "", "%I%p %r"};
    char buffer[64];
    EXPECT_EQ(Strftime(buffer, sizeof buffer, "%a %p", &t, &names), 4u);
    EXPECT_STREQ(buffer, "T pm");
    EXPECT_EQ(Strftime(buffer, sizeof buffer, "%r", &t, &names), 0u);
}

// Week numbers around New Year against the C library, which follows ISO 8601 for %V.
TEST(StdcPrint, StrftimeWeeksAroundNewYear)
{
    for (int year = 2010; year <= 2040; ++year) {
        for (int offset = -10; offset <= 10; ++offset) {
            std::tm t = MakeDate(year, 1, 1);
            const time_t seconds = timegm(&t) + offset * 86400;
            gmtime_r(&seconds, &t);
            char expected[64];
            std::strftime(expected, sizeof expected, "%U %V %W %j %u %w", &t);
            EXPECT_EQ(Ftime("%U %V %W %j %u %w", t), expected) << year << " " << offset;
        }
    }
}

TEST(StdcPrint, StrftimeZoneOffsetSign)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    struct Case {
        const char* tz;
        const char* offset;
    };
    const Case cases[] = {{"UTC0", "+0000"}, {"XST-3:30", "+0330"}, {"YST5", "-0500"},
                          {"ZST+9:45ZDT", "-0945"}};
    const std::tm t = MakeDate(2024, 7, 1);
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        EXPECT_EQ(Ftime("%z", t), c.offset) << c.tz;
    }
    setenv("TZ", "ZST+9:45ZDT", 1);
    std::tm summer = t;
    summer.tm_isdst = 1;
    EXPECT_EQ(Ftime("%Z|%z", summer), "ZDT|-0945"); // daylight saving is not applied to %z
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}

namespace {

// Formats one random directive with both printers; the cases avoid where the engine differs from
// the C library on purpose (%g, %a, %p, "#" with zero, grouping, inf and NaN).
struct Differential {
    std::mt19937_64 random{20240611};

    int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    std::string Directive(bool allowZeroFlag, bool allowAlternate)
    {
        std::string directive = "%";
        const char* flags = "-+ 0#";
        for (int i = 0; i < 5; ++i) {
            if (Pick(4) == 0 && (flags[i] != '0' || allowZeroFlag) && (flags[i] != '#' || allowAlternate))
                directive += flags[i];
        }
        if (Pick(2))
            directive += std::to_string(Pick(25));
        return directive;
    }
    std::string Precision(int maximum)
    {
        return Pick(2) ? "." + std::to_string(Pick(maximum + 1)) : std::string();
    }
};

double RandomDouble(Differential& d)
{
    return std::ldexp(static_cast<double>(d.random() >> 11), d.Pick(140) - 110) * (d.Pick(2) ? -1 : 1);
}

} // namespace

TEST(StdcPrint, MatchesTheCLibraryWhereTheStandardHolds)
{
    Differential d;
    char ours[512];
    char theirs[512];
    for (int n = 0; n < 20000; ++n) {
        std::string format;
        int a = 0, b = 0;
        switch (d.Pick(5)) {
        case 0: { // integers
            static const char* const kSizes[] = {"", "hh", "h", "l", "ll", "j", "z"};
            static const char kConversions[] = "diuxXo";
            const char conversion = kConversions[d.Pick(6)];
            const char* size = kSizes[d.Pick(7)];
            const int shift = d.Pick(64);
            long long value = static_cast<long long>(d.random() >> shift);
            if (d.Pick(2))
                value = -value;
            if (d.Pick(8) == 0)
                value = 0;
            format = d.Directive(true, value != 0) + d.Precision(20) + size + conversion;
            if (std::strcmp(size, "") == 0 || size[0] == 'h') {
                a = Snprintf(ours, sizeof ours, format.c_str(), static_cast<int>(value));
                b = std::snprintf(theirs, sizeof theirs, format.c_str(), static_cast<int>(value));
            } else {
                a = Snprintf(ours, sizeof ours, format.c_str(), value);
                b = std::snprintf(theirs, sizeof theirs, format.c_str(), value);
            }
            break;
        }
        case 1:
        case 2: { // fixed-form floating numbers, within the 17 fraction digits of the conversion
            const char conversion = d.Pick(2) ? 'f' : 'F';
            const double value = RandomDouble(d);
            format = d.Directive(true, true) + d.Precision(17) + conversion;
            a = Snprintf(ours, sizeof ours, format.c_str(), value);
            b = std::snprintf(theirs, sizeof theirs, format.c_str(), value);
            break;
        }
        case 3: { // strings and characters
            std::string text;
            for (int i = d.Pick(12); i > 0; --i)
                text += static_cast<char>('a' + d.Pick(26));
            const bool character = d.Pick(3) == 0;
            format = "<" + d.Directive(false, false) + (character ? "" : d.Precision(12)) +
                     (character ? "c" : "s") + ">";
            if (character) {
                const int value = 'A' + d.Pick(26);
                a = Snprintf(ours, sizeof ours, format.c_str(), value);
                b = std::snprintf(theirs, sizeof theirs, format.c_str(), value);
            } else {
                a = Snprintf(ours, sizeof ours, format.c_str(), text.c_str());
                b = std::snprintf(theirs, sizeof theirs, format.c_str(), text.c_str());
            }
            break;
        }
        default: { // a bounded buffer cut anywhere in ASCII output
            const std::size_t size = static_cast<std::size_t>(d.Pick(12));
            format = "x%d%%y%s";
            const int value = static_cast<int>(d.random());
            a = Snprintf(ours, size, format.c_str(), value, "tail");
            b = std::snprintf(theirs, size, format.c_str(), value, "tail");
            if (size == 0)
                continue;
            break;
        }
        }
        ASSERT_EQ(a, b) << format;
        ASSERT_STREQ(ours, theirs) << format;
    }
}

// The exponent form takes its digits from the run-time library's _ecvt, which rounds correctly.
TEST(StdcPrint, ExponentFormMatchesTheCLibrary)
{
    Differential d;
    char ours[128];
    char theirs[128];
    for (int n = 0; n < 20000; ++n) {
        const double value = RandomDouble(d);
        const std::string format = d.Directive(true, true) + d.Precision(16) + (d.Pick(2) ? 'e' : 'E');
        const int a = Snprintf(ours, sizeof ours, format.c_str(), value);
        const int b = std::snprintf(theirs, sizeof theirs, format.c_str(), value);
        ASSERT_EQ(a, b) << format;
        ASSERT_STREQ(ours, theirs) << format;
    }
}

TEST(StdcPrint, ScanMatchesStrtollAndStrtoull)
{
    std::mt19937_64 random(7);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    struct Form {
        const char* format;
        int base;
        bool isUnsigned;
    };
    const Form forms[] = {{"%lld%n", 10, false}, {"%lli%n", 0, false}, {"%llx%n", 16, false},
                          {"%llo%n", 8, false},  {"%llu%n", 10, true}, {"%I64x%n", 16, true}};
    for (int n = 0; n < 20000; ++n) {
        const Form& form = forms[pick(6)];
        std::string text;
        for (int i = pick(3); i > 0; --i)
            text += " \t\n"[pick(3)];
        if (pick(3) == 0)
            text += pick(2) ? '-' : '+';
        const int base = form.base == 0 ? (pick(3) == 0 ? 16 : pick(2) ? 8 : 10) : form.base;
        if (base == 16 && (form.base == 0 || pick(2)))
            text += pick(2) ? "0x" : "0X";
        else if (base == 8 && form.base == 0)
            text += '0';
        // Up to 15 digits: no overflow, where the C library clamps and the scanner does not.
        for (int i = 1 + pick(15); i > 0; --i)
            text += "0123456789abcdefABCDEF"[pick(base == 16 ? 22 : base)];
        text += " ,g-"[pick(4)];

        long long value = 0;
        int consumed = -1;
        const int assigned = Sscanf(text.c_str(), form.format, &value, &consumed);
        char* end = nullptr;
        const long long expected = form.isUnsigned
            ? static_cast<long long>(std::strtoull(text.c_str(), &end, form.base))
            : std::strtoll(text.c_str(), &end, form.base);
        ASSERT_EQ(assigned, 1) << text << " " << form.format;
        ASSERT_EQ(value, expected) << text << " " << form.format;
        ASSERT_EQ(consumed, end - text.c_str()) << text << " " << form.format;
    }
}

// The engines keep their state on the caller's stack; formatting from many threads agrees.
TEST(StdcPrint, ThreadsFormatIndependently)
{
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            char ours[128];
            char theirs[128];
            for (int i = 0; i < 2000; ++i) {
                const double value = (t + 1) * 1.0001 * i;
                Snprintf(ours, sizeof ours, "%d|%.3f|%08x|%s", i, value, i, "x");
                std::snprintf(theirs, sizeof theirs, "%d|%.3f|%08x|%s", i, value, i, "x");
                int back = 0;
                if (std::strcmp(ours, theirs) != 0 || Sscanf(ours, "%d", &back) != 1 || back != i)
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
