#include "support/stdc/String.h"

#include <gtest/gtest.h>

#include <string>

using namespace Yarro::StdC;

TEST(String, BoundedCopiesNeverWriteOutsideTheirUnits)
{
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(Strlcpy(buffer, "abcdef", 4), 6u);
    EXPECT_EQ(std::string(buffer), "abc");
    EXPECT_EQ(buffer[4], '#');

    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(Strlcpy(buffer, "abc", 0), 3u);
    EXPECT_EQ(buffer[0], '#');

    std::fill(std::begin(buffer), std::end(buffer), '#');
    Strncpy(buffer, "abc", 2);
    EXPECT_EQ(std::string(buffer, 3), "ab#") << "no terminator for a source of n or more";

    std::fill(std::begin(buffer), std::end(buffer), '#');
    StrncpyPadded(buffer, "a", 4);
    EXPECT_EQ(std::string(buffer, 5), std::string("a\0\0\0#", 5));

    char16_t wide[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
    StrncpyPadded(wide, u"ab", 5);
    EXPECT_EQ(std::u16string(wide, 6), std::u16string(u"ab\0\0\0#", 6));
}

TEST(String, StrlcatAppendsWithinNInBothWidths)
{
    struct Case {
        const char* dest;
        const char* source;
        std::size_t n;
        std::size_t result;
        const char* after;
    };
    const Case cases[] = {
        {"ab", "xyz", 4, 5, "abx"},
        {"ab", "xyz", 8, 5, "abxyz"},
        {"ab", "xyz", 6, 5, "abxyz"},
        {"ab", "xyz", 3, 5, "ab"},
        {"ab", "xyz", 0, 3, "ab"},
        {"abcd", "xyz", 4, 7, "abcd"}, // no terminator inside n: nothing is written
        {"abcdef", "xy", 4, 6, "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dest) + " + " + c.source + " n=" + std::to_string(c.n));
        char narrow[16];
        char16_t wide[16];
        std::fill(std::begin(narrow), std::end(narrow), '#');
        std::fill(std::begin(wide), std::end(wide), u'#');
        const std::string dest = c.dest;
        // Units past n keep the fill, so a terminator beyond n would show.
        for (std::size_t i = 0; i <= dest.size(); ++i) {
            if (i < c.n || i < dest.size()) {
                narrow[i] = dest.c_str()[i];
                wide[i] = static_cast<char16_t>(dest.c_str()[i]);
            }
        }
        const std::u16string wideSource(c.source, c.source + std::char_traits<char>::length(c.source));
        EXPECT_EQ(Strlcat(narrow, c.source, c.n), c.result);
        EXPECT_EQ(Strlcat(wide, wideSource.c_str(), c.n), c.result);
        const std::string after = c.after;
        EXPECT_EQ(std::string(narrow, after.size()), after);
        for (std::size_t i = std::max(c.n, after.size() + 1); i < 16; ++i) {
            EXPECT_EQ(narrow[i], '#') << "narrow unit " << i;
            EXPECT_EQ(wide[i], u'#') << "wide unit " << i;
        }
        if (c.n > after.size()) {
            EXPECT_EQ(narrow[after.size()], '\0');
        }
    }
}

TEST(String, ComparesAndSearchesFoldingAsciiOnly)
{
    EXPECT_NE(Stricmp(u"\u00C4B", u"\u00E4b"), 0);
    EXPECT_EQ(Stricmp(u"MiXeD", u"mIxEd"), 0);
    EXPECT_LT(Stricmp(u"abc", u"ABD"), 0);
    EXPECT_GT(Stricmp(u"abcd", u"ABC"), 0);
    EXPECT_EQ(Strnicmp(u"abcX", u"ABCy", 3), 0);
    EXPECT_EQ(ToLower(u'Q'), u'q');
    EXPECT_EQ(ToLower(u'\u00C4'), u'\u00C4');

    const char16_t* wide = u"a/b/c";
    EXPECT_EQ(Strchr(wide, u'/'), wide + 1);
    EXPECT_EQ(Strchr(wide, u'\0'), wide + 5);
    EXPECT_EQ(Strchr(wide, u'x'), nullptr);

    const char* text = "one Two three";
    EXPECT_EQ(Strrchr(text, 'e'), text + 12);
    EXPECT_EQ(Strrchr(text, '\0'), text + 13);
    EXPECT_EQ(Strstr(text, ""), text);
    EXPECT_EQ(Strstr(text, "two"), nullptr);
    EXPECT_EQ(Stristr(text, "tWO"), text + 4);
    EXPECT_EQ(Stristr(text, "THREE!"), nullptr);
    EXPECT_EQ(Stristr(text, ""), text);
    EXPECT_EQ(Strncmp("abcx", "abcy", 3), 0);
}

TEST(String, GetTextLineCountsEachBreakOnce)
{
    struct Case {
        std::string text;
        std::size_t lineEnd;
        std::size_t next;
    };
    const Case cases[] = {
        {"ab\r\ncd", 2, 4}, {"ab\n\rcd", 2, 4}, {"ab\n\ncd", 2, 3}, {"ab\r\rcd", 2, 3},
        {"ab\n", 2, 3},     {"abc", 3, 3},      {"\r\n", 0, 2},     {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* begin = c.text.data();
        const char* next = nullptr;
        EXPECT_EQ(GetTextLine(begin, begin + c.text.size(), &next), begin + c.lineEnd);
        EXPECT_EQ(next, begin + c.next);
    }
    const char* text = "abc";
    const char* next = nullptr;
    EXPECT_EQ(GetTextLine(text + 2, text + 1, &next), text + 2);
    EXPECT_EQ(next, text + 1);
}

TEST(String, StrlenInEveryWidth)
{
    EXPECT_EQ(Strlen("hello"), 5u);
    EXPECT_EQ(Strlen(u"h\u00E9llo"), 5u);
    EXPECT_EQ(Strlen(U"\U0001F600!"), 2u);
    // Start at every alignment, so that a word-at-a-time scan would meet every offset.
    const char16_t text[] = u"0123456789";
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(Strlen(text + i), 10 - i);
}
