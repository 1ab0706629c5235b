#include "netlib/WexoLibTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>

namespace {

constexpr std::int64_t kLimit = 32503680000; // 3000-01-01T00:00:00Z

WexoLibTimeFields fieldsOf(int year, int month1, int day, int hour, int minute, int second)
{
    WexoLibTimeFields f {};
    f.year = year - 1900;
    f.month = month1 - 1;
    f.day = day;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    return f;
}

std::string strftimeUtc(const char* format, std::int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm fields {};
    gmtime_r(&t, &fields);
    char text[128];
    std::strftime(text, sizeof text, format, &fields);
    return text;
}

void expectLikeGmtime(std::int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm expected {};
    gmtime_r(&t, &expected);
    WexoLibTimeFields ours {};
    ASSERT_EQ(WexoLibSecsToTime(&ours, static_cast<std::uint64_t>(seconds)), &ours);
    ASSERT_EQ(ours.second, expected.tm_sec) << seconds;
    ASSERT_EQ(ours.minute, expected.tm_min) << seconds;
    ASSERT_EQ(ours.hour, expected.tm_hour) << seconds;
    ASSERT_EQ(ours.day, expected.tm_mday) << seconds;
    ASSERT_EQ(ours.month, expected.tm_mon) << seconds;
    ASSERT_EQ(ours.year, expected.tm_year) << seconds;
    ASSERT_EQ(ours.weekday, expected.tm_wday) << seconds;
    ASSERT_EQ(ours.yearDay, expected.tm_yday) << seconds;
    ASSERT_EQ(ours.summerTime, 0);
    ASSERT_EQ(WexoLibTimeToSecs(&ours), seconds);
}

} // namespace

TEST(Time, SecondsToFieldsMatchGmtimeAndConvertBack)
{
    // Month and leap boundaries: the last and first second of every month of some years.
    for (int year : { 1970, 1972, 1999, 2000, 2001, 2038, 2100, 2400, 2999 }) {
        for (int month = 0; month < 12; ++month) {
            tm start {};
            start.tm_year = year - 1900;
            start.tm_mon = month;
            start.tm_mday = 1;
            const std::int64_t first = timegm(&start);
            if (first > 0)
                expectLikeGmtime(first - 1);
            expectLikeGmtime(first);
        }
    }
    std::mt19937_64 random(1994);
    for (int i = 0; i < 20000; ++i)
        expectLikeGmtime(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kLimit)));
    expectLikeGmtime(kLimit - 1);

    WexoLibTimeFields epoch {};
    WexoLibSecsToTime(&epoch, 0);
    EXPECT_EQ(epoch.weekday, 4);
    EXPECT_EQ(epoch.yearDay, 0);
    EXPECT_EQ(epoch.day, 1);
}

TEST(Time, FieldsWithoutASecondGiveZero)
{
    struct Case {
        WexoLibTimeFields fields;
        std::int64_t seconds;
    } cases[] = {
        { fieldsOf(2000, 2, 29, 12, 0, 0), 951825600 },
        { fieldsOf(1999, 2, 29, 12, 0, 0), 0 },
        { fieldsOf(2000, 4, 31, 0, 0, 0), 0 },
        { fieldsOf(2000, 1, 1, 0, 0, 60), 0 },
        { fieldsOf(2000, 13, 1, 0, 0, 0), 0 }, // month 12
        { fieldsOf(2000, 0, 1, 0, 0, 0), 0 },  // month -1
        { fieldsOf(3000, 1, 1, 0, 0, 0), 0 },
        { fieldsOf(2999, 12, 31, 23, 59, 59), kLimit - 1 },
        { fieldsOf(1969, 12, 31, 23, 59, 59), 0 },
        { fieldsOf(2000, 1, 1, 24, 0, 0), 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WexoLibTimeToSecs(&c.fields), c.seconds) << c.fields.year << "-" << c.fields.month << "-" << c.fields.day;
}

TEST(Time, CertificateAndIsoTexts)
{
    const WexoLibTimeFields last2049 = fieldsOf(2049, 12, 31, 23, 59, 59);
    const std::int64_t end2049 = WexoLibTimeToSecs(&last2049);
    struct Case {
        const char* text;
        std::int32_t kind;
        std::int64_t seconds;
    } cases[] = {
        { "491231235959Z", 3, 0 }, // filled below
        { "500101000000Z", 3, -1 },
        { "700101000000Z", 3, 0 },
        { "941106084937", 3, 784111777 },
        { "19941106084937Z", 4, 784111777 },
        { "19941106084937.5+0100", 4, 784111777 },
        { "1994110608493", 4, 0 },
        { "94110608493", 3, 0 },
        { "1994-11-06T08:49:37Z", 0, 784111777 },
        { "1994/11/06 08:49:37", 0, 784111777 },
        { "1994-11-06T08:49:3", 0, 0 }, // 18 characters
        { "1994-11-06T08:49:37.123+05:00", 0, 784111777 },
        { "1994-1x-06T08:49:37", 0, 0 },  // month 1 then "x": January 6th
        { "1994-13-06T08:49:37", 0, 0 },
        { "2999-12-31T23:59:59", 0, kLimit - 1 },
        { "3000-01-01T00:00:00", 0, 0 },
        { "Sun, 06 Nov 1994 08:49:37 GMT", 9, 784111777 },
    };
    cases[0].seconds = end2049;
    {
        const WexoLibTimeFields f = fieldsOf(2050, 1, 1, 0, 0, 0);
        cases[1].seconds = WexoLibTimeToSecs(&f);
        const WexoLibTimeFields jan = fieldsOf(1994, 1, 6, 8, 49, 37);
        cases[12].seconds = WexoLibTimeToSecs(&jan);
    }
    for (const Case& c : cases)
        EXPECT_EQ(WexoLibStringToTime(c.text, c.kind), c.seconds) << c.text << " kind " << c.kind;
    EXPECT_EQ(WexoLibStringToTime(nullptr, 0), 0);
}

TEST(Time, FreeFormDates)
{
    struct Case {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        { "Sun, 06 Nov 1994 08:49:37 GMT", 784111777 },
        { "Sun Nov  6 08:49:37 1994", 784111777 },
        { "11/06/1994 08:49:37", 784111777 },
        { "  Sun, 06 Nov 94 08:49:37 GMT", 784111777 },
        { "Sun, 06 Nov 1994 08:49:37 +0100", 784111777 }, // the zone is ignored
        { "Sun, 31 Feb 1994 08:49:37 GMT", 0 },
        { "Sun, 06 Nov 3000 08:49:37 GMT", 0 },
        { "Sun, 06 Nov 99999999999999999999 08:49:37 GMT", 0 },
        { "Sun, 99999999999999999999 Nov 1994 08:49:37 GMT", 0 },
        { "99999999999999999999/06/1994 08:49:37", 0 },
        { "sun, 06 nov 1994 08:49:37 GMT", 0 }, // names are case-sensitive
        { "", 0 },
        { "garbage", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WexoLibParseDateText(c.text), c.seconds) << c.text;
    EXPECT_EQ(WexoLibParseDateText(nullptr), 0);

    // Texts as the C library prints them read back.
    std::mt19937_64 random(784111777);
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t seconds = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kLimit - 1));
        for (const char* format : { "%a, %d %b %Y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y", "%m/%d/%Y %H:%M:%S" }) {
            const std::string text = strftimeUtc(format, seconds);
            ASSERT_EQ(WexoLibParseDateText(text.c_str()), seconds) << text;
            ASSERT_EQ(WexoLibStringToTime(text.c_str(), 2), seconds) << text;
        }
    }
}

TEST(Time, TextForms)
{
    WexoLibTimeFields fields {};
    WexoLibSecsToTime(&fields, 0);
    char text[64];
    EXPECT_STREQ(WexoLibTimeToString(&fields, 0, 0, text, sizeof text), "1970-01-01T00:00:00Z");
    EXPECT_STREQ(WexoLibTimeToString(&fields, 0, 1, text, sizeof text), "1970-01-01T00:00:00");
    EXPECT_STREQ(WexoLibTimeToString(&fields, 1, 0, text, sizeof text), "19700101T000000Z");
    EXPECT_STREQ(WexoLibTimeToString(&fields, 2, 0, text, sizeof text), "Thu,  1 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(WexoLibTimeToString(&fields, 3, 0, text, sizeof text), nullptr);
    EXPECT_STREQ(WexoLibTimeToString(&fields, 0, 0, text, 8), "1970-01");

    std::mt19937_64 random(2);
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t seconds = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kLimit));
        WexoLibSecsToTime(&fields, static_cast<std::uint64_t>(seconds));
        ASSERT_STREQ(WexoLibTimeToString(&fields, 2, 0, text, sizeof text),
                     strftimeUtc("%a, %e %b %Y %H:%M:%S GMT", seconds).c_str());
        ASSERT_STREQ(WexoLibTimeToString(&fields, 0, 0, text, sizeof text), strftimeUtc("%Y-%m-%dT%H:%M:%SZ", seconds).c_str());
    }
    EXPECT_EQ(std::string(WexoLibTimeToString(&fields, 2, 0, text, sizeof text)),
              strftimeUtc("%a, %e %b %Y %H:%M:%S GMT", static_cast<std::int64_t>(WexoLibTimeToSecs(&fields))));

    // Day names and month names outside their tables print "(null)", never a read outside.
    WexoLibSecsToTime(&fields, 784111777);
    struct Case {
        std::int32_t weekday, month;
        const char* expected;
    } cases[] = {
        { 7, 10, "(null),  6 Nov 1994 08:49:37 GMT" },
        { -1, 10, "(null),  6 Nov 1994 08:49:37 GMT" },
        { 0, 12, "Sun,  6 (null) 1994 08:49:37 GMT" },
        { 0, -1, "Sun,  6 (null) 1994 08:49:37 GMT" },
    };
    for (const Case& c : cases) {
        fields.weekday = c.weekday;
        fields.month = c.month;
        EXPECT_STREQ(WexoLibTimeToString(&fields, 2, 0, text, sizeof text), c.expected);
    }
    EXPECT_GT(WexoLibTimeInSecs(), 1700000000);
}
