// Restoring framed constants: the frame rules, and every value that the build step framed,
// scrambled as in the setup and plain as in the service, comes back as it was written.
#include "services/crypto/DeobfuscateString.h"

#include <PlainTestValues.h>
#include <ScrambledTestValues.h>

#include <gtest/gtest.h>

namespace {

const std::string kMarker = "@@VELMARTXT@";

TEST(DeobfuscateString, FrameRules)
{
    struct Case {
        const char* label;
        std::string stored;
        std::string expected;
    };
    const std::string twentyThree(23, 'x');
    const Case cases[] = {
        {"shorter than the frame", twentyThree, twentyThree},
        {"empty", "", ""},
        {"frame only", std::string(24, 'x'), ""},
        {"marker form, any trailer", kMarker + "the value" + "#any~trailer", "the value"},
        {"marker form, empty value", kMarker + "............", ""},
        {"marker differs in case", "@@velmartxt@" + std::string(13, 'x'), std::string(1, 'x' ^ '@')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deobfuscateString(c.stored), c.expected) << c.label;
}

TEST(DeobfuscateString, ZeroByteStaysWhileTheKeyMovesOn)
{
    std::string stored = scrambled::LONG;
    stored[12 + 5] = '\0';
    std::string expected = deobfuscateString(scrambled::LONG);
    expected[5] = '\0';
    EXPECT_EQ(deobfuscateString(stored), expected);
}

TEST(DeobfuscateString, EveryFramedValueDecodes)
{
    std::string printable;
    for (char c = 32; c < 127; ++c)
        printable += c;
    std::string longValue;
    for (int i = 0; i < 600; ++i)
        longValue += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
    struct Case {
        const char* name;
        const std::string& scrambledForm;
        const std::string& plainForm;
        std::string value;
    };
    const Case cases[] = {
        {"ENDPOINT", scrambled::ENDPOINT, plain::ENDPOINT,
         "https://config.example.test/v1/client?env=prod;region=eu"},
        {"CLIENT_KEY", scrambled::CLIENT_KEY, plain::CLIENT_KEY, "k3y with \"quotes\", back\\slash and #hash"},
        {"EMPTY", scrambled::EMPTY, plain::EMPTY, ""},
        {"MARKER_INSIDE", scrambled::MARKER_INSIDE, plain::MARKER_INSIDE, "@@VELMARTXT@ is no header here"},
        {"UTF8", scrambled::UTF8, plain::UTF8, "Zürich – ключ"},
        {"PRINTABLE", scrambled::PRINTABLE, plain::PRINTABLE, printable},
        {"LONG", scrambled::LONG, plain::LONG, longValue},
        {"SAME_A", scrambled::SAME_A, plain::SAME_A, "same value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deobfuscateString(c.scrambledForm), c.value);
        EXPECT_EQ(deobfuscateString(c.plainForm), c.value);
        EXPECT_EQ(c.plainForm.substr(0, 12), kMarker);
        EXPECT_EQ(c.scrambledForm.size(), c.value.size() + 24);
        // The setup program must not carry the value as readable text.
        if (c.value.size() > 3) {
            EXPECT_EQ(c.scrambledForm.find(c.value.substr(0, 4)), std::string::npos);
        }
    }
    // Same value, other initial key: other payload.
    EXPECT_EQ(deobfuscateString(scrambled::SAME_B), "same value");
    EXPECT_NE(scrambled::SAME_A[0], scrambled::SAME_B[0]);
    EXPECT_NE(scrambled::SAME_A.substr(12, 10), scrambled::SAME_B.substr(12, 10));
}

} // namespace
