#include "support/stdc/Strftime.h"

#include "oslayer/LocaleFormat.h"
#include "support/stdc/Number.h"
#include "support/stdc/Time.h"

#include <cstdint>
#include <cstring>

namespace Yarro {
namespace StdC {

namespace {

const TimeNames kBuiltInNames = {
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    "AM",
    "PM",
    "%a %b %d %H:%M:%S %Y",
    "%m/%d/%y",
    "%H:%M:%S",
    "%I:%M:%S %p",
};

// The output so far; a terminator always has room.
struct Output {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;
    bool overflow = false;

    void Put(char c)
    {
        if (length + 1 < size)
            buffer[length++] = c;
        else
            overflow = true;
    }
    void Put(const char* text)
    {
        while (*text)
            Put(*text++);
    }
};

// A number of at least `digits` digits padded with `pad`; "#" drops the padding.
void PutNumber(Output& out, long value, int digits, char pad, bool strip)
{
    char text[24];
    if (value < 0) {
        out.Put('-');
        value = -value;
    }
    UInt64ToDecimal(static_cast<std::uint64_t>(value), text);
    if (!strip) {
        for (int n = static_cast<int>(std::strlen(text)); n < digits; ++n)
            out.Put(pad);
    }
    out.Put(text);
}

bool IsLeapYear(long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

long DaysInYear(long year)
{
    return IsLeapYear(year) ? 366 : 365;
}

int MondayBased(int weekday)
{
    return ((weekday % 7) + 7 + 6) % 7;
}

// The ISO 8601 week: the week whose Thursday lies in the year. Days of late December can be in
// week 1 of the next year, and early January days in week 52 or 53 of the previous one.
int IsoWeek(const std::tm& time)
{
    const long year = time.tm_year + 1900L;
    long thursday = time.tm_yday - MondayBased(time.tm_wday) + 3;
    if (thursday < 0)
        thursday += DaysInYear(year - 1);
    else if (thursday >= DaysInYear(year))
        thursday -= DaysInYear(year);
    return static_cast<int>(thursday / 7 + 1);
}

// The user-default locale's date (long or short) or time, through the Windows calls.
bool PutLocaleText(Output& out, const std::tm& time, bool date, bool shortDate)
{
    char text[256];
    const int written = date ? oslayer::GetDateFormatA(shortDate ? oslayer::DATE_SHORTDATE
                                                                 : oslayer::DATE_LONGDATE,
                                                       time, text, sizeof text)
                             : oslayer::GetTimeFormatA(0, time, text, sizeof text);
    if (written <= 0)
        return false;
    out.Put(text);
    return true;
}

bool Expand(Output& out, const char* format, const std::tm& time, const TimeNames& names, int depth);

// One conversion; false makes the whole call fail.
bool Convert(Output& out, char conversion, bool strip, const std::tm& time, const TimeNames& names,
             int depth)
{
    const long year = time.tm_year + 1900L;
    switch (conversion) {
    case 'a':
    case 'A':
        if (time.tm_wday < 0 || time.tm_wday > 6)
            return false;
        out.Put(conversion == 'a' ? names.shortWeekdays[time.tm_wday] : names.longWeekdays[time.tm_wday]);
        return true;
    case 'b':
    case 'h':
    case 'B':
        if (time.tm_mon < 0 || time.tm_mon > 11)
            return false;
        out.Put(conversion == 'B' ? names.longMonths[time.tm_mon] : names.shortMonths[time.tm_mon]);
        return true;
    case 'c':
        if (!PutLocaleText(out, time, true, strip))
            return false;
        out.Put(' ');
        return PutLocaleText(out, time, false, false);
    case 'x': return PutLocaleText(out, time, true, strip);
    case 'X': return PutLocaleText(out, time, false, false);
    case 'C': PutNumber(out, year / 100, 2, '0', strip); return true;
    case 'd': PutNumber(out, time.tm_mday, 2, '0', strip); return true;
    case 'D': return Expand(out, "%m/%d/%y", time, names, depth);
    case 'F': return Expand(out, "%Y-%m-%d", time, names, depth);
    case 'R': return Expand(out, "%H:%M", time, names, depth);
    case 'T': return Expand(out, "%H:%M:%S", time, names, depth);
    case 'e': PutNumber(out, time.tm_mday, 2, ' ', strip); return true;
    case 'G':
    case 'g': return true;
    case 'H': PutNumber(out, time.tm_hour, 2, '0', strip); return true;
    case 'I': PutNumber(out, time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12, 2, '0', strip); return true;
    case 'M': PutNumber(out, time.tm_min, 2, '0', strip); return true;
    case 'S': PutNumber(out, time.tm_sec, 2, '0', strip); return true;
    case 'j': PutNumber(out, time.tm_yday + 1, 3, '0', strip); return true;
    case 'm': PutNumber(out, time.tm_mon + 1, 2, '0', strip); return true;
    case 'n': out.Put('\n'); return true;
    case 't': out.Put('\t'); return true;
    case 'p': out.Put(time.tm_hour < 12 ? names.am : names.pm); return true;
    case 'r':
        // A names record whose 12-hour format holds %r again must not recurse without end.
        return depth == 0 && Expand(out, names.time12Format, time, names, depth + 1);
    case 'u': PutNumber(out, time.tm_wday == 0 ? 7 : time.tm_wday, 1, '0', strip); return true;
    case 'U': PutNumber(out, (time.tm_yday - time.tm_wday + 7) / 7, 2, '0', strip); return true;
    case 'V': PutNumber(out, IsoWeek(time), 2, '0', strip); return true;
    case 'w': PutNumber(out, time.tm_wday, 1, '0', strip); return true;
    case 'W': PutNumber(out, (time.tm_yday - MondayBased(time.tm_wday) + 7) / 7, 2, '0', strip); return true;
    case 'y': PutNumber(out, ((year % 100) + 100) % 100, 2, '0', strip); return true;
    case 'Y': PutNumber(out, year, 4, '0', strip); return true;
    case 'z': {
        // The standard offset; daylight saving is not applied.
        const std::int64_t offset = GetTimeZoneOffsetSeconds();
        const std::int64_t magnitude = offset < 0 ? -offset : offset;
        out.Put(offset < 0 ? '-' : '+');
        PutNumber(out, static_cast<long>(magnitude / 3600), 2, '0', false);
        PutNumber(out, static_cast<long>(magnitude / 60 % 60), 2, '0', false);
        return true;
    }
    case 'Z': {
        char name[64];
        if (!GetTimeZoneName(name, sizeof name, time.tm_isdst > 0))
            return false;
        out.Put(name);
        return true;
    }
    default: out.Put(conversion); return true; // "%%" and any other character
    }
}

bool Expand(Output& out, const char* format, const std::tm& time, const TimeNames& names, int depth)
{
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        bool strip = false;
        while (p[1] == '#' || p[1] == 'E' || p[1] == 'O') {
            strip = strip || p[1] == '#';
            ++p;
        }
        if (p[1] == '\0')
            break;
        ++p;
        if (!Convert(out, *p, strip, time, names, depth))
            return false;
    }
    return true;
}

} // namespace

std::size_t Strftime(char* buffer, std::size_t size, const char* format, const std::tm* time,
                     const TimeNames* names)
{
    if (!buffer || size == 0 || !format || !time)
        return 0;
    Output out{buffer, size};
    const bool ok = Expand(out, format, *time, names ? *names : kBuiltInNames, 0);
    if (!ok || out.overflow) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[out.length] = '\0';
    return out.length;
}

} // namespace StdC
} // namespace Yarro
