#include "netlib/WexoLibPrintf.h"

#include "netlib/SocketAddrText.h"

#include <cmath>
#include <cstring>

namespace {

// Collects the output: bytes below the size are stored, every byte is counted.
struct Output {
    char* buffer;
    std::int32_t size;
    std::int32_t length;

    void put(char c)
    {
        if (length < size)
            buffer[length] = c;
        if (length < INT32_MAX)
            ++length;
    }
    void repeat(char c, std::int32_t count)
    {
        for (std::int32_t i = 0; i < count; ++i)
            put(c);
    }
};

struct Spec {
    bool left = false;
    bool plus = false;
    bool zero = false;
    std::int32_t width = 0;
    std::int32_t precision = -1;
    bool is64 = false;
    bool wide = false;
};

// One converted item, filled to its width: the sign goes before zero padding and after blanks.
void fill(Output& out, const Spec& spec, char sign, const char* text, std::int32_t length,
          const char16_t* wide = nullptr)
{
    std::int32_t pad = spec.width > length ? spec.width - length : 0;
    const char padChar = spec.zero ? '0' : ' ';
    auto body = [&] {
        for (std::int32_t i = 0; i < length; ++i)
            out.put(wide ? static_cast<char>(wide[i] & 0xFF) : text[i]);
    };
    if (sign && pad > 0)
        --pad;
    if (!spec.left) {
        if (sign && padChar == '0') {
            out.put(sign);
            sign = 0;
        }
        out.repeat(padChar, pad);
        if (sign)
            out.put(sign);
        body();
    } else {
        if (sign)
            out.put(sign);
        body();
        out.repeat(padChar, pad);
    }
}

std::int32_t unsignedText(char* digits, std::uint64_t value, unsigned base, bool upper)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    std::int32_t n = 0;
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value);
    for (std::int32_t i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

// Fixed-point text of a double without its sign; "(BIG)" from 2^64 on. At most 63 characters.
std::int32_t fixedText(char* text, double value, std::int32_t precision)
{
    constexpr std::int32_t kMax = 63;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 52) & 0x7FF) - 1023;
    const std::uint64_t significand = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    if (exponent > 63) {
        std::memcpy(text, "(BIG)", 5);
        return 5;
    }
    // The value as an integer part and a fraction of 62 bits.
    std::uint64_t integer = 0;
    std::uint64_t fraction = 0;
    constexpr std::uint64_t kOne = 1ull << 62;
    if (exponent >= 52) {
        integer = significand << (exponent - 52);
    } else if (exponent >= 0) {
        integer = significand >> (52 - exponent);
        fraction = (significand & ((1ull << (52 - exponent)) - 1)) << (10 + exponent);
    } else {
        const std::int32_t shift = 10 + exponent;
        if (shift >= 0)
            fraction = significand << shift;
        else if (-shift < 64)
            fraction = significand >> -shift;
    }
    char digits[kMax + 32];
    std::int32_t n = unsignedText(digits, integer, 10, false);
    auto nextDigit = [&] {
        const unsigned __int128 product = static_cast<unsigned __int128>(fraction) * 10;
        fraction = static_cast<std::uint64_t>(product) & (kOne - 1);
        return static_cast<char>('0' + static_cast<int>(product >> 62));
    };
    // Digits beyond what is shown are only needed for the rounding digit.
    const std::int32_t shown = precision < kMax ? precision : kMax;
    for (std::int32_t i = 0; i < shown; ++i)
        digits[n++] = nextDigit();
    const bool roundUp = shown == precision && nextDigit() >= '5';
    if (roundUp) {
        std::int32_t i = n - 1;
        for (; i >= 0; --i) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
        }
        if (i < 0) {
            std::memmove(digits + 1, digits, static_cast<std::size_t>(n));
            digits[0] = '1';
            ++n;
        }
    }
    const std::int32_t intLength = n - shown;
    std::int32_t length = 0;
    for (std::int32_t i = 0; i < intLength && length < kMax; ++i)
        text[length++] = digits[i];
    if (precision > 0 && length < kMax)
        text[length++] = '.';
    for (std::int32_t i = intLength; i < n && length < kMax; ++i)
        text[length++] = digits[i];
    return length;
}

const char* parseSpec(const char* f, Spec& spec, va_list& arguments)
{
    if (*f == '-') {
        spec.left = true;
        ++f;
    }
    if (*f == '+') {
        spec.plus = true;
        ++f;
    }
    if (*f == '#')
        ++f;
    if (*f == '0') {
        spec.zero = true;
        ++f;
    }
    if (*f == '*') {
        spec.width = va_arg(arguments, std::int32_t);
        ++f;
    } else {
        for (; *f >= '0' && *f <= '9'; ++f)
            spec.width = spec.width < 100000 ? spec.width * 10 + (*f - '0') : spec.width;
    }
    if (*f == '.') {
        ++f;
        spec.precision = 0;
        if (*f == '*') {
            const std::int32_t given = va_arg(arguments, std::int32_t);
            spec.precision = given < 0 ? -1 : given;
            ++f;
        }
        for (; *f >= '0' && *f <= '9'; ++f)
            spec.precision = spec.precision < 100000 ? spec.precision * 10 + (*f - '0') : spec.precision;
    }
    for (;;) {
        if (*f == 'h' || *f == 'L' || *f == 'z' || *f == 'j' || *f == 't') {
            ++f;
        } else if (f[0] == 'l' && f[1] == 'l') {
            spec.is64 = true;
            f += 2;
        } else if (*f == 'l') {
            ++f;
            if (*f == 's')
                spec.wide = true;
        } else if (*f == 'q') {
            spec.is64 = true;
            ++f;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            spec.is64 = true;
            f += 3;
        } else {
            return f;
        }
    }
}

void printSocketAddress(Output& out, const Spec& spec, const void* address)
{
    if (!address) {
        fill(out, spec, 0, "(null)", 6);
        return;
    }
    char text[80] = "[";
    if (!SocketAddrToText(address, text + 1, 64))
        text[1] = '\0';
    std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
    text[length++] = ']';
    const auto* bytes = static_cast<const unsigned char*>(address);
    const unsigned port = (static_cast<unsigned>(bytes[2]) << 8) | bytes[3];
    if (port != 0) {
        text[length++] = ':';
        length += unsignedText(text + length, port, 10, false);
    }
    fill(out, spec, 0, text, length);
}

void convert(Output& out, Spec& spec, char conversion, va_list& arguments)
{
    char text[96];
    switch (conversion) {
    case 'd':
    case 'i': {
        const std::int64_t value = spec.is64 ? va_arg(arguments, std::int64_t) : va_arg(arguments, std::int32_t);
        const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        const char sign = value < 0 ? '-' : (spec.plus ? '+' : 0);
        fill(out, spec, sign, text, unsignedText(text, magnitude, 10, false));
        break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        const std::uint64_t value = spec.is64 ? va_arg(arguments, std::uint64_t) : va_arg(arguments, std::uint32_t);
        const unsigned base = conversion == 'u' ? 10 : (conversion == 'o' ? 8 : 16);
        fill(out, spec, 0, text, unsignedText(text, value, base, conversion == 'X'));
        break;
    }
    case 'c':
        text[0] = static_cast<char>(va_arg(arguments, std::int32_t) & 0xFF);
        fill(out, spec, 0, text, 1);
        break;
    case 's':
    case 'S': {
        if (conversion == 'S' || spec.wide) {
            const char16_t* wide = va_arg(arguments, const char16_t*);
            if (!wide) {
                fill(out, spec, 0, "(null)", 6);
                break;
            }
            std::int32_t length = 0;
            while (wide[length] && length < INT32_MAX)
                ++length;
            fill(out, spec, 0, nullptr, length, wide);
        } else {
            const char* s = va_arg(arguments, const char*);
            if (!s)
                s = "(null)";
            const std::size_t length = std::strlen(s);
            fill(out, spec, 0, s, length > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(length));
        }
        break;
    }
    case 'p': {
        const void* pointer = va_arg(arguments, const void*);
        if (!pointer) {
            fill(out, spec, 0, "(null)", 6);
            break;
        }
        text[0] = '$';
        const std::uint64_t value = reinterpret_cast<std::uintptr_t>(pointer);
        for (int i = 0; i < 16; ++i)
            text[1 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
        Spec plain;
        fill(out, plain, 0, text, 17);
        break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
        const double value = va_arg(arguments, double);
        const bool negative = std::signbit(value);
        const char sign = negative ? '-' : (spec.plus ? '+' : 0);
        fill(out, spec, sign, text, fixedText(text, value, spec.precision < 0 ? 6 : spec.precision));
        break;
    }
    case 'C': {
        const std::uint32_t code = va_arg(arguments, std::uint32_t);
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = static_cast<unsigned char>(code >> (24 - 8 * i));
            text[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '*';
        }
        fill(out, spec, 0, text, 4);
        break;
    }
    case 'a':
        SocketIpv4ToText(va_arg(arguments, std::uint32_t), text);
        fill(out, spec, 0, text, static_cast<std::int32_t>(std::strlen(text)));
        break;
    case 'A':
        printSocketAddress(out, spec, va_arg(arguments, const void*));
        break;
    case 'n':
        if (std::int32_t* target = va_arg(arguments, std::int32_t*))
            *target = out.length;
        break;
    case '%':
        out.put('%');
        break;
    default:
        break;
    }
}

} // namespace

std::int32_t WexoLibPrintfV(char* buffer, std::int32_t size, const char* format, va_list arguments)
{
    Output out { buffer, size > 0 ? size : 0, 0 };
    va_list args;
    va_copy(args, arguments);
    for (const char* f = format; f && *f;) {
        if (*f != '%') {
            out.put(*f++);
            continue;
        }
        ++f;
        Spec spec;
        f = parseSpec(f, spec, args);
        if (!*f)
            break;
        convert(out, spec, *f++, args);
    }
    va_end(args);
    if (size > 0)
        buffer[out.length < size - 1 ? out.length : size - 1] = '\0';
    return out.length;
}

std::int32_t WexoLibPrintf(char* buffer, std::int32_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::int32_t length = WexoLibPrintfV(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}
