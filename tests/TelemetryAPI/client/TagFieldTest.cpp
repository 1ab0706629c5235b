#include "TelemetryAPI/dev/source/client/WexoTagField.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Text {
    char buffer[256] = {};
    std::string str() const { return buffer; }
};

TEST(TagField, WritingAKeyTwiceReplacesItsFieldWhateverTheLetterCase)
{
    Text t;
    EXPECT_EQ(WexoTagFieldSetNumber(t.buffer, sizeof t.buffer, "AQUA", 5), 7);
    EXPECT_EQ(t.str(), "AQUA=5\n");
    WexoTagFieldSetNumber(t.buffer, sizeof t.buffer, "AQUA", 6);
    WexoTagFieldSetNumber(t.buffer, sizeof t.buffer, "SESS", -12);
    EXPECT_EQ(t.str(), "AQUA=6\nSESS=-12\n");
    WexoTagFieldSetNumber(t.buffer, sizeof t.buffer, "aqua", 7);
    EXPECT_EQ(t.str(), "SESS=-12\naqua=7\n");
    ASSERT_NE(WexoTagFieldFind(t.buffer, "AqUa"), nullptr);
    EXPECT_EQ(std::string(WexoTagFieldFind(t.buffer, "AqUa")), "7\n");
}

TEST(TagField, ValueForms)
{
    struct Case {
        const char* name;
        int (*write)(char*, int);
        const char* expected;
    };
    const Case cases[] = {
        {"blank quoted", [](char* b, int n) { return WexoTagFieldSetString(b, n, "K", "a b"); }, "K=\"a b\"\n"},
        {"comma quoted", [](char* b, int n) { return WexoTagFieldSetString(b, n, "K", "a,b"); }, "K=\"a,b\"\n"},
        {"escapes", [](char* b, int n) { return WexoTagFieldSetString(b, n, "K", "5%=x\"\t\x7f"); },
         "K=5%25%3dx%22%09%7f\n"},
        {"9999", [](char* b, int n) { return WexoTagFieldSetNumber64(b, n, "K", 9999); }, "K=9999\n"},
        {"-9999", [](char* b, int n) { return WexoTagFieldSetNumber64(b, n, "K", -9999); }, "K=-9999\n"},
        {"10000", [](char* b, int n) { return WexoTagFieldSetNumber64(b, n, "K", 10000); }, "K=$2710\n"},
        {"-10000", [](char* b, int n) { return WexoTagFieldSetNumber64(b, n, "K", -10000); }, "K=-$2710\n"},
        {"int64 min", [](char* b, int n) { return WexoTagFieldSetNumber64(b, n, "K", INT64_MIN); },
         "K=-$8000000000000000\n"},
        {"2.5", [](char* b, int n) { return WexoTagFieldSetFraction(b, n, "K", 2.5f); }, "K=2.5\n"},
        {"3", [](char* b, int n) { return WexoTagFieldSetFraction(b, n, "K", 3.0f); }, "K=3.0\n"},
        {"-0.125", [](char* b, int n) { return WexoTagFieldSetFraction(b, n, "K", -0.125f); }, "K=-0.125\n"},
        {"truncated decimals", [](char* b, int n) { return WexoTagFieldSetFraction(b, n, "K", 1.99999f); },
         "K=1.9999\n"},
        {"address", [](char* b, int n) { return WexoTagFieldSetAddress(b, n, "K", 0x7F000A01u); },
         "K=127.0.10.1\n"},
        {"date", [](char* b, int n) { return WexoTagFieldSetDate(b, n, "K", 1700000000u); },
         "K=2023.11.14-22:13:20\n"},
        {"code", [](char* b, int n) { return WexoTagFieldSetToken(b, n, "K", 0x41203D7F); }, "K=A%20%3d%7f\n"},
        {"flags", [](char* b, int n) { return WexoTagFieldSetFlags(b, n, "K", 0x80000005u); }, "K=AC5\n"},
        {"raw stops at blank", [](char* b, int n) { return WexoTagFieldSetRaw(b, n, "K", "ab cd"); }, "K=ab\n"},
        {"raw keeps quoted blanks", [](char* b, int n) { return WexoTagFieldSetRaw(b, n, "K", "\"a b\" c"); },
         "K=\"a b\"\n"},
        {"no key: value alone", [](char* b, int n) { return WexoTagFieldSetNumber(b, n, nullptr, 42); }, "42"},
    };
    for (const Case& c : cases) {
        Text t;
        std::strcpy(t.buffer, "OLD=1\n");
        if (std::string(c.name) != "no key: value alone")
            t.buffer[0] = '\0';
        const int length = c.write(t.buffer, sizeof t.buffer);
        EXPECT_EQ(t.str(), c.expected) << c.name;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected))) << c.name;
    }
}

TEST(TagField, BinaryFormPacksSevenBitsToACharacter)
{
    Text t;
    const unsigned char bytes[16] = {0, 1, 2, 0xff, 0x80, 7};
    ASSERT_GT(WexoTagFieldSetBinary7(t.buffer, sizeof t.buffer, "B", bytes, 16), 0);
    const std::string s = t.str();
    ASSERT_EQ(s.size(), 2u + 1 + 19 + 1); // "B=", "^", ceil(128 / 7), divider
    EXPECT_EQ(s.substr(0, 3), "B=^");
    for (std::size_t i = 3; i < s.size() - 1; ++i)
        EXPECT_GE(static_cast<unsigned char>(s[i]), 0x80u);
}

TEST(TagField, WritesThatDoNotFitChangeNothing)
{
    char text[16];
    std::strcpy(text, "AB=1\nCD=22\n");
    const std::string before = text;
    EXPECT_EQ(WexoTagFieldSetString(text, sizeof text, "EF", "toolong"), -1);
    EXPECT_EQ(std::string(text), before);
    // Replacing a field with a value that does not fit keeps the old field.
    EXPECT_EQ(WexoTagFieldSetString(text, sizeof text, "AB", "0123456789"), -1);
    EXPECT_EQ(std::string(text), before);
    // Exactly filling the buffer works: 11 + "E=1234\n" would be 18; "E=1\n" gives 15 + NUL.
    EXPECT_EQ(WexoTagFieldSetNumber(text, sizeof text, "E", 1), 15);
    EXPECT_EQ(WexoTagFieldSetNumber(text, 3, nullptr, 123), -1);
    // A text that begins with "=" refuses every write.
    std::strcpy(text, "=x");
    EXPECT_EQ(WexoTagFieldSetNumber(text, sizeof text, "A", 1), -1);
    EXPECT_EQ(std::string(text), "=x");
}

TEST(TagField, FindRemoveAndReadUndoTheStringForm)
{
    Text t;
    const char* values[] = {"plain", "a b", "100% = \"x\"", "tab\there", "\x01\x7f\xc3\xa9", "a,b", ""};
    for (const char* v : values) {
        ASSERT_GT(WexoTagFieldSetString(t.buffer, sizeof t.buffer, "VAL", v), 0) << v;
        WexoTagFieldSetNumber(t.buffer, sizeof t.buffer, "NEXT", 1);
        char out[64];
        EXPECT_EQ(WexoTagFieldGetString(t.buffer, "val", out, sizeof out, "def"), static_cast<int>(std::strlen(v)));
        EXPECT_STREQ(out, v);
        EXPECT_EQ(WexoTagFieldGetString(t.buffer, "VAL", nullptr, 0, nullptr), static_cast<int>(std::strlen(v)));
    }
    char small[4];
    EXPECT_EQ(WexoTagFieldGetString("K=abcdef\n", "K", small, sizeof small, nullptr), 6);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(WexoTagFieldGetString("K=a%%b\n", "K", small, sizeof small, nullptr), 3);
    EXPECT_STREQ(small, "a%b");
    EXPECT_EQ(WexoTagFieldGetString("K=1\n", "X", small, sizeof small, "no"), -1);
    EXPECT_STREQ(small, "no");
    EXPECT_EQ(WexoTagFieldGetString(nullptr, "X", small, sizeof small, "na"), -1);
    EXPECT_STREQ(small, "na");

    // Keys are found only at the start of the text or after a separator, never inside a key or value.
    EXPECT_EQ(WexoTagFieldFind("XAQUA=1\nB=AQUA=2\n", "AQUA"), nullptr);

    char text[64];
    std::strcpy(text, "A=1\nB=\"x y\"\nC=3\n");
    EXPECT_EQ(WexoTagFieldDelete(text, "b"), 8);
    EXPECT_STREQ(text, "A=1\nC=3\n");
    EXPECT_EQ(WexoTagFieldDelete(text, "C"), 3);
    EXPECT_STREQ(text, "A=1");
    EXPECT_EQ(WexoTagFieldSetNumber(text, sizeof text, "D", 4), 8);
    EXPECT_STREQ(text, "A=1\nD=4\n");
    EXPECT_EQ(WexoTagFieldSetString(text, sizeof text, "A", nullptr), 4);
    EXPECT_STREQ(text, "D=4\n");
}

TEST(TagField, FormattedWrite)
{
    char text[128] = "OLD=1\n";
    // A fresh text: fields by pattern, blanks as dividers, a closing line feed.
    EXPECT_EQ(WexoTagFieldFormat(text, sizeof text, "A=%d B=%s  C=%t D=#", -3, "x y", 0x54455354, 12), 25);
    EXPECT_STREQ(text, "A=-3\nB=\"x y\"\nC=TEST\nD=12\n");
    // "~" appends; "%i" names a source whose values "%x" copies as stored.
    EXPECT_GT(WexoTagFieldFormat(text, sizeof text, "~E=%a F=%i%x", 0x01020304u, "Q=\"a b\"\nR=2\n", "q"), 0);
    EXPECT_STREQ(text, "A=-3\nB=\"x y\"\nC=TEST\nD=12\nE=1.2.3.4\nF=\"a b\"\n");
    // "," continues the last field.
    std::strcpy(text, "A=1\nB=\n");
    EXPECT_EQ(WexoTagFieldFormat(text, sizeof text, ",%r", "raw"), 4);
    EXPECT_STREQ(text, "A=1\nB=raw\n");
    // Too long: -1 and the text as it was.
    char small[8] = "X=1\n";
    EXPECT_EQ(WexoTagFieldFormat(small, sizeof small, "~Y=%s", "abcdef"), -1);
    EXPECT_STREQ(small, "X=1\n");
}

TEST(TagField, DividerConversion)
{
    struct Case {
        const char* in;
        char divider;
        const char* out;
    };
    const Case cases[] = {
        {"A=1\nB=2\n", '&', "A=1&B=2"},
        {"A=1\n\n\tB=2", '&', "A=1&B=2"},
        {"A=1\nB=2\n", '\n', "A=1\nB=2\n"},
        {"A=1\n=\nC=3\n\n", '&', "A=1\n=\nC=3\n"},
        {"A=1&", '&', "A=1"},
        {"", '&', ""},
    };
    for (const Case& c : cases) {
        char text[64];
        std::strcpy(text, c.in);
        EXPECT_EQ(WexoTagFieldDivider(text, c.divider), static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

} // namespace
