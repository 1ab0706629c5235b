#pragma once
// Date and time formatting in the manner of C99 strftime, with the user-default locale's date and
// time forms for %c, %x and %X and with names and 12-hour format from a names record.

#include <cstddef>
#include <ctime>

namespace Yarro {
namespace StdC {

// The names and formats Strftime uses; the built-in record holds the English names, "AM", "PM",
// "%a %b %d %H:%M:%S %Y", "%m/%d/%y", "%H:%M:%S" and "%I:%M:%S %p".
struct TimeNames {
    const char* shortWeekdays[7];
    const char* longWeekdays[7];
    const char* shortMonths[12];
    const char* longMonths[12];
    const char* am;
    const char* pm;
    const char* dateTimeFormat;
    const char* dateFormat;
    const char* timeFormat;
    const char* time12Format; // %r
};

// Formats `time` into `buffer` of `size` bytes (terminator included). Returns the characters
// written without the terminator, or 0 when they do not fit, a weekday or month name is asked for
// out of range, or the locale's date or time cannot be had. `names` may be null for the built-in
// record. "#" after "%" drops leading zeros and spaces of a number and selects the short date for
// %c and %x; "E" and "O" are accepted and ignored.
std::size_t Strftime(char* buffer, std::size_t size, const char* format, const std::tm* time,
                     const TimeNames* names);

} // namespace StdC
} // namespace Yarro
