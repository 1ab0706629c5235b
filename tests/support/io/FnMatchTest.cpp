#include "support/io/FnMatch.h"
#include "helpers/ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fnmatch.h>
#include <random>
#include <string>

using Yarro::IO::FnMatch;

namespace {

constexpr unsigned kSlash = FnMatch::SlashSeparator;

std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool match(const std::string& pattern, const std::string& string, unsigned options)
{
    return Yarro::IO::FnMatch(ascii16(pattern).c_str(), ascii16(string).c_str(), options);
}

} // namespace

TEST(FnMatch, Table)
{
    struct Row {
        const char* pattern;
        const char* string;
        unsigned options;
        bool matches;
    };
    const unsigned kContent = kSlash | FnMatch::CaseFold | FnMatch::PathName; // 0xA1
    const Row rows[] = {
        {"dir/*.txt", "DIR/a.TXT", kContent, true},
        {"dir/*.txt", "dir/sub/a.txt", kContent, false},
        {"*", "a/b", kContent, false},
        {"*", "a/b", kContent | FnMatch::LeadingDir, true},
        {"dir\\x", "dir", FnMatch::PrefixDir, true},
        {"dir\\x", "dir", 0, false},
        {"dir", "dir\\x", FnMatch::LeadingDir, true},
        {"dir", "dir\\x", 0, false},
        // The default separator is "\", which then never escapes.
        {"a\\*", "a\\bc", 0, true},
        {"a\\*", "a*", kSlash, true},
        {"a\\*", "ab", kSlash, false},
        {"a\\*", "a*", kSlash | FnMatch::NoEscape, false},
        {"a\\", "a\\", kSlash, true}, // a trailing escape is a literal backslash
        {"*\\*", "x\\y\\z", FnMatch::PathName, false},
        {"*\\*", "x\\y", FnMatch::PathName, true},
        {"?", "\\", FnMatch::PathName, false},
        {"[a-c]x", "bx", kSlash, true},
        {"[!a-c]x", "bx", kSlash, false},
        {"[^a-c]x", "dx", kSlash, true},
        {"[]x", "]x", kSlash, false},  // "[]" closes an empty set
        {"[a-", "a-", kSlash, false},  // no closing bracket: no match
        {"[a-]", "-", kSlash, true},   // a hyphen before "]" is literal
        {"[\\]]", "]", kSlash, true},  // escaped member
        {"[A-C]", "b", kSlash | FnMatch::CaseFold, true},
        {"[/]", "/", kSlash | FnMatch::PathName, false},
        {"*", ".hidden", kSlash | FnMatch::Period, false},
        {".*", ".hidden", kSlash | FnMatch::Period, true},
        {"a/*", "a/.b", kSlash | FnMatch::Period | FnMatch::PathName, false},
        {"a/*", "a/.b", kSlash | FnMatch::Period, true},
        {"[.]x", ".x", kSlash | FnMatch::Period, false},
        {"a*b*c", "aXbYc", 0, true},
        {"a*b*c", "aXbY", 0, false},
        {"a*", "a", 0, true},
        {"a*x", "a", 0, false},
        {"dir/", "dir", kSlash | FnMatch::PrefixDir, true},
        {"/x", "/", kSlash | FnMatch::PrefixDir, true},
        {"", "", 0, true},
        {"", "a", 0, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(match(row.pattern, row.string, row.options), row.matches)
            << row.pattern << " vs " << row.string << " options 0x" << std::hex << row.options;
}

// Random patterns and names over "/" against the C library's fnmatch. Where the two differ the
// difference must be one of the matcher's own rules:
// - "[]" and "[!]" close an empty set, and a set without "]" matches nothing (the C library reads
//   "]" first in a set as a member and an unclosed "[" as a literal);
// - after a "*" the rest of the pattern is matched without the leading-period rule.
TEST(FnMatch, AgreesWithCLibraryOnSlashPatterns)
{
    std::mt19937 random(20240611);
    const char* patternPieces[] = {"a", "b", "A", ".", "/", "*", "?", "**", "[ab]", "[!a]", "[a-b]", "\\*", "[]a]", "[a"};
    const char* stringPieces[] = {"a", "b", "A", ".", "/", "*", "]"};
    const unsigned optionBits[] = {FnMatch::PathName, FnMatch::Period, FnMatch::CaseFold, FnMatch::LeadingDir};
    const int libcBits[] = {FNM_PATHNAME, FNM_PERIOD, FNM_CASEFOLD, FNM_LEADING_DIR};
    int compared = 0;
    int explained = 0;
    for (int round = 0; round < 60000; ++round) {
        std::string pattern, string;
        for (int i = random() % 6; i >= 0; --i)
            pattern += patternPieces[random() % std::size(patternPieces)];
        for (int i = random() % 7; i >= 0; --i)
            string += stringPieces[random() % std::size(stringPieces)];
        unsigned options = kSlash;
        int flags = 0;
        for (std::size_t b = 0; b < std::size(optionBits); ++b)
            if (random() & 1) {
                options |= optionBits[b];
                flags |= libcBits[b];
            }
        const bool ours = match(pattern, string, options);
        const bool theirs = ::fnmatch(pattern.c_str(), string.c_str(), flags) == 0;
        ++compared;
        if (ours == theirs)
            continue;
        const bool emptyOrOpenSet = pattern.find("[]") != std::string::npos ||
                                    pattern.find("[!]") != std::string::npos ||
                                    (pattern.find('[') != std::string::npos &&
                                     pattern.find(']', pattern.rfind('[')) == std::string::npos);
        const bool periodAfterStar = (options & FnMatch::Period) && ours && !theirs &&
                                     pattern.find('*') != std::string::npos && string.find('.') != std::string::npos;
        if (emptyOrOpenSet || periodAfterStar) {
            ++explained;
            continue;
        }
        ADD_FAILURE() << "'" << pattern << "' vs '" << string << "' options 0x" << std::hex << options
                      << ": ours " << ours << ", fnmatch " << theirs;
    }
    EXPECT_EQ(compared, 60000);
    RecordProperty("explained_differences", explained);
}

TEST(FnMatch, ManyStarsStayFast)
{
    const std::u16string pattern = u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    const std::u16string name(1000, u'a');
    const VelmarTest::ThreadCpuTimer cpu;
    EXPECT_FALSE(Yarro::IO::FnMatch(pattern.c_str(), name.c_str(), 0));
    EXPECT_TRUE(Yarro::IO::FnMatch(pattern.c_str(), (name + u"b").c_str(), 0));
    EXPECT_LT(cpu.elapsed(), std::chrono::seconds(10));
}
