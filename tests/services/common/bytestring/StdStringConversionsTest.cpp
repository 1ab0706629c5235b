#include "services/common/StdStringConversions.h"

#include <gtest/gtest.h>

namespace {

TEST(StdStringConversions, LowerChangesOnlyAsciiLetters)
{
    EXPECT_EQ(stdStringToLower(""), "");
    EXPECT_EQ(stdStringToLower("Velmar2Link-Protocol_9:/?"), "velmar2link-protocol_9:/?");
    EXPECT_EQ(stdStringToLower("@[`{"), "@[`{"); // neighbours of A-Z and a-z

    // Bytes above 0x7F (UTF-8 "Ä") and an embedded NUL pass unchanged, length kept.
    const std::string raw("A\0\xC3\x84Z", 5);
    EXPECT_EQ(stdStringToLower(raw), std::string("a\0\xC3\x84z", 5));
}

TEST(StdStringConversions, WideKeepsOneCharacterPerByte)
{
    EXPECT_EQ(stdStringToWide(""), L"");
    EXPECT_EQ(stdStringToWide("Software\\Velmar 1.0"), L"Software\\Velmar 1.0");

    // No code page is decoded: each high byte stays one character of the same value.
    const std::wstring wide = stdStringToWide(std::string("\0\x7F\x80\xFF", 4));
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide[0], L'\0');
    EXPECT_EQ(wide[1], wchar_t(0x7F));
    EXPECT_EQ(wide[2], wchar_t(0x80));
    EXPECT_EQ(wide[3], wchar_t(0xFF));
}

} // namespace
