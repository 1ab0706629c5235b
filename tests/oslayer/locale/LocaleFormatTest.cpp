#include "oslayer/ErrorMapping.h"
#include "oslayer/LocaleFormat.h"

#include <gtest/gtest.h>

#include <string>

using namespace oslayer;

namespace {

std::tm Date()
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_wday = 2;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

} // namespace

// The tests run with LC_ALL=C: the C locale's date and time formats.
TEST(LocaleFormat, WritesTheUserLocaleForms)
{
    char buffer[64];
    EXPECT_EQ(GetDateFormatA(DATE_SHORTDATE, Date(), buffer, sizeof buffer), 9);
    EXPECT_STREQ(buffer, "01/02/24");
    EXPECT_EQ(GetDateFormatA(DATE_LONGDATE, Date(), buffer, sizeof buffer), 25);
    EXPECT_STREQ(buffer, "Tuesday, January 2, 2024");
    EXPECT_EQ(GetTimeFormatA(0, Date(), buffer, sizeof buffer), 9);
    EXPECT_STREQ(buffer, "07:05:09");
}

TEST(LocaleFormat, ReportsSizesAndErrorsTheWindowsWay)
{
    char buffer[8] = "unset";
    EXPECT_EQ(GetDateFormatA(DATE_LONGDATE, Date(), nullptr, 0), 25); // size only
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetDateFormatA(DATE_SHORTDATE, Date(), buffer, 8), 0); // needs 9
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    struct Case {
        DWORD flags;
        int field; // 0 month, 1 day, 2 hour
        int value;
        bool date;
    };
    const Case cases[] = {{DATE_SHORTDATE, 0, 12, true}, {DATE_LONGDATE, 1, 0, true},
                          {DATE_SHORTDATE | DATE_LONGDATE, 0, 0, true}, {0, 2, 24, false},
                          {1, 2, 0, false}};
    for (const Case& c : cases) {
        std::tm t = Date();
        (c.field == 0 ? t.tm_mon : c.field == 1 ? t.tm_mday : t.tm_hour) = c.value;
        SetLastError(ERROR_SUCCESS);
        char out[64];
        const int n = c.date ? GetDateFormatA(c.flags, t, out, sizeof out) : GetTimeFormatA(c.flags, t, out, sizeof out);
        EXPECT_EQ(n, 0) << c.flags << " " << c.field;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.flags << " " << c.field;
    }
}
