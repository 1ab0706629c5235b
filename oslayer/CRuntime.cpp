#include "oslayer/CRuntime.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace oslayer {

namespace {

using DigitFunction = int (*)(double, int, int*, int*, char*, std::size_t);

int convertDigits(DigitFunction convert, char* buffer, std::size_t size, double value, int count,
                  int* decimalPoint, int* sign)
{
    if (!buffer || size == 0)
        return EINVAL;
    // glibc reports a cut digit string only by its result; never hand out a partial one.
    if (convert(value, count, decimalPoint, sign, buffer, size) != 0) {
        buffer[0] = '\0';
        return ERANGE;
    }
    return 0;
}

// glibc's ecvt_r works in double arithmetic and loses the last digits beyond about nine significant
// ones; the printf engine is correctly rounded, so take finite non-zero values from there.
int ecvtCorrectlyRounded(double value, int count, int* decimalPoint, int* sign, char* buffer,
                         std::size_t size)
{
    if (!std::isfinite(value) || value == 0.0 || count < 1)
        return ::ecvt_r(value, count, decimalPoint, sign, buffer, size);
    if (static_cast<std::size_t>(count) + 1 > size)
        return -1;
    std::string text(static_cast<std::size_t>(count) + 32, '\0');
    const int length = std::snprintf(text.data(), text.size(), "%.*e", count - 1, std::fabs(value));
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size())
        return -1;
    // "d.ddde+XX": the digits, whatever the locale's decimal point, then the exponent.
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return -1;
    std::size_t written = 0;
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] >= '0' && text[i] <= '9')
            buffer[written++] = text[i];
    buffer[written] = '\0';
    *decimalPoint = std::atoi(text.c_str() + e + 1) + 1;
    *sign = std::signbit(value) ? 1 : 0;
    return 0;
}

} // namespace

int _ecvt_s(char* buffer, std::size_t size, double value, int count, int* decimalPoint, int* sign)
{
    return convertDigits(ecvtCorrectlyRounded, buffer, size, value, count, decimalPoint, sign);
}

int _fcvt_s(char* buffer, std::size_t size, double value, int count, int* decimalPoint, int* sign)
{
    return convertDigits(::fcvt_r, buffer, size, value, count, decimalPoint, sign);
}

int _get_tzname(std::size_t* length, char* buffer, std::size_t size, int index)
{
    if (index != 0 && index != 1)
        return EINVAL;
    // tzname[] is process-wide and rewritten by tzset.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    tzset();
    const char* name = tzname[index] ? tzname[index] : "";
    const std::size_t needed = std::strlen(name) + 1;
    if (length)
        *length = needed;
    if (!buffer)
        return size == 0 ? 0 : EINVAL;
    if (needed > size) {
        if (size > 0)
            buffer[0] = '\0';
        return EINVAL;
    }
    std::memcpy(buffer, name, needed);
    return 0;
}

} // namespace oslayer
