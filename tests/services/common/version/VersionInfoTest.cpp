#include "services/common/VersionInfo.h"

#include <gtest/gtest.h>

using Velmar::VersionInfo;

namespace {

struct ParseCase {
    const char* text;
    int major, minor, build, revision;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class VersionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VersionParse, ReadsLeadingDottedNumbers)
{
    const ParseCase& c = GetParam();
    const VersionInfo v(QString::fromUtf8(c.text));
    EXPECT_EQ(v.GetMajor(), c.major);
    EXPECT_EQ(v.GetMinor(), c.minor);
    EXPECT_EQ(v.GetBuild(), c.build);
    EXPECT_EQ(v.GetRev(), c.revision);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionParse, ::testing::Values(
    ParseCase{"10.5.86.45038", 10, 5, 86, 45038},
    ParseCase{"10.5", 10, 5, 0, 0},
    ParseCase{"7", 7, 0, 0, 0},
    ParseCase{"1.2.3.4.5", 1, 2, 3, 4},
    ParseCase{"1.2.3-beta", 1, 2, 3, 0},
    ParseCase{"1..2", 1, 0, 0, 0},
    ParseCase{"1.2.", 1, 2, 0, 0},
    ParseCase{"v1.2", 0, 0, 0, 0},
    ParseCase{"", 0, 0, 0, 0},
    ParseCase{".1.2", 0, 0, 0, 0},
    ParseCase{"2147483647.1", 2147483647, 1, 0, 0},
    ParseCase{"1.2147483648.3", 1, 0, 0, 0},
    ParseCase{"99999999999999999999999.1", 0, 0, 0, 0}));

TEST(VersionInfo, DefaultIsAllZero)
{
    EXPECT_EQ(VersionInfo(), VersionInfo(0, 0, 0, 0));
    EXPECT_EQ(VersionInfo().ToStr(VersionInfo::FourParts), QStringLiteral("0.0.0.0"));
}

TEST(VersionInfo, ToStrPrintsFourPartsOnlyForFormatZero)
{
    const VersionInfo v(QStringLiteral("10.5.86.45038"));
    EXPECT_EQ(v.ToStr(VersionInfo::VersionFormat(0)), QStringLiteral("10.5.86.45038"));
    EXPECT_EQ(v.ToStr(VersionInfo::VersionFormat(1)), QStringLiteral("10.5.86"));
    EXPECT_EQ(v.ToStr(VersionInfo::VersionFormat(7)), QStringLiteral("10.5.86"));
    EXPECT_EQ(VersionInfo(-1, 2, -3, -4).ToStr(VersionInfo::FourParts), QStringLiteral("-1.2.-3.-4"));
}

TEST(VersionInfo, OrdersLexicographicallyAsSignedNumbers)
{
    const VersionInfo ascending[] = {
        VersionInfo(-1, 9, 9, 9),  VersionInfo(1, 2, 3, 4), VersionInfo(1, 2, 4, 0),
        VersionInfo(1, 3, 0, 0),   VersionInfo(2, 0, 0, 0), VersionInfo(2, 0, 0, 2147483647),
    };
    const int n = int(std::size(ascending));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            SCOPED_TRACE(testing::Message() << "i=" << i << " j=" << j);
            const VersionInfo& a = ascending[i];
            const VersionInfo& b = ascending[j];
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
        }
    }
}

TEST(VersionInfo, EqualityLooksAtEveryPart)
{
    const VersionInfo base(1, 2, 3, 4);
    for (const VersionInfo& other : {VersionInfo(9, 2, 3, 4), VersionInfo(1, 9, 3, 4),
                                     VersionInfo(1, 2, 9, 4), VersionInfo(1, 2, 3, 9)}) {
        EXPECT_NE(base, other);
        EXPECT_FALSE(base == other);
    }
    VersionInfo copy;
    copy = base;
    EXPECT_EQ(copy, base);
}

} // namespace
