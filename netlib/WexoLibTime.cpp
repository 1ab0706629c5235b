#include "netlib/WexoLibTime.h"

#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"

#include <cstring>
#include <ctime>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsLimit = 32503680000; // 3000-01-01T00:00:00Z
// Larger numbers of free-form dates saturate here: no field is valid above it.
constexpr std::int32_t kNumberLimit = 99999;

const char* const kDayNames[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", nullptr };
const char* const kMonthNames[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", nullptr };

bool isLeap(std::int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::int64_t yearLength(std::int64_t year)
{
    return isLeap(year) ? 366 : 365;
}

// Leap years before `year` counted from year 1 (year >= 1).
std::int64_t leapsBefore(std::int64_t year)
{
    const std::int64_t y = year - 1;
    return y / 4 - y / 100 + y / 400;
}

std::int32_t monthLength(std::int32_t month, bool leap)
{
    static const std::int32_t kLengths[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 1 && leap ? 29 : kLengths[month];
}

std::int32_t weekday(std::int64_t year, std::int32_t month, std::int32_t day)
{
    static const std::int32_t kOffsets[12] = { 0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4 };
    const std::int64_t y = month < 2 ? year - 1 : year;
    return static_cast<std::int32_t>((y + y / 4 - y / 100 + y / 400 + kOffsets[month] + day) % 7);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A fixed-width field: at most `width` digits, stopping at the first other byte.
std::int32_t fixedField(const char* text, std::int32_t width)
{
    std::int32_t value = 0;
    for (std::int32_t i = 0; i < width && isDigit(text[i]); ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// `year` as the fields hold it: the year minus 1900.
std::int64_t secondsOf(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute,
                       std::int32_t second)
{
    WexoLibTimeFields fields {};
    fields.year = year;
    fields.month = month;
    fields.day = day;
    fields.hour = hour;
    fields.minute = minute;
    fields.second = second;
    return WexoLibTimeToSecs(&fields);
}

// -1 when fields a come before fields b, 1 after, 0 equal (year to second).
int compareFields(const WexoLibTimeFields& a, const WexoLibTimeFields& b)
{
    const std::int32_t left[6] = { a.year, a.month, a.day, a.hour, a.minute, a.second };
    const std::int32_t right[6] = { b.year, b.month, b.day, b.hour, b.minute, b.second };
    for (int i = 0; i < 6; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

// The free-form reader's position and helpers; every step stops at the terminator.
struct DateCursor {
    const char* at;

    bool matches(const char* name) const { return std::strncmp(at, name, 3) == 0; }
    std::int32_t nameIndex(const char* const* names) const
    {
        for (std::int32_t i = 0; names[i]; ++i)
            if (matches(names[i]))
                return i;
        return -1;
    }
    void toDigit()
    {
        while (*at && !isDigit(*at))
            ++at;
    }
    std::int32_t number()
    {
        std::int32_t value = 0;
        for (; isDigit(*at); ++at)
            value = value >= kNumberLimit ? kNumberLimit : value * 10 + (*at - '0');
        return value;
    }
    // One or two digits; -1 when there is none.
    std::int32_t shortNumber()
    {
        if (!isDigit(*at))
            return -1;
        std::int32_t value = *at++ - '0';
        if (isDigit(*at))
            value = value * 10 + (*at++ - '0');
        return value;
    }
    void skipOne()
    {
        if (*at)
            ++at;
    }
    bool letterAhead() const
    {
        for (int i = 1; i <= 3 && at[i - 1]; ++i)
            if (static_cast<unsigned char>(at[i]) >= 'A')
                return true;
        return false;
    }
};

} // namespace

std::int64_t WexoLibTimeInSecs()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

WexoLibTimeFields* WexoLibSecsToTime(WexoLibTimeFields* fields, std::uint64_t seconds)
{
    std::uint64_t days = seconds / kSecondsPerDay;
    const std::uint64_t rest = seconds % kSecondsPerDay;
    fields->hour = static_cast<std::int32_t>(rest / 3600);
    fields->minute = static_cast<std::int32_t>(rest % 3600 / 60);
    fields->second = static_cast<std::int32_t>(rest % 60);

    std::int64_t year = 1970;
    while (days >= static_cast<std::uint64_t>(yearLength(year))) {
        const std::int64_t step = days / 366 > 0 ? static_cast<std::int64_t>(days / 366) : 1;
        days -= static_cast<std::uint64_t>(365 * step + leapsBefore(year + step) - leapsBefore(year));
        year += step;
    }
    fields->yearDay = static_cast<std::int32_t>(days);
    const bool leap = isLeap(year);
    std::int32_t month = 0;
    while (days >= static_cast<std::uint64_t>(monthLength(month, leap))) {
        days -= static_cast<std::uint64_t>(monthLength(month, leap));
        ++month;
    }
    fields->month = month;
    fields->day = static_cast<std::int32_t>(days) + 1;
    fields->year = static_cast<std::int32_t>(year - 1900);
    fields->weekday = weekday(year, month, fields->day);
    fields->summerTime = 0;
    return fields;
}

std::int64_t WexoLibTimeToSecs(const WexoLibTimeFields* fields)
{
    std::int64_t low = 0;
    std::int64_t high = kSecondsLimit; // exclusive
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        WexoLibTimeFields probe;
        WexoLibSecsToTime(&probe, static_cast<std::uint64_t>(middle));
        const int order = compareFields(probe, *fields);
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return 0;
}

std::int64_t WexoLibStringToTime(const char* text, std::int32_t kind)
{
    if (!text)
        return 0;
    const std::int32_t length = WexoLibStrNLen(text, 19);
    switch (kind) {
    case kWexoTimeIso8601:
        if (length < 19)
            return 0;
        return secondsOf(fixedField(text, 4) - 1900, fixedField(text + 5, 2) - 1, fixedField(text + 8, 2),
                         fixedField(text + 11, 2), fixedField(text + 14, 2), fixedField(text + 17, 2));
    case kWexoTimeUtcTime: {
        if (length < 12)
            return 0;
        const std::int32_t shortYear = fixedField(text, 2);
        return secondsOf(shortYear < 70 ? 100 + shortYear : shortYear, fixedField(text + 2, 2) - 1,
                         fixedField(text + 4, 2), fixedField(text + 6, 2), fixedField(text + 8, 2),
                         fixedField(text + 10, 2));
    }
    case kWexoTimeGeneralized:
        if (length < 14)
            return 0;
        return secondsOf(fixedField(text, 4) - 1900, fixedField(text + 4, 2) - 1, fixedField(text + 6, 2),
                         fixedField(text + 8, 2), fixedField(text + 10, 2), fixedField(text + 12, 2));
    default:
        return WexoLibParseDateText(text);
    }
}

std::int64_t WexoLibParseDateText(const char* text)
{
    if (!text)
        return 0;
    std::int32_t month = -1, day = -1, year = -1;
    DateCursor c { text };
    while (*c.at && static_cast<unsigned char>(*c.at) < '!')
        ++c.at;

    // 1. A day name, then past its "," and any further "," and blanks.
    if (c.nameIndex(kDayNames) >= 0) {
        while (*c.at && *c.at != ',' && *c.at != ' ')
            ++c.at;
        while (*c.at == ',' || *c.at == ' ')
            ++c.at;
    }
    // 2. A month name, then the day (asctime).
    if (*c.at && !isDigit(*c.at) && (month = c.nameIndex(kMonthNames)) >= 0) {
        c.toDigit();
        day = c.number();
        if (day == 0)
            day = -1;
    }
    // 3. "06 Nov" or "06-Nov-94" (RFC 1123 and its relatives).
    if (month < 0 && isDigit(*c.at) && c.letterAhead()) {
        day = c.number();
        while (*c.at && static_cast<unsigned char>(*c.at) < '@')
            ++c.at;
        month = c.nameIndex(kMonthNames);
        while (*c.at && *c.at != ' ')
            ++c.at;
    }
    // 4. "11/06": month and day as numbers.
    if (month < 0 && isDigit(*c.at)) {
        month = c.number() - 1;
        c.skipOne();
        day = c.number();
        c.skipOne();
    }
    // 5. The year, unless the next number is the time.
    c.toDigit();
    if (*c.at && c.at[1] != ':' && (!c.at[1] || c.at[2] != ':')) {
        year = c.number();
        if (year < 1000)
            year += year < 50 ? 2000 : 1900;
        c.toDigit();
    }
    // 6. The time.
    std::int32_t hms[3] = { -1, -1, -1 };
    for (std::int32_t& part : hms) {
        part = c.shortNumber();
        if (*c.at == ':')
            ++c.at;
    }
    // 7. asctime's year comes last.
    if (year < 0) {
        c.toDigit();
        const std::int32_t last = c.number();
        if (last >= 1000)
            year = last;
    }
    if (year > 1900)
        year -= 1900;
    return secondsOf(year, month, day, hms[0], hms[1], hms[2]);
}

char* WexoLibTimeToString(const WexoLibTimeFields* fields, std::int32_t kind, std::int32_t noZone, char* buffer,
                          std::int32_t size)
{
    const char* zone = noZone ? "" : "Z";
    switch (kind) {
    case kWexoTimeIso8601:
    case kWexoTimeIso8601Compact:
        WexoLibPrintf(buffer, size, kind == kWexoTimeIso8601 ? "%04d-%02d-%02dT%02d:%02d:%02d%s" : "%04d%02d%02dT%02d%02d%02d%s",
                      fields->year + 1900, fields->month + 1, fields->day, fields->hour, fields->minute, fields->second,
                      zone);
        return buffer;
    case kWexoTimeRfc1123: {
        const bool dayKnown = fields->weekday >= 0 && fields->weekday <= 6;
        const bool monthKnown = fields->month >= 0 && fields->month <= 11;
        WexoLibPrintf(buffer, size, "%s, %2d %s %4d %02d:%02d:%02d GMT", dayKnown ? kDayNames[fields->weekday] : nullptr,
                      fields->day, monthKnown ? kMonthNames[fields->month] : nullptr, fields->year + 1900, fields->hour,
                      fields->minute, fields->second);
        return buffer;
    }
    default:
        return nullptr;
    }
}
