#include "support/stdc/Number.h"

#include "support/stdc/CharClass.h"

#include "oslayer/CRuntime.h"

#include <cerrno>
#include <cstring>

namespace Yarro {
namespace StdC {

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t {0};
constexpr std::uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;
constexpr std::uint64_t kInt64MinMagnitude = 0x8000000000000000ull;

int digitValue(std::uint32_t unit)
{
    if (unit >= '0' && unit <= '9')
        return static_cast<int>(unit - '0');
    const std::uint32_t folded = FoldAscii(unit);
    if (folded >= 'a' && folded <= 'z')
        return static_cast<int>(folded - 'a') + 10;
    return 36;
}

// 8-bit units are bytes (0 to 255) for the class table, whatever the signedness of char.
std::uint32_t unitOf(char c) { return static_cast<unsigned char>(c); }
std::uint32_t unitOf(char16_t c) { return c; }

template <class Char>
bool hasHexPrefix(const Char* p)
{
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

template <class Char>
std::uint64_t parseInteger(const Char* text, const Char** end, int base, bool isUnsigned)
{
    const Char* p = text;
    // 1. Whitespace.
    while (IsSpace(unitOf(*p)))
        ++p;
    // 2. Sign.
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // 3. Base range.
    if (base < 0 || base == 1 || base > 36) {
        if (end)
            *end = text;
        return 0;
    }
    // 4. Prefix.
    if (base == 0) {
        if (hasHexPrefix(p)) {
            base = 16;
            p += 2;
        } else {
            base = *p == '0' ? 8 : 10;
        }
    } else if (base == 16 && hasHexPrefix(p)) {
        p += 2;
    }
    // 5, 6. Digits, with overflow detected before each step and later digits still consumed.
    const std::uint64_t limit = kAllOnes / static_cast<unsigned>(base);
    const int lastDigit = static_cast<int>(kAllOnes % static_cast<unsigned>(base));
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const Char* firstDigit = p;
    for (int digit; (digit = digitValue(unitOf(*p))) < base; ++p) {
        if (overflow || magnitude > limit || (magnitude == limit && digit > lastDigit)) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    // 7. No digits.
    if (p == firstDigit) {
        if (end)
            *end = text;
        return 0;
    }
    // 10. End pointer.
    if (end)
        *end = p;
    // 8. Unsigned mode.
    if (isUnsigned) {
        if (overflow) {
            errno = ERANGE;
            return kAllOnes;
        }
        return negative ? ~magnitude + 1 : magnitude;
    }
    // 9. Signed mode.
    if (!negative && (overflow || magnitude > kInt64Max)) {
        errno = ERANGE;
        return kInt64Max;
    }
    if (negative && (overflow || magnitude > kInt64MinMagnitude)) {
        errno = ERANGE;
        return kInt64MinMagnitude;
    }
    return negative ? ~magnitude + 1 : magnitude;
}

std::int32_t clampToInt32(std::int64_t value)
{
    if (value < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    if (value > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

using DigitFunction = int (*)(char*, std::size_t, double, int, int*, int*);

char* convertDigits(DigitFunction convert, double value, int digits, int* decimalPoint, int* sign,
                    char* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return nullptr;
    return convert(buffer, capacity, value, digits, decimalPoint, sign) == 0 ? buffer : nullptr;
}

char16_t* convertDigits(DigitFunction convert, double value, int digits, int* decimalPoint, int* sign,
                        char16_t* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return nullptr;
    // Room for the longest string the print engine asks for: 309 integer digits of a double
    // followed by a precision of up to 3600.
    char narrow[4096];
    const std::size_t room = capacity < sizeof(narrow) ? capacity : sizeof(narrow);
    if (convert(narrow, room, value, digits, decimalPoint, sign) != 0) {
        buffer[0] = 0;
        return nullptr;
    }
    for (std::size_t i = 0;; ++i) {
        buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
        if (!narrow[i])
            break;
    }
    return buffer;
}

} // namespace

std::uint64_t StrtoInteger64(const char* text, const char** end, int base, bool isUnsigned)
{
    return parseInteger(text, end, base, isUnsigned);
}

std::uint64_t StrtoInteger64(const char16_t* text, const char16_t** end, int base, bool isUnsigned)
{
    return parseInteger(text, end, base, isUnsigned);
}

std::int32_t StrtoI32(const char* text, const char** end, int base)
{
    return clampToInt32(static_cast<std::int64_t>(StrtoInteger64(text, end, base, false)));
}

std::int32_t StrtoI32(const char16_t* text, const char16_t** end, int base)
{
    return clampToInt32(static_cast<std::int64_t>(StrtoInteger64(text, end, base, false)));
}

std::uint32_t StrtoU32(const char* text, const char** end, int base)
{
    const std::uint64_t value = StrtoInteger64(text, end, base, true);
    if (value >> 32) {
        errno = ERANGE;
        return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

std::int64_t StrtoI64(const char16_t* text, const char16_t** end, int base)
{
    return static_cast<std::int64_t>(StrtoInteger64(text, end, base, false));
}

std::uint64_t StrtoU64(const char* text, const char** end, int base)
{
    return StrtoInteger64(text, end, base, true);
}

int CountDecimalDigits(std::uint64_t value)
{
    int digits = 1;
    for (std::uint64_t bound = 10; digits < 20 && value >= bound; bound *= 10)
        ++digits;
    return digits;
}

char* UInt64ToDecimal(std::uint64_t value, char* buffer)
{
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const int digits = CountDecimalDigits(value);
    char* p = buffer + digits;
    *p = '\0';
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (value >= 10) {
        const unsigned pair = static_cast<unsigned>(value) * 2;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    return buffer;
}

char* Ecvt(double value, int digits, int* decimalPoint, int* sign, char* buffer, std::size_t capacity)
{
    return convertDigits(oslayer::_ecvt_s, value, digits, decimalPoint, sign, buffer, capacity);
}

char16_t* Ecvt(double value, int digits, int* decimalPoint, int* sign, char16_t* buffer, std::size_t capacity)
{
    return convertDigits(oslayer::_ecvt_s, value, digits, decimalPoint, sign, buffer, capacity);
}

char* Fcvt(double value, int digits, int* decimalPoint, int* sign, char* buffer, std::size_t capacity)
{
    return convertDigits(oslayer::_fcvt_s, value, digits, decimalPoint, sign, buffer, capacity);
}

char16_t* Fcvt(double value, int digits, int* decimalPoint, int* sign, char16_t* buffer, std::size_t capacity)
{
    return convertDigits(oslayer::_fcvt_s, value, digits, decimalPoint, sign, buffer, capacity);
}

} // namespace StdC
} // namespace Yarro
