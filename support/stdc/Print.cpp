#include "support/stdc/Print.h"

#include "support/stdc/FormatPrefix.h"
#include "support/stdc/Number.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"
#include "support/stdc/Utf8Lead.h"
#include "support/stdc/VaListCopy.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace Yarro {
namespace StdC {

namespace {

// Every converted field is built in one stack buffer; widths and precisions stay below it.
constexpr std::size_t kWorkUnits = 3608;
constexpr int kMaxWidth = 3600;

enum class Align { kRight, kLeft, kZero };
enum class SignMode { kMinus, kPlus, kSpace };

struct Directive {
    Align align = Align::kRight;
    SignMode sign = SignMode::kMinus;
    bool alternate = false;
    bool grouping = false;
    int width = 0;
    int precision = -1; // absent
    FormatPrefix prefix = FormatPrefix::kNone;
    unsigned conversion = 0;
};

// The width of a %c or %s argument: the prefix, else the conversion letter.
template <typename Char>
TextWidth TextWidthOf(FormatPrefix prefix, unsigned conversion)
{
    TextWidth byLetter;
    if (sizeof(Char) == 1)
        byLetter = (conversion == 'C' || conversion == 'S') ? TextWidth::kWide : TextWidth::kNarrow;
    else
        byLetter = conversion == 's' ? TextWidth::kWide : TextWidth::kNarrow;
    return PrefixTextWidth(prefix, byLetter);
}

template <typename Char> const Char* NullText();
template <> const char* NullText<char>() { return "(null)"; }
template <> const char16_t* NullText<char16_t>() { return u"(null)"; }
template <> const char32_t* NullText<char32_t>() { return U"(null)"; }

// Length up to `limit` units; a string printed with a precision need not be terminated.
template <typename T>
std::size_t BoundedLength(const T* text, std::size_t limit)
{
    std::size_t n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

// One converted directive: [sign and base prefix][zeros][body][zeros][exponent], padded to the width.
template <typename Char>
struct Field {
    Char prefix[3];
    std::size_t prefixLength = 0;
    std::size_t leadingZeros = 0;
    const Char* body = nullptr;
    std::size_t bodyLength = 0;
    std::size_t trailingZeros = 0;
    Char suffix[8];
    std::size_t suffixLength = 0;
    bool zeroFill = true; // whether the "0" flag pads with zeros

    void AddPrefix(char c) { prefix[prefixLength++] = static_cast<Char>(c); }
    void AddSuffix(char c) { suffix[suffixLength++] = static_cast<Char>(c); }
};

// Appends units to the work buffer; remembers an overflow instead of writing past it.
template <typename Char>
struct BodyBuilder {
    Char* buffer;
    std::size_t capacity;
    std::size_t length = 0;
    bool overflow = false;

    void Put(unsigned unit)
    {
        if (length < capacity)
            buffer[length++] = static_cast<Char>(unit);
        else
            overflow = true;
    }
};

// The exponent of `value` in the exponent form with `digitCount` digits (after rounding).
bool DecimalExponent(double value, int digitCount, int& exponent)
{
    char digits[kWorkUnits];
    int point = 0;
    int sign = 0;
    if (!Ecvt(value, digitCount, &point, &sign, digits, sizeof digits))
        return false;
    exponent = value == 0 ? 0 : point - 1;
    return true;
}

// Drops trailing zeros after the point, and the point itself when nothing follows it.
template <typename Char>
void StripFraction(BodyBuilder<Char>& body, std::size_t pointIndex, Field<Char>& field)
{
    field.trailingZeros = 0;
    while (body.length > pointIndex + 1 && body.buffer[body.length - 1] == '0')
        --body.length;
    if (body.length == pointIndex + 1)
        body.length = pointIndex;
}

template <typename Char>
class PrintEngine {
public:
    PrintEngine(WriteFunction<Char> writer, void* context, va_list args)
        : m_writer(writer), m_context(context), m_args(args)
    {
    }

    int Run(const Char* format);

private:
    void Write(const Char* data, std::size_t count);
    void WriteRepeated(char unit, std::size_t count);
    void WriteField(const Directive& directive, const Field<Char>& field);

    const Char* ParseDirective(const Char* p, Directive& directive, bool& valid);
    bool Convert(const Directive& directive);
    bool ConvertInteger(const Directive& directive);
    bool FormatInteger(const Directive& directive, std::uint64_t magnitude, bool negative);
    bool ConvertFloating(const Directive& directive);
    bool FixedForm(double value, int precision, bool strip, const Directive& directive,
                   Field<Char>& field);
    bool ExponentForm(double value, int digitCount, bool strip, bool alternate, char letter,
                      Field<Char>& field);
    bool ConvertCharacter(const Directive& directive);
    bool ConvertString(const Directive& directive);
    void StoreCount(const Directive& directive);

    template <typename From, typename Converter>
    bool ConvertText(const void* argument, std::size_t limit, Converter convert, Field<Char>& field);

    WriteFunction<Char> m_writer;
    void* m_context;
    VaListCopy m_args;
    std::int64_t m_total = 0;
    bool m_aborted = false;
    Char m_work[kWorkUnits];
};

template <typename Char>
int PrintEngine<Char>::Run(const Char* format)
{
    // 1. Begin.
    m_aborted = m_writer(nullptr, 0, m_context, kWritePhaseBegin) == -1;
    const Char* p = format;
    while (!m_aborted && *p) {
        // 2. Literal text up to the next directive, in one run.
        const Char* run = p;
        while (*p && *p != '%')
            ++p;
        Write(run, static_cast<std::size_t>(p - run));
        if (!*p)
            break;
        // 3. and 4. The directive; an invalid one is printed as written.
        const Char* start = p;
        Directive directive;
        bool valid = true;
        p = ParseDirective(p + 1, directive, valid);
        if (!valid || !Convert(directive))
            Write(start, static_cast<std::size_t>(p - start));
    }
    // 5. End, whatever happened before.
    if (m_writer(nullptr, 0, m_context, kWritePhaseEnd) == -1)
        m_aborted = true;
    if (m_aborted || m_total > INT_MAX)
        return -1;
    return static_cast<int>(m_total);
}

template <typename Char>
void PrintEngine<Char>::Write(const Char* data, std::size_t count)
{
    if (m_aborted || count == 0)
        return;
    if (m_writer(data, count, m_context, kWritePhaseData) == -1) {
        m_aborted = true;
        return;
    }
    m_total += static_cast<std::int64_t>(count);
}

template <typename Char>
void PrintEngine<Char>::WriteRepeated(char unit, std::size_t count)
{
    Char block[64];
    for (Char& c : block)
        c = static_cast<Char>(unit);
    while (count > 0 && !m_aborted) {
        const std::size_t n = count < 64 ? count : 64;
        Write(block, n);
        count -= n;
    }
}

template <typename Char>
void PrintEngine<Char>::WriteField(const Directive& directive, const Field<Char>& field)
{
    const std::size_t content = field.prefixLength + field.leadingZeros + field.bodyLength +
                                field.trailingZeros + field.suffixLength;
    const std::size_t width = static_cast<std::size_t>(directive.width);
    const std::size_t pad = width > content ? width - content : 0;
    const bool zeroPad = directive.align == Align::kZero && field.zeroFill;
    if (directive.align != Align::kLeft && !zeroPad)
        WriteRepeated(' ', pad);
    Write(field.prefix, field.prefixLength);
    if (zeroPad)
        WriteRepeated('0', pad);
    WriteRepeated('0', field.leadingZeros);
    Write(field.body, field.bodyLength);
    WriteRepeated('0', field.trailingZeros);
    Write(field.suffix, field.suffixLength);
    if (directive.align == Align::kLeft)
        WriteRepeated(' ', pad);
}

template <typename Char>
const Char* PrintEngine<Char>::ParseDirective(const Char* p, Directive& directive, bool& valid)
{
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    for (;; ++p) {
        if (*p == '-')
            left = true;
        else if (*p == '0')
            zero = true;
        else if (*p == '+')
            plus = true;
        else if (*p == ' ')
            space = true;
        else if (*p == '#')
            directive.alternate = true;
        else if (*p == '\'')
            directive.grouping = true;
        else
            break;
    }

    // Width: digits or "*"; a negative "*" means left alignment.
    long long width = 0;
    if (*p == '*') {
        const int argument = va_arg(m_args.Get(), int);
        if (argument < 0)
            left = true;
        width = argument < 0 ? -static_cast<long long>(argument) : argument;
        ++p;
    } else {
        while (*p >= '0' && *p <= '9') {
            if (width <= kMaxWidth)
                width = width * 10 + (*p - '0');
            ++p;
        }
    }

    // Precision: "." alone is 0, and so is a negative "*".
    long long precision = -1;
    if (*p == '.') {
        ++p;
        precision = 0;
        if (*p == '*') {
            const int argument = va_arg(m_args.Get(), int);
            precision = argument < 0 ? 0 : argument;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                if (precision <= kMaxWidth)
                    precision = precision * 10 + (*p - '0');
                ++p;
            }
        }
    }

    p = ParseFormatPrefix(p, directive.prefix, valid);
    if (!valid)
        return p;
    if (*p == 0) {
        valid = false;
        return p;
    }
    directive.conversion = static_cast<unsigned>(*p++);

    directive.align = left ? Align::kLeft : zero ? Align::kZero : Align::kRight;
    directive.sign = plus ? SignMode::kPlus : space ? SignMode::kSpace : SignMode::kMinus;
    const bool textConversion = directive.conversion == 's' || directive.conversion == 'S';
    if (width > kMaxWidth || (precision > kMaxWidth && !textConversion)) {
        valid = false;
        return p;
    }
    directive.width = static_cast<int>(width);
    directive.precision = precision > INT_MAX ? INT_MAX : static_cast<int>(precision);
    return p;
}

template <typename Char>
bool PrintEngine<Char>::Convert(const Directive& directive)
{
    switch (directive.conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'b':
    case 'p': return ConvertInteger(directive);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return ConvertFloating(directive);
    case 'c':
    case 'C': return ConvertCharacter(directive);
    case 's':
    case 'S': return ConvertString(directive);
    case 'n': StoreCount(directive); return true;
    case '%': {
        const Char percent = '%';
        Write(&percent, 1);
        return true;
    }
    default: return false;
    }
}

template <typename Char>
bool PrintEngine<Char>::ConvertInteger(const Directive& directive)
{
    if (directive.conversion == 'p')
        return FormatInteger(directive, reinterpret_cast<std::uintptr_t>(va_arg(m_args.Get(), void*)), false);

    const bool isSigned = directive.conversion == 'd' || directive.conversion == 'i';
    std::int64_t value = 0;
    switch (IntegerBits(directive.prefix)) {
    case 8:
        value = isSigned ? static_cast<signed char>(va_arg(m_args.Get(), int))
                         : static_cast<unsigned char>(va_arg(m_args.Get(), int));
        break;
    case 16:
        value = isSigned ? static_cast<short>(va_arg(m_args.Get(), int))
                         : static_cast<unsigned short>(va_arg(m_args.Get(), int));
        break;
    case 64: value = va_arg(m_args.Get(), long long); break;
    case 128:
        // The 16 bytes are taken so that later arguments stay in place; there is no 128-bit output.
        (void)va_arg(m_args.Get(), unsigned __int128);
        return false;
    default:
        value = isSigned ? va_arg(m_args.Get(), int) : static_cast<std::int64_t>(va_arg(m_args.Get(), unsigned));
        break;
    }
    const bool negative = isSigned && value < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    return FormatInteger(directive, magnitude, negative);
}

template <typename Char>
bool PrintEngine<Char>::FormatInteger(const Directive& directive, std::uint64_t magnitude,
                                      bool negative)
{
    const unsigned conversion = directive.conversion;
    const bool decimal = conversion == 'd' || conversion == 'i' || conversion == 'u';
    Field<Char> field;
    if (conversion == 'd' || conversion == 'i') {
        if (negative)
            field.AddPrefix('-');
        else if (directive.sign == SignMode::kPlus)
            field.AddPrefix('+');
        else if (directive.sign == SignMode::kSpace)
            field.AddPrefix(' ');
    }
    if (directive.alternate && (conversion == 'x' || conversion == 'X' || conversion == 'b' ||
                                conversion == 'p')) {
        field.AddPrefix('0');
        field.AddPrefix(conversion == 'p' ? 'x' : static_cast<char>(conversion));
    }

    // Digits from the right end of the work buffer, with precision zeros and group separators.
    char digits[65];
    std::size_t count = 0;
    if (!(magnitude == 0 && directive.precision == 0)) {
        if (decimal) {
            UInt64ToDecimal(magnitude, digits);
            count = std::strlen(digits);
        } else {
            const unsigned shift = conversion == 'o' ? 3 : conversion == 'b' ? 1 : 4;
            const char* table = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char reversed[65];
            do {
                reversed[count++] = table[magnitude & ((1u << shift) - 1)];
                magnitude >>= shift;
            } while (magnitude != 0);
            for (std::size_t i = 0; i < count; ++i)
                digits[i] = reversed[count - 1 - i];
        }
    }
    std::size_t total = count;
    if (directive.precision > 0 && static_cast<std::size_t>(directive.precision) > total)
        total = static_cast<std::size_t>(directive.precision);
    // "#" with %o makes the first digit a zero, unless the precision already did.
    if (conversion == 'o' && directive.alternate && total == count && (count == 0 || digits[0] != '0'))
        ++total;

    Char* end = m_work + kWorkUnits;
    Char* pos = end;
    for (std::size_t i = 0; i < total; ++i) {
        if (directive.grouping && decimal && i > 0 && i % 3 == 0) {
            if (pos == m_work)
                return false;
            *--pos = ',';
        }
        if (pos == m_work)
            return false;
        *--pos = static_cast<Char>(i < count ? digits[count - 1 - i] : '0');
    }
    field.body = pos;
    field.bodyLength = static_cast<std::size_t>(end - pos);
    field.zeroFill = directive.precision < 0;
    WriteField(directive, field);
    return true;
}

template <typename Char>
bool PrintEngine<Char>::ConvertFloating(const Directive& directive)
{
    const double value = va_arg(m_args.Get(), double);
    const unsigned conversion = directive.conversion;
    const bool upper = conversion == 'E' || conversion == 'F' || conversion == 'G' || conversion == 'A';
    Field<Char> field;
    if (std::signbit(value))
        field.AddPrefix('-');

    if (!std::isfinite(value)) {
        static const Char kNames[4][4] = {{'i', 'n', 'f', 0}, {'I', 'N', 'F', 0},
                                          {'n', 'a', 'n', 0}, {'N', 'A', 'N', 0}};
        field.body = kNames[(std::isnan(value) ? 2 : 0) + (upper ? 1 : 0)];
        field.bodyLength = 3;
        field.zeroFill = false;
        WriteField(directive, field);
        return true;
    }
    if (field.prefixLength == 0 && directive.sign == SignMode::kPlus)
        field.AddPrefix('+');
    else if (field.prefixLength == 0 && directive.sign == SignMode::kSpace)
        field.AddPrefix(' ');

    const int precision = directive.precision < 0 ? 6 : directive.precision;
    bool ok = false;
    if (conversion == 'f' || conversion == 'F') {
        ok = FixedForm(value, precision, false, directive, field);
    } else if (conversion == 'e' || conversion == 'E') {
        ok = ExponentForm(value, precision + 1, false, directive.alternate, upper ? 'E' : 'e', field);
    } else {
        // %g: the exponent form when the exponent is below -4 or not below the precision.
        const int digitCount = precision == 0 ? 1 : precision;
        int exponent = 0;
        if (!DecimalExponent(value, digitCount, exponent))
            return false;
        const char letter = (conversion == 'g') ? 'e' : 'E';
        if (exponent < -4 || exponent >= digitCount)
            ok = ExponentForm(value, digitCount, !directive.alternate, directive.alternate, letter, field);
        else
            ok = FixedForm(value, digitCount, !directive.alternate, directive, field);
    }
    if (!ok)
        return false;
    WriteField(directive, field);
    return true;
}

template <typename Char>
bool PrintEngine<Char>::FixedForm(double value, int precision, bool strip, const Directive& directive,
                                  Field<Char>& field)
{
    char digits[kWorkUnits];
    int point = 0;
    int sign = 0;
    if (!Fcvt(value, precision, &point, &sign, digits, sizeof digits))
        return false;
    const long length = static_cast<long>(std::strlen(digits));
    const auto digitAt = [&](long i) { return (i >= 0 && i < length) ? digits[i] : '0'; };

    BodyBuilder<Char> body{m_work, kWorkUnits};
    if (point <= 0) {
        body.Put('0');
    } else {
        for (long i = 0; i < point; ++i) {
            if (directive.grouping && i > 0 && (point - i) % 3 == 0)
                body.Put(',');
            body.Put(static_cast<unsigned char>(digitAt(i)));
        }
    }
    const std::size_t pointIndex = body.length;
    body.Put('.');
    // Positions past the digits the run-time library gave are zeros written outside the buffer.
    long explicitDigits = length - point;
    explicitDigits = explicitDigits < 0 ? 0 : explicitDigits > precision ? precision : explicitDigits;
    for (long i = 0; i < explicitDigits; ++i)
        body.Put(static_cast<unsigned char>(digitAt(point + i)));
    field.trailingZeros = static_cast<std::size_t>(precision - explicitDigits);
    if (body.overflow)
        return false;
    if (strip)
        StripFraction(body, pointIndex, field);
    else if (precision == 0 && !directive.alternate)
        body.length = pointIndex;
    field.body = m_work;
    field.bodyLength = body.length;
    return true;
}

template <typename Char>
bool PrintEngine<Char>::ExponentForm(double value, int digitCount, bool strip, bool alternate,
                                     char letter, Field<Char>& field)
{
    char digits[kWorkUnits];
    int point = 0;
    int sign = 0;
    if (!Ecvt(value, digitCount, &point, &sign, digits, sizeof digits))
        return false;
    const long length = static_cast<long>(std::strlen(digits));
    const int exponent = value == 0 ? 0 : point - 1;

    BodyBuilder<Char> body{m_work, kWorkUnits};
    body.Put(static_cast<unsigned char>(length > 0 ? digits[0] : '0'));
    const std::size_t pointIndex = body.length;
    body.Put('.');
    const long fraction = digitCount - 1;
    long explicitDigits = length - 1;
    explicitDigits = explicitDigits < 0 ? 0 : explicitDigits > fraction ? fraction : explicitDigits;
    for (long i = 0; i < explicitDigits; ++i)
        body.Put(static_cast<unsigned char>(digits[1 + i]));
    field.trailingZeros = static_cast<std::size_t>(fraction - explicitDigits);
    if (body.overflow)
        return false;
    if (strip)
        StripFraction(body, pointIndex, field);
    else if (fraction == 0 && !alternate)
        body.length = pointIndex;
    field.body = m_work;
    field.bodyLength = body.length;

    // The exponent has a sign and at least two digits.
    field.AddSuffix(letter);
    field.AddSuffix(exponent < 0 ? '-' : '+');
    char text[24];
    UInt64ToDecimal(static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent), text);
    if (text[1] == 0)
        field.AddSuffix('0');
    for (const char* t = text; *t; ++t)
        field.AddSuffix(*t);
    return true;
}

template <typename Char>
bool PrintEngine<Char>::ConvertCharacter(const Directive& directive)
{
    const unsigned value = static_cast<unsigned>(va_arg(m_args.Get(), int));
    const bool narrow = sizeof(Char) == 1 ||
                        TextWidthOf<Char>(directive.prefix, directive.conversion) == TextWidth::kNarrow;
    const Char unit = static_cast<Char>(narrow ? value & 0xFF : value & 0xFFFF);
    Field<Char> field;
    field.body = &unit;
    field.bodyLength = 1;
    WriteField(directive, field);
    return true;
}

// Converts a string of another width into the work buffer. A source of kWorkUnits units or more,
// or a failed conversion, leaves the directive to be printed as written.
template <typename Char>
template <typename From, typename Converter>
bool PrintEngine<Char>::ConvertText(const void* argument, std::size_t limit, Converter convert,
                                    Field<Char>& field)
{
    const From* text = argument ? static_cast<const From*>(argument) : NullText<From>();
    const std::size_t count = BoundedLength(text, limit < kWorkUnits ? limit : kWorkUnits);
    if (count >= kWorkUnits)
        return false;
    const std::ptrdiff_t needed = convert(m_work, text, kWorkUnits, count);
    if (needed < 0)
        return false;
    // A result too long for the buffer keeps the whole sequences that were stored.
    field.body = m_work;
    field.bodyLength = static_cast<std::size_t>(needed) < kWorkUnits ? static_cast<std::size_t>(needed)
                                                                      : Strlen(m_work);
    return true;
}

template <typename Char>
bool PrintEngine<Char>::ConvertString(const Directive& directive)
{
    const void* argument = va_arg(m_args.Get(), const void*);
    const std::size_t limit = directive.precision < 0 ? kLengthNull
                                                      : static_cast<std::size_t>(directive.precision);
    Field<Char> field;
    const TextWidth width = TextWidthOf<Char>(directive.prefix, directive.conversion);
    const bool sameWidth = sizeof(Char) == 1 ? width == TextWidth::kNarrow : width == TextWidth::kWide;
    if (sameWidth) {
        const Char* text = argument ? static_cast<const Char*>(argument) : NullText<Char>();
        field.body = text;
        field.bodyLength = limit == kLengthNull ? Strlen(text) : BoundedLength(text, limit);
    } else if constexpr (sizeof(Char) == 1) {
        const bool ok = width == TextWidth::kWide
            ? ConvertText<char16_t>(argument, limit, &Utf16ToUtf8, field)
            : ConvertText<char32_t>(argument, limit, &Utf32ToUtf8, field);
        if (!ok)
            return false;
    } else {
        const bool ok = width == TextWidth::kNarrow
            ? ConvertText<char>(argument, limit, &Utf8ToUtf16, field)
            : ConvertText<char32_t>(argument, limit, &Utf32ToUtf16, field);
        if (!ok)
            return false;
    }
    WriteField(directive, field);
    return true;
}

template <typename Char>
void PrintEngine<Char>::StoreCount(const Directive& directive)
{
    void* target = va_arg(m_args.Get(), void*);
    if (!target)
        return;
    switch (IntegerBits(directive.prefix)) {
    case 8: *static_cast<signed char*>(target) = static_cast<signed char>(m_total); break;
    case 16: *static_cast<short*>(target) = static_cast<short>(m_total); break;
    case 64: *static_cast<std::int64_t*>(target) = m_total; break;
    default: *static_cast<int*>(target) = static_cast<int>(m_total); break;
    }
}

// The bounded buffer behind Snprintf, Vsnprintf and Sprintf. One unit is kept for the terminator,
// which always follows the last unit copied.
template <typename Char>
struct BoundedOutput {
    Char* buffer;     // null when nothing may be written
    std::size_t room; // units before the terminator's place
    std::size_t used = 0;
    bool full = false;
};

// The longest run of whole UTF-8 sequences of `data` within `room` bytes; a four-byte lead ends it.
std::size_t WholeSequences(const char* data, std::size_t count, std::size_t room)
{
    std::size_t taken = 0;
    while (taken < count) {
        const unsigned char lead = static_cast<unsigned char>(data[taken]);
        if (lead >= 0xF0)
            break;
        const int length = Utf8LeadLength(lead);
        const std::size_t step = length == 0 ? 1 : static_cast<std::size_t>(length);
        if (taken + step > room)
            break;
        taken += step;
    }
    return taken;
}

template <typename Char>
std::intptr_t WriteBounded(const Char* data, std::size_t count, void* context, WritePhase phase)
{
    auto* out = static_cast<BoundedOutput<Char>*>(context);
    if (!out->buffer)
        return static_cast<std::intptr_t>(count);
    if (phase == kWritePhaseEnd) {
        out->buffer[out->used] = 0;
        return 0;
    }
    if (phase != kWritePhaseData || out->full)
        return static_cast<std::intptr_t>(count);
    const std::size_t left = out->room - out->used;
    std::size_t take = count;
    if (count > left) {
        // 8-bit text is never cut inside a sequence, not even by the terminator.
        if constexpr (sizeof(Char) == 1)
            take = WholeSequences(data, count, left);
        else
            take = left;
        out->full = true;
    }
    std::memcpy(out->buffer + out->used, data, take * sizeof(Char));
    out->used += take;
    return static_cast<std::intptr_t>(count);
}

template <typename Char>
int PrintBounded(Char* buffer, std::size_t n, const Char* format, va_list args)
{
    BoundedOutput<Char> out{(buffer && n > 0) ? buffer : nullptr, n > 0 ? n - 1 : 0};
    return PrintEngine<Char>(&WriteBounded<Char>, &out, args).Run(format);
}

} // namespace

int FormatWithWriter(WriteFunction<char> writer, void* context, const char* format, va_list args)
{
    return PrintEngine<char>(writer, context, args).Run(format);
}

int FormatWithWriter(WriteFunction<char16_t> writer, void* context, const char16_t* format,
                     va_list args)
{
    return PrintEngine<char16_t>(writer, context, args).Run(format);
}

int Vsnprintf(char* buffer, std::size_t n, const char* format, va_list args)
{
    return PrintBounded(buffer, n, format, args);
}

int Vsnprintf(char16_t* buffer, std::size_t n, const char16_t* format, va_list args)
{
    return PrintBounded(buffer, n, format, args);
}

int Snprintf(char* buffer, std::size_t n, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = PrintBounded(buffer, n, format, args);
    va_end(args);
    return result;
}

int Snprintf(char16_t* buffer, std::size_t n, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = PrintBounded(buffer, n, format, args);
    va_end(args);
    return result;
}

int Sprintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = PrintBounded(buffer, 0x7FFFFFFF, format, args);
    va_end(args);
    return result;
}

int Sprintf(char16_t* buffer, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = PrintBounded(buffer, static_cast<std::size_t>(-1), format, args);
    va_end(args);
    return result;
}

} // namespace StdC
} // namespace Yarro
