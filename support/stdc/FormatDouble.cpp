#include "support/stdc/FormatDouble.h"

#include "support/stdc/Number.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Yarro {
namespace StdC {

namespace {

// Room for the digits _fcvt gives: 309 integer digits and the fraction.
constexpr std::size_t kDigitUnits = 3608;

// Writes into `buffer` while a terminator still fits and remembers what was cut.
struct BoundedText {
    char* buffer;
    std::size_t capacity;
    std::size_t length = 0;
    bool cut = false;

    void Put(char c)
    {
        if (length + 1 < capacity)
            buffer[length++] = c;
        else
            cut = true;
    }
    void Put(const char* text)
    {
        while (*text)
            Put(*text++);
    }
};

// Steps 3 and 4: the fixed form into `capacity` bytes; false when it did not fit.
bool FixedForm(double value, char* buffer, std::size_t capacity, int precision)
{
    BoundedText out{buffer, capacity};
    if (!std::isfinite(value)) {
        out.Put(std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf");
        buffer[out.length] = '\0';
        return !out.cut;
    }
    char digits[kDigitUnits];
    int point = 0;
    int sign = 0;
    if (!Fcvt(value, precision, &point, &sign, digits, sizeof digits)) {
        buffer[0] = '\0';
        return false;
    }
    const long length = static_cast<long>(std::strlen(digits));
    const auto digitAt = [&](long i) { return (i >= 0 && i < length) ? digits[i] : '0'; };

    if (value < 0)
        out.Put('-');
    // The point position rather than the magnitude decides, so 0.9996 rounded to "1" has no "0".
    if (point <= 0)
        out.Put('0');
    for (long i = 0; i < point; ++i)
        out.Put(digitAt(i));
    long fraction = 0;
    for (long i = 0; i < precision && point + i < length; ++i) {
        if (digitAt(point + i) != '0')
            fraction = i + 1;
    }
    std::size_t pointIndex = 0;
    if (fraction > 0) {
        pointIndex = out.length;
        out.Put('.');
        for (long i = 0; i < fraction; ++i)
            out.Put(digitAt(point + i));
    }
    if (out.cut && pointIndex != 0 && out.length > pointIndex) {
        while (out.length > pointIndex + 1 && buffer[out.length - 1] == '0')
            --out.length;
    }
    buffer[out.length] = '\0';
    return !out.cut;
}

} // namespace

char* FormatDouble(double value, char* buffer, int capacity, int precision, bool exponentAllowed)
{
    // 1. No room at all.
    if (capacity <= 0)
        return nullptr;
    const std::size_t room = static_cast<std::size_t>(capacity);

    // 2. The exponent form for large and small magnitudes.
    if (exponentAllowed && std::isfinite(value) && value != 0) {
        const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
        if (exponent >= precision || exponent < -4) {
            char suffix[16] = {'e', exponent < 0 ? '-' : '+'};
            UInt64ToDecimal(static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent), suffix + 2);
            const std::size_t suffixLength = std::strlen(suffix);
            if (suffixLength >= room) {
                buffer[0] = '\0';
                return nullptr;
            }
            // Long double reaches 10^324, so subnormal values keep their mantissa.
            const double mantissa = static_cast<double>(value * std::pow(10.0L, -exponent));
            if (!FixedForm(mantissa, buffer, room - suffixLength, precision))
                return nullptr;
            std::strcat(buffer, suffix);
            return buffer;
        }
    }

    // 3. and 4. The fixed form.
    return FixedForm(value, buffer, room, precision) ? buffer : nullptr;
}

} // namespace StdC
} // namespace Yarro
