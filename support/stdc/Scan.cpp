#include "support/stdc/Scan.h"

#include "support/stdc/CharClass.h"
#include "support/stdc/FormatPrefix.h"
#include "support/stdc/Number.h"
#include "support/stdc/TextEncoding.h"
#include "support/stdc/Utf8Lead.h"
#include "support/stdc/VaListCopy.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Yarro {
namespace StdC {

namespace {

// A read cut short by the field width; never handed to the reader as a push-back.
constexpr int kWidthEnd = -2;
constexpr int kEndOfInput = -1;
constexpr int kMaxSignificantDigits = 24;
constexpr int kMaxNanLetters = 31;

enum class Outcome { kDone, kStop, kBadSequence };

struct ScanDirective {
    bool suppress = false;
    long width = 0; // 0: none
    FormatPrefix prefix = FormatPrefix::kNone;
    unsigned conversion = 0;
};

// 256 bits of membership; wider units belong only when unit 0 does (negated sets and %s).
struct ScanSet {
    std::uint32_t bits[8] = {};

    void Add(unsigned unit)
    {
        if (unit < 256)
            bits[unit >> 5] |= 1u << (unit & 31);
    }
    bool Contains(int unit) const
    {
        const unsigned u = static_cast<unsigned>(unit);
        if (u >= 256)
            return (bits[0] & 1u) != 0;
        return (bits[u >> 5] >> (u & 31)) & 1u;
    }
    void Negate()
    {
        for (std::uint32_t& b : bits)
            b = ~b;
    }
};

// %s stops at tab, line feed, vertical tab, form feed, carriage return and space only.
ScanSet StringSet()
{
    ScanSet set;
    set.Negate();
    for (unsigned unit : {9u, 10u, 11u, 12u, 13u, 32u})
        set.bits[unit >> 5] &= ~(1u << (unit & 31));
    return set;
}

int DigitValue(int unit)
{
    if (unit >= '0' && unit <= '9')
        return unit - '0';
    if (unit >= 'a' && unit <= 'z')
        return unit - 'a' + 10;
    if (unit >= 'A' && unit <= 'Z')
        return unit - 'A' + 10;
    return 99;
}

int FoldLetter(int unit)
{
    return unit < 0 ? unit : static_cast<int>(FoldAscii(static_cast<std::uint32_t>(unit)));
}

// Powers of ten that are exact doubles, for the short decimal numbers most input holds.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};

// The value of `count` significant digits times 10^scale, with the range state of a decimal exponent
// outside -307 to 308.
double DecimalValue(const char* digits, int count, long scale)
{
    if (count == 0)
        return 0.0;
    const long leadExponent = scale + count - 1;
    if (leadExponent > 308) {
        errno = ERANGE;
        return std::numeric_limits<double>::infinity();
    }
    if (leadExponent < -307) {
        errno = ERANGE;
        return 0.0;
    }
    // Up to 15 digits are exact in a double, and so are the table's powers: one multiplication or
    // division then rounds correctly. (Multiplying by an inexact 1e-3 would not.)
    if (count <= 15 && scale >= -6 && scale <= 11) {
        double value = 0;
        for (int i = 0; i < count; ++i)
            value = value * 10 + (digits[i] - '0');
        return scale < 0 ? value / kPowersOfTen[-scale] : value * kPowersOfTen[scale];
    }
    // The rebuilt text has no decimal point, so the C library's locale cannot change it.
    char text[kMaxSignificantDigits + 24];
    std::memcpy(text, digits, static_cast<std::size_t>(count));
    char* exponent = text + count;
    *exponent++ = 'e';
    if (scale < 0)
        *exponent++ = '-';
    UInt64ToDecimal(static_cast<std::uint64_t>(scale < 0 ? -scale : scale), exponent);
    return std::strtod(text, nullptr);
}

template <typename Char>
class ScanEngine {
public:
    ScanEngine(ReadFunction<Char> reader, void* context, va_list args)
        : m_reader(reader), m_context(context), m_args(args)
    {
    }

    int Run(const Char* format);

private:
    int Read();
    void Unread(int unit);
    int ReadLimited(long& left);
    void Unlimited(int unit);
    int SkipSpace();

    const Char* ParseDirective(const Char* p, ScanDirective& directive, bool& valid);
    const Char* ParseSet(const Char* p, ScanSet& set, bool& valid);
    Outcome Convert(const ScanDirective& directive, const Char*& format);
    int StartNumber(const ScanDirective& directive, long& left, bool& negative);
    Outcome ConvertInteger(const ScanDirective& directive, int base);
    Outcome ConvertFloating(const ScanDirective& directive);
    bool ReadWord(const char* rest, long& left);
    Outcome ConvertCharacters(const ScanDirective& directive);
    Outcome ConvertText(const ScanDirective& directive, const ScanSet& set);
    template <typename Dest>
    Outcome ConvertTextTo(const ScanDirective& directive, const ScanSet& set, Dest* dest);
    template <typename Dest>
    Outcome ReadUnitInto(int unit, long& left, Dest*& dest, std::size_t& stored);
    void StoreInteger(const ScanDirective& directive, std::uint64_t value);

    ReadFunction<Char> m_reader;
    void* m_context;
    VaListCopy m_args;
    std::int64_t m_consumed = 0;
    int m_assigned = 0;
    bool m_converted = false;
};

template <typename Char>
int ScanEngine<Char>::Run(const Char* format)
{
    // 1. Begin.
    m_reader(kReadActionBegin, 0, m_context);
    bool bad = false;
    const Char* p = format;
    while (*p) {
        const int unit = static_cast<int>(static_cast<std::make_unsigned_t<Char>>(*p));
        // 2. Whitespace skips whitespace; any other literal must match.
        if (IsSpace(static_cast<std::uint32_t>(unit))) {
            while (IsSpace(static_cast<std::make_unsigned_t<Char>>(*p)))
                ++p;
            Unread(SkipSpace());
            continue;
        }
        if (unit != '%' || p[1] == '%') {
            if (unit == '%') {
                Unread(SkipSpace());
                ++p;
            }
            const int c = Read();
            if (c != unit) {
                Unread(c);
                break;
            }
            ++p;
            continue;
        }
        ScanDirective directive;
        bool valid = true;
        p = ParseDirective(p + 1, directive, valid);
        if (!valid)
            break;
        // 3. An input error or the end of input ends the scan before any directive but %n.
        if (directive.conversion != 'n' && (m_reader(kReadActionGetError, 0, m_context) != 0 ||
                                            m_reader(kReadActionGetAtEnd, 0, m_context) != 0))
            break;
        const Outcome outcome = Convert(directive, p);
        if (outcome == Outcome::kBadSequence)
            bad = true;
        if (outcome != Outcome::kDone)
            break;
    }
    // 10. End; -1 only for bad UTF-8, or when nothing was converted and the input failed.
    const bool failed = !m_converted && m_reader(kReadActionGetError, 0, m_context) != 0;
    m_reader(kReadActionEnd, 0, m_context);
    return (bad || failed) ? -1 : m_assigned;
}

template <typename Char>
int ScanEngine<Char>::Read()
{
    const int unit = m_reader(kReadActionRead, 0, m_context);
    if (unit >= 0)
        ++m_consumed;
    return unit;
}

template <typename Char>
void ScanEngine<Char>::Unread(int unit)
{
    if (unit == kWidthEnd)
        return;
    m_reader(kReadActionUnread, unit, m_context);
    if (unit >= 0)
        --m_consumed;
}

// The next unit of a field of `left` units (negative: no limit).
template <typename Char>
int ScanEngine<Char>::ReadLimited(long& left)
{
    if (left == 0)
        return kWidthEnd;
    if (left > 0)
        --left;
    return Read();
}

template <typename Char>
int ScanEngine<Char>::SkipSpace()
{
    int c = Read();
    while (c >= 0 && IsSpace(static_cast<std::uint32_t>(c)))
        c = Read();
    return c;
}

template <typename Char>
const Char* ScanEngine<Char>::ParseDirective(const Char* p, ScanDirective& directive, bool& valid)
{
    if (*p == '*') {
        directive.suppress = true;
        ++p;
    }
    while (*p >= '0' && *p <= '9') {
        if (directive.width < INT_MAX)
            directive.width = directive.width * 10 + (*p - '0');
        ++p;
    }
    p = ParseFormatPrefix(p, directive.prefix, valid);
    // The scanner takes no "q" and has no 128-bit destination.
    if (directive.prefix == FormatPrefix::kQ || directive.prefix == FormatPrefix::kI128)
        valid = false;
    if (!valid || *p == 0) {
        valid = false;
        return p;
    }
    directive.conversion = static_cast<unsigned>(*p++);
    return p;
}

// The scan set after "%[": "^" negates, a "]" first is a member, "a-z" is a range unless "-" is
// first or last.
template <typename Char>
const Char* ScanEngine<Char>::ParseSet(const Char* p, ScanSet& set, bool& valid)
{
    const bool negate = *p == '^';
    if (negate)
        ++p;
    const Char* first = p;
    for (; *p && (*p != ']' || p == first); ++p) {
        const unsigned unit = static_cast<std::make_unsigned_t<Char>>(*p);
        if (p[1] == '-' && p[2] && p[2] != ']') {
            const unsigned last = static_cast<std::make_unsigned_t<Char>>(p[2]);
            for (unsigned u = unit; u <= last && u < 256; ++u)
                set.Add(u);
            if (unit > last) {
                set.Add(unit);
                set.Add('-');
                set.Add(last);
            }
            p += 2;
            continue;
        }
        set.Add(unit);
    }
    if (*p != ']') {
        valid = false;
        return p;
    }
    if (negate)
        set.Negate();
    return p + 1;
}

template <typename Char>
Outcome ScanEngine<Char>::Convert(const ScanDirective& directive, const Char*& format)
{
    switch (directive.conversion) {
    case 'd':
    case 'u': return ConvertInteger(directive, 10);
    case 'i': return ConvertInteger(directive, 0);
    case 'x':
    case 'X':
    case 'p': return ConvertInteger(directive, 16);
    case 'o': return ConvertInteger(directive, 8);
    case 'b': return ConvertInteger(directive, 2);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return ConvertFloating(directive);
    case 'c':
    case 'C': return ConvertCharacters(directive);
    case 's':
    case 'S': {
        static const ScanSet kStringSet = StringSet();
        Unread(SkipSpace());
        return ConvertText(directive, kStringSet);
    }
    case '[': {
        ScanSet set;
        bool valid = true;
        format = ParseSet(format, set, valid);
        return valid ? ConvertText(directive, set) : Outcome::kStop;
    }
    case 'n':
        if (!directive.suppress)
            StoreInteger(directive, static_cast<std::uint64_t>(m_consumed));
        return Outcome::kDone;
    default: return Outcome::kStop;
    }
}

// Stores into the destination the prefix names; %p into a pointer.
template <typename Char>
void ScanEngine<Char>::StoreInteger(const ScanDirective& directive, std::uint64_t value)
{
    void* target = va_arg(m_args.Get(), void*);
    if (directive.conversion == 'p') {
        *static_cast<void**>(target) = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
        return;
    }
    switch (IntegerBits(directive.prefix)) {
    case 8: *static_cast<signed char*>(target) = static_cast<signed char>(value); break;
    case 16: *static_cast<short*>(target) = static_cast<short>(value); break;
    case 64: *static_cast<std::int64_t*>(target) = static_cast<std::int64_t>(value); break;
    default: *static_cast<int*>(target) = static_cast<int>(value); break;
    }
}

// The start of a number: whitespace, then a sign. Returns the unit after them; `left` is what the
// width leaves (negative: no width).
template <typename Char>
int ScanEngine<Char>::StartNumber(const ScanDirective& directive, long& left, bool& negative)
{
    left = directive.width > 0 ? directive.width : -1;
    int c = SkipSpace();
    if (left > 0)
        --left;
    negative = c == '-';
    if (c == '+' || c == '-')
        c = ReadLimited(left);
    return c;
}

template <typename Char>
Outcome ScanEngine<Char>::ConvertInteger(const ScanDirective& directive, int base)
{
    // 4. Whitespace, a sign, the prefix and the digits; the width counts all but the whitespace.
    long left = 0;
    bool negative = false;
    int c = StartNumber(directive, left, negative);
    bool digits = false;
    if (c == '0' && (base == 0 || base == 16)) {
        digits = true;
        c = ReadLimited(left);
        if (c == 'x' || c == 'X') {
            base = 16;
            c = ReadLimited(left);
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    std::uint64_t value = 0;
    while (c >= 0 && DigitValue(c) < base) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(c));
        digits = true;
        c = ReadLimited(left);
    }
    Unread(c);
    if (!digits)
        return Outcome::kStop;
    m_converted = true;
    if (negative)
        value = 0 - value;
    if (!directive.suppress) {
        StoreInteger(directive, value);
        ++m_assigned;
    }
    return Outcome::kDone;
}

// Matches the lower-case letters of `rest` in either case; false on a mismatch.
template <typename Char>
bool ScanEngine<Char>::ReadWord(const char* rest, long& left)
{
    for (; *rest; ++rest) {
        const int c = ReadLimited(left);
        if (FoldLetter(c) != *rest) {
            Unread(c);
            return false;
        }
    }
    return true;
}

template <typename Char>
Outcome ScanEngine<Char>::ConvertFloating(const ScanDirective& directive)
{
    // 5. Sign; "inf", "infinity", "nan", "nan(...)"; or decimal digits with "." and an exponent.
    long left = 0;
    bool negative = false;
    int c = StartNumber(directive, left, negative);
    double value = 0;
    const int folded = FoldLetter(c);
    if (folded == 'i') {
        if (!ReadWord("nf", left))
            return Outcome::kStop;
        const int next = ReadLimited(left);
        if (FoldLetter(next) == 'i') {
            if (!ReadWord("nity", left))
                return Outcome::kStop;
        } else {
            Unread(next);
        }
        value = std::numeric_limits<double>::infinity();
    } else if (folded == 'n') {
        if (!ReadWord("an", left))
            return Outcome::kStop;
        int next = ReadLimited(left);
        if (next == '(') {
            int letters = 0;
            next = ReadLimited(left);
            while (next >= 0 && next < 128 && (DigitValue(next) < 36 || next == '_') &&
                   letters < kMaxNanLetters) {
                ++letters;
                next = ReadLimited(left);
            }
            if (next != ')') {
                Unread(next);
                return Outcome::kStop;
            }
        } else {
            Unread(next);
        }
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        char significant[kMaxSignificantDigits];
        int count = 0;
        long scale = 0;
        bool anyDigit = false;
        bool point = false;
        for (;; c = ReadLimited(left)) {
            if (c == '.' && !point) {
                point = true;
                continue;
            }
            if (c < '0' || c > '9')
                break;
            anyDigit = true;
            if (count == 0 && c == '0') {
                if (point)
                    --scale;
                continue;
            }
            if (count < kMaxSignificantDigits) {
                significant[count++] = static_cast<char>(c);
                if (point)
                    --scale;
            } else if (!point) {
                ++scale;
            }
        }
        if (!anyDigit) {
            Unread(c);
            return Outcome::kStop;
        }
        if (c == 'e' || c == 'E') {
            c = ReadLimited(left);
            bool negativeExponent = false;
            if (c == '+' || c == '-') {
                negativeExponent = c == '-';
                c = ReadLimited(left);
            }
            long exponent = 0;
            for (; c >= '0' && c <= '9'; c = ReadLimited(left))
                exponent = exponent < 100000 ? exponent * 10 + (c - '0') : exponent;
            scale += negativeExponent ? -exponent : exponent;
        }
        Unread(c);
        value = DecimalValue(significant, count, scale);
    }
    m_converted = true;
    if (negative)
        value = -value;
    if (!directive.suppress) {
        void* target = va_arg(m_args.Get(), void*);
        if (directive.prefix == FormatPrefix::kL || directive.prefix == FormatPrefix::kBigL)
            *static_cast<double*>(target) = value;
        else
            *static_cast<float*>(target) = static_cast<float>(value);
        ++m_assigned;
    }
    return Outcome::kDone;
}

// The width of the destination of %c, %s and %[.
template <typename Char>
TextWidth DestinationWidth(const ScanDirective& directive)
{
    const bool capital = directive.conversion == 'C' || directive.conversion == 'S';
    const TextWidth engine = sizeof(Char) == 1 ? TextWidth::kNarrow : TextWidth::kWide;
    const TextWidth other = sizeof(Char) == 1 ? TextWidth::kWide : TextWidth::kNarrow;
    return PrefixTextWidth(directive.prefix, capital ? other : engine);
}

template <typename Char>
Outcome ScanEngine<Char>::ConvertCharacters(const ScanDirective& directive)
{
    // 6. width units (default 1), each truncated to the destination's width, no terminator.
    const long count = directive.width > 0 ? directive.width : 1;
    void* target = directive.suppress ? nullptr : va_arg(m_args.Get(), void*);
    const TextWidth width = DestinationWidth<Char>(directive);
    for (long i = 0; i < count; ++i) {
        const int c = Read();
        if (c < 0) {
            Unread(c);
            return Outcome::kStop;
        }
        if (!target)
            continue;
        if (width == TextWidth::kNarrow)
            static_cast<char*>(target)[i] = static_cast<char>(c);
        else if (width == TextWidth::kWide)
            static_cast<char16_t*>(target)[i] = static_cast<char16_t>(c);
        else
            static_cast<char32_t*>(target)[i] = static_cast<char32_t>(c);
    }
    m_converted = true;
    if (target)
        ++m_assigned;
    return Outcome::kDone;
}

template <typename Char>
Outcome ScanEngine<Char>::ConvertText(const ScanDirective& directive, const ScanSet& set)
{
    void* target = directive.suppress ? nullptr : va_arg(m_args.Get(), void*);
    switch (DestinationWidth<Char>(directive)) {
    case TextWidth::kNarrow: return ConvertTextTo(directive, set, static_cast<char*>(target));
    case TextWidth::kWide: return ConvertTextTo(directive, set, static_cast<char16_t*>(target));
    default: return ConvertTextTo(directive, set, static_cast<char32_t*>(target));
    }
}

// 6. and 7. Units of the set, up to the width, converted to the destination's width and
// terminated; at least one unit must match.
template <typename Char>
template <typename Dest>
Outcome ScanEngine<Char>::ConvertTextTo(const ScanDirective& directive, const ScanSet& set, Dest* dest)
{
    long left = directive.width > 0 ? directive.width : -1;
    std::size_t stored = 0;
    for (;;) {
        const int c = ReadLimited(left);
        if (c < 0 || !set.Contains(c)) {
            Unread(c);
            break;
        }
        const Outcome outcome = ReadUnitInto(c, left, dest, stored);
        if (outcome == Outcome::kBadSequence)
            return outcome;
        if (outcome == Outcome::kStop) // a sequence cut by the width stays unread
            break;
    }
    if (stored == 0)
        return Outcome::kStop;
    m_converted = true;
    if (dest) {
        dest[0] = 0;
        ++m_assigned;
    }
    return Outcome::kDone;
}

// Takes one input unit (and the rest of its character when the widths differ) into `dest`,
// advancing it. kStop leaves `unit` unread for the caller to push back.
template <typename Char>
template <typename Dest>
Outcome ScanEngine<Char>::ReadUnitInto(int unit, long& left, Dest*& dest, std::size_t& stored)
{
    Dest units[8]; // a four-byte sequence and its terminator at most
    std::ptrdiff_t count = 1;
    if (sizeof(Dest) == sizeof(Char)) {
        units[0] = static_cast<Dest>(unit);
    } else if (sizeof(Char) == 1) {
        // UTF-8 input into wider units: the whole sequence, or nothing when the width cuts it.
        const int length = Utf8LeadLength(static_cast<std::uint32_t>(unit));
        if (length == 0)
            return Outcome::kBadSequence;
        if (left >= 0 && left < length - 1) {
            Unread(unit);
            return Outcome::kStop;
        }
        char sequence[4] = {static_cast<char>(unit)};
        for (int i = 1; i < length; ++i) {
            const int next = ReadLimited(left);
            if (next < 0x80 || next > 0xBF)
                return Outcome::kBadSequence;
            sequence[i] = static_cast<char>(next);
        }
        if constexpr (sizeof(Dest) == 2)
            count = Utf8ToUtf16(reinterpret_cast<char16_t*>(units), sequence, 8, static_cast<std::size_t>(length));
        else
            count = Utf8ToUtf32(reinterpret_cast<char32_t*>(units), sequence, 8, static_cast<std::size_t>(length));
        // An over-long form or a value above U+10FFFF decodes to nothing: not a character either.
        if (count <= 0)
            return Outcome::kBadSequence;
    } else {
        // 16-bit input into UTF-8 or 32-bit units: a surrogate pair travels as one character.
        char16_t pair[2] = {static_cast<char16_t>(unit), 0};
        std::size_t pairLength = 1;
        if (unit >= 0xD800 && unit < 0xDC00) {
            const int next = ReadLimited(left);
            if (next >= 0xDC00 && next < 0xE000) {
                pair[1] = static_cast<char16_t>(next);
                pairLength = 2;
            } else {
                Unread(next);
                if (next != kWidthEnd && left >= 0)
                    ++left;
            }
        }
        if constexpr (sizeof(Dest) == 1)
            count = Utf16ToUtf8(reinterpret_cast<char*>(units), pair, 8, pairLength);
        else
            count = Utf16ToUtf32(reinterpret_cast<char32_t*>(units), pair, 8, pairLength);
        if (count < 0)
            return Outcome::kBadSequence;
    }
    if (dest) {
        for (std::ptrdiff_t i = 0; i < count; ++i)
            *dest++ = units[i];
    }
    ++stored;
    return Outcome::kDone;
}

// The input of Sscanf and Vsscanf: a terminated string that never fails.
template <typename Char>
struct StringInput {
    const Char* next;
    bool atEnd = false;
};

template <typename Char>
int ReadString(ReadAction action, int value, void* context)
{
    auto* input = static_cast<StringInput<Char>*>(context);
    switch (action) {
    case kReadActionRead:
        if (*input->next == 0) {
            input->atEnd = true;
            return kEndOfInput;
        }
        return static_cast<std::make_unsigned_t<Char>>(*input->next++);
    case kReadActionUnread:
        if (value == kEndOfInput)
            input->atEnd = false;
        else
            --input->next;
        return 0;
    case kReadActionGetAtEnd: return input->atEnd ? 1 : 0;
    default: return 0;
    }
}

template <typename Char>
int ScanString(const Char* text, const Char* format, va_list args)
{
    StringInput<Char> input{text};
    return ScanEngine<Char>(&ReadString<Char>, &input, args).Run(format);
}

} // namespace

int ScanWithReader(ReadFunction<char> reader, void* context, const char* format, va_list args)
{
    return ScanEngine<char>(reader, context, args).Run(format);
}

int ScanWithReader(ReadFunction<char16_t> reader, void* context, const char16_t* format,
                   va_list args)
{
    return ScanEngine<char16_t>(reader, context, args).Run(format);
}

int Sscanf(const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = ScanString(text, format, args);
    va_end(args);
    return result;
}

int Vsscanf(const char* text, const char* format, va_list args)
{
    return ScanString(text, format, args);
}

int Vsscanf(const char16_t* text, const char16_t* format, va_list args)
{
    return ScanString(text, format, args);
}

} // namespace StdC
} // namespace Yarro
