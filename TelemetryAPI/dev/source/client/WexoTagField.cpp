#include "TelemetryAPI/dev/source/client/WexoTagField.h"

#include "netlib/Base64.h"
#include "netlib/WexoLibTime.h"
#include "oslayer/HexDigit.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<char> g_divider{'\n'};
std::atomic<bool> g_trailing{true};

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kFlagAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

bool isSeparator(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < ' ';
}

char foldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Counts always; stores only while there is room, so one emitter both measures and writes.
struct Sink {
    char* out = nullptr;
    std::int32_t capacity = 0;
    std::int32_t length = 0;
    char last = '\0';

    void put(char c)
    {
        if (out && length < capacity)
            out[length] = c;
        ++length;
        last = c;
    }
    void put(const char* text, std::int32_t count)
    {
        for (std::int32_t i = 0; i < count; ++i)
            put(text[i]);
    }
    void put(const char* text) { put(text, static_cast<std::int32_t>(std::strlen(text))); }
    void putEscaped(unsigned char c)
    {
        put('%');
        put(kHexDigits[c >> 4]);
        put(kHexDigits[c & 15]);
    }
};

bool validKey(const char* key)
{
    if (!*key)
        return false;
    for (const char* p = key; *p; ++p)
        if (isSeparator(*p) || *p == '=')
            return false;
    return true;
}

// Where a stored value ends: after its closing quote, or at a separator or the divider.
const char* valueEnd(const char* value)
{
    const char divider = g_divider.load();
    const char* p = value;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    }
    while (*p && !isSeparator(*p) && *p != divider)
        ++p;
    return p;
}

// The part of the text that removing `key` takes out: [start, end).
struct Removal {
    std::int32_t start = 0;
    std::int32_t end = 0;
    bool found = false;
};

Removal planRemoval(const char* text, const char* key)
{
    Removal r;
    const char* value = WexoTagFieldFind(text, key);
    if (!value)
        return r;
    const char divider = g_divider.load();
    const char* end = valueEnd(value);
    while (*end && (isSeparator(*end) || *end == divider))
        ++end;
    const char* start = value - std::strlen(key) - 1;
    if (!*end)
        while (start > text && (isSeparator(start[-1]) || start[-1] == divider))
            --start;
    r.start = static_cast<std::int32_t>(start - text);
    r.end = static_cast<std::int32_t>(end - text);
    r.found = true;
    return r;
}

std::int32_t applyRemoval(char* text, const Removal& r)
{
    const std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
    if (!r.found)
        return length;
    std::memmove(text + r.start, text + r.end, static_cast<std::size_t>(length - r.end + 1));
    return length - (r.end - r.start);
}

void emitRaw(Sink& s, const char* value)
{
    bool quoted = false;
    for (const char* p = value; *p; ++p) {
        if (isControl(*p) || (*p == ' ' && !quoted))
            break;
        if (*p == '"')
            quoted = !quoted;
        s.put(*p);
    }
}

bool escapedInString(unsigned char c)
{
    return c < 32 || c == '"' || c == '%' || c == '=' || c == 127;
}

void emitString(Sink& s, const char* value)
{
    const bool quote = std::strpbrk(value, " ,") != nullptr;
    if (quote)
        s.put('"');
    for (const char* p = value; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (escapedInString(c))
            s.putEscaped(c);
        else
            s.put(*p);
    }
    if (quote)
        s.put('"');
}

void emitUnsigned(Sink& s, std::uint64_t value, unsigned base)
{
    char digits[24];
    std::int32_t count = 0;
    do {
        digits[count++] = kHexDigits[value % base];
        value /= base;
    } while (value);
    while (count)
        s.put(digits[--count]);
}

void emitNumber(Sink& s, std::int64_t value)
{
    if (value < 0)
        s.put('-');
    emitUnsigned(s, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value), 10);
}

void emitNumber64(Sink& s, std::int64_t value)
{
    if (value >= -9999 && value <= 9999) {
        emitNumber(s, value);
        return;
    }
    if (value < 0)
        s.put('-');
    s.put('$');
    emitUnsigned(s, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value), 16);
}

void emitFraction(Sink& s, float value)
{
    double magnitude = std::isfinite(value) ? std::fabs(static_cast<double>(value)) : 0.0;
    if (value < 0 && std::isfinite(value))
        s.put('-');
    const double whole = std::floor(magnitude);
    if (whole < 1.8e19) {
        emitUnsigned(s, static_cast<std::uint64_t>(whole), 10);
    } else {
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.0f", whole);
        s.put(digits);
    }
    s.put('.');
    auto decimals = static_cast<std::uint32_t>((magnitude - whole) * 10000.0);
    if (decimals > 9999)
        decimals = 9999;
    char digits[4] = {static_cast<char>('0' + decimals / 1000), static_cast<char>('0' + decimals / 100 % 10),
                      static_cast<char>('0' + decimals / 10 % 10), static_cast<char>('0' + decimals % 10)};
    std::int32_t count = 4;
    while (count > 1 && digits[count - 1] == '0')
        --count;
    s.put(digits, count);
}

void emitAddress(Sink& s, std::uint32_t address)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        emitUnsigned(s, (address >> shift) & 0xFF, 10);
        if (shift)
            s.put('.');
    }
}

void emitDate(Sink& s, std::uint32_t seconds)
{
    const std::uint64_t when = seconds ? seconds : static_cast<std::uint64_t>(WexoLibTimeInSecs());
    WexoLibTimeFields f{};
    WexoLibSecsToTime(&f, when);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d-%d:%02d:%02d", f.year + 1900, f.month + 1, f.day, f.hour, f.minute,
                  f.second);
    s.put(text);
}

void emitToken(Sink& s, std::int32_t code)
{
    const auto bits = static_cast<std::uint32_t>(code);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(bits >> shift);
        if (c <= 32 || c == '"' || c == '%' || c == '=' || c >= 127)
            s.putEscaped(c);
        else
            s.put(static_cast<char>(c));
    }
}

void emitFlags(Sink& s, std::uint32_t flags)
{
    for (int bit = 0; bit < 32; ++bit)
        if (flags & (1u << bit))
            s.put(kFlagAlphabet[bit]);
}

void emitBinary7(Sink& s, const void* bytes, std::int32_t count)
{
    s.put('^');
    if (count <= 0 || !bytes)
        return;
    const std::int32_t packed = (count * 8 + 6) / 7;
    // Packing straight into the text when it has room; measuring needs only the count.
    if (s.out && s.length + packed <= s.capacity) {
        WexoLibEncode7Bit(reinterpret_cast<std::uint8_t*>(s.out + s.length), packed,
                          static_cast<const std::uint8_t*>(bytes), count, 0);
    }
    s.length += packed;
}

// Writes one field, or the value alone without a key; -1 with the text unchanged when it does
// not fit.
template <typename Emit>
std::int32_t writeField(char* text, std::int32_t size, const char* key, Emit emit)
{
    if (!text || size <= 0)
        return -1;
    Sink measure;
    emit(measure);
    const std::int32_t valueLength = measure.length;
    if (!key) {
        if (valueLength + 1 > size)
            return -1;
        Sink sink{text, size, 0, '\0'};
        emit(sink);
        text[sink.length] = '\0';
        return sink.length;
    }
    if (text[0] == '=' || !validKey(key))
        return -1;

    const Removal removal = planRemoval(text, key);
    const std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
    const std::int32_t kept = length - (removal.found ? removal.end - removal.start : 0);
    char last = '\0';
    if (kept > 0)
        last = (removal.found && removal.end == length) ? text[removal.start - 1] : text[length - 1];
    const char divider = g_divider.load();
    const bool front = kept > 0 && !isControl(last) && last != divider;
    const bool trailing = g_trailing.load();
    const auto keyLength = static_cast<std::int32_t>(std::strlen(key));
    const std::int64_t needed = static_cast<std::int64_t>(kept) + (front ? 1 : 0) + keyLength + 1 + valueLength
                                + (trailing ? 1 : 0) + 1;
    if (needed > size)
        return -1;

    Sink sink{text, size, applyRemoval(text, removal), '\0'};
    if (front)
        sink.put(divider);
    sink.put(key, keyLength);
    sink.put('=');
    emit(sink);
    if (trailing)
        sink.put(divider);
    text[sink.length] = '\0';
    return sink.length;
}

// The pattern interpreter of WexoTagFieldFormat, run once to measure and once to write.
void emitPattern(Sink& s, const char* pattern, va_list arguments)
{
    const char divider = g_divider.load();
    const char* source = nullptr;
    for (const char* p = pattern; *p; ++p) {
        if (isSeparator(*p)) {
            s.put(divider);
            while (p[1] && isSeparator(p[1]))
                ++p;
            continue;
        }
        if (*p == '#') {
            emitNumber(s, va_arg(arguments, std::int32_t));
            continue;
        }
        if (*p != '%' || !p[1]) {
            s.put(*p);
            continue;
        }
        switch (*++p) {
        case 'a': emitAddress(s, va_arg(arguments, std::uint32_t)); break;
        case 'd': emitNumber(s, va_arg(arguments, std::int32_t)); break;
        case 'e': emitDate(s, va_arg(arguments, std::uint32_t)); break;
        case 'f': emitFlags(s, va_arg(arguments, std::uint32_t)); break;
        case 's': {
            const char* value = va_arg(arguments, const char*);
            emitString(s, value ? value : "");
            break;
        }
        case 't': emitToken(s, va_arg(arguments, std::int32_t)); break;
        case 'r': {
            const char* value = va_arg(arguments, const char*);
            emitRaw(s, value ? value : "");
            break;
        }
        case 'i': source = va_arg(arguments, const char*); break;
        case 'x': {
            const char* key = va_arg(arguments, const char*);
            const char* value = (source && key) ? WexoTagFieldFind(source, key) : nullptr;
            if (value)
                s.put(value, static_cast<std::int32_t>(valueEnd(value) - value));
            break;
        }
        case '%': s.put('%'); break;
        default:
            s.put('%');
            s.put(*p);
            break;
        }
    }
}

} // namespace

void WexoTagFieldSetDivider(char divider, std::int32_t trailing)
{
    g_divider.store(divider);
    g_trailing.store(trailing != 0);
}

char WexoTagFieldGetDivider()
{
    return g_divider.load();
}

const char* WexoTagFieldFind(const char* text, const char* key)
{
    if (!text || !key || !*key)
        return nullptr;
    const std::size_t keyLength = std::strlen(key);
    for (const char* p = text; *p; ++p) {
        if (p != text && !isSeparator(p[-1]))
            continue;
        std::size_t i = 0;
        while (i < keyLength && p[i] && foldCase(p[i]) == foldCase(key[i]))
            ++i;
        if (i == keyLength && p[i] == '=')
            return p + keyLength + 1;
    }
    return nullptr;
}

std::int32_t WexoTagFieldDelete(char* text, const char* key)
{
    if (!text)
        return 0;
    if (!key)
        return static_cast<std::int32_t>(std::strlen(text));
    return applyRemoval(text, planRemoval(text, key));
}

std::int32_t WexoTagFieldSetRaw(char* text, std::int32_t size, const char* key, const char* value)
{
    const char* v = value ? value : "";
    return writeField(text, size, key, [v](Sink& s) { emitRaw(s, v); });
}

std::int32_t WexoTagFieldSetString(char* text, std::int32_t size, const char* key, const char* value)
{
    if (!value)
        return WexoTagFieldDelete(text, key);
    return writeField(text, size, key, [value](Sink& s) { emitString(s, value); });
}

std::int32_t WexoTagFieldSetNumber(char* text, std::int32_t size, const char* key, std::int32_t value)
{
    return writeField(text, size, key, [value](Sink& s) { emitNumber(s, value); });
}

std::int32_t WexoTagFieldSetNumber64(char* text, std::int32_t size, const char* key, std::int64_t value)
{
    return writeField(text, size, key, [value](Sink& s) { emitNumber64(s, value); });
}

std::int32_t WexoTagFieldSetFraction(char* text, std::int32_t size, const char* key, float value)
{
    return writeField(text, size, key, [value](Sink& s) { emitFraction(s, value); });
}

std::int32_t WexoTagFieldSetAddress(char* text, std::int32_t size, const char* key, std::uint32_t address)
{
    return writeField(text, size, key, [address](Sink& s) { emitAddress(s, address); });
}

std::int32_t WexoTagFieldSetDate(char* text, std::int32_t size, const char* key, std::uint32_t seconds)
{
    // Read once, so that measuring and writing see the same second.
    const std::uint32_t when = seconds ? seconds : static_cast<std::uint32_t>(WexoLibTimeInSecs());
    return writeField(text, size, key, [when](Sink& s) { emitDate(s, when); });
}

std::int32_t WexoTagFieldSetToken(char* text, std::int32_t size, const char* key, std::int32_t code)
{
    return writeField(text, size, key, [code](Sink& s) { emitToken(s, code); });
}

std::int32_t WexoTagFieldSetFlags(char* text, std::int32_t size, const char* key, std::uint32_t flags)
{
    return writeField(text, size, key, [flags](Sink& s) { emitFlags(s, flags); });
}

std::int32_t WexoTagFieldSetBinary7(char* text, std::int32_t size, const char* key, const void* bytes,
                                    std::int32_t count)
{
    return writeField(text, size, key, [bytes, count](Sink& s) { emitBinary7(s, bytes, count); });
}

std::int32_t WexoTagFieldFormat(char* text, std::int32_t size, const char* pattern, ...)
{
    if (!text || size <= 0 || !pattern)
        return -1;
    const char divider = g_divider.load();
    std::int32_t base = 0;
    bool divideFirst = false;
    if (*pattern == '~') {
        ++pattern;
        base = static_cast<std::int32_t>(std::strlen(text));
        divideFirst = base > 0 && text[base - 1] != divider;
    } else if (*pattern == ',') {
        ++pattern;
        base = static_cast<std::int32_t>(std::strlen(text));
        while (base > 0 && isSeparator(text[base - 1]))
            --base;
    }

    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    va_copy(again, arguments);
    Sink measure{nullptr, 0, base + (divideFirst ? 1 : 0), divideFirst ? divider : '\0'};
    emitPattern(measure, pattern, arguments);
    va_end(arguments);
    const bool closeLine = divider == '\n' && measure.length > base && measure.last != '\n';
    if (static_cast<std::int64_t>(measure.length) + (closeLine ? 1 : 0) + 1 > size) {
        va_end(again);
        return -1;
    }
    Sink sink{text, size, base, '\0'};
    if (divideFirst)
        sink.put(divider);
    emitPattern(sink, pattern, again);
    va_end(again);
    if (closeLine)
        sink.put('\n');
    text[sink.length] = '\0';
    return sink.length - base;
}

std::int32_t WexoTagFieldGetValue(const char* value, char* output, std::int32_t size, const char* fallback)
{
    auto giveFallback = [&]() {
        if (output && size > 0) {
            const char* f = fallback ? fallback : "";
            std::int32_t i = 0;
            for (; f[i] && i < size - 1; ++i)
                output[i] = f[i];
            output[i] = '\0';
        }
        return -1;
    };
    if (!value)
        return giveFallback();

    const bool quoted = *value == '"';
    const char* p = quoted ? value + 1 : value;
    std::int32_t length = 0;
    const auto hex = [](char c) { return oslayer::HexDigitValue(static_cast<unsigned char>(c)); };
    while (*p) {
        if (quoted ? *p == '"' : isSeparator(*p))
            break;
        char c = *p++;
        if (c == '%') {
            if (*p == '%') {
                ++p;
            } else if (hex(p[0]) >= 0 && hex(p[1]) >= 0) {
                c = static_cast<char>(hex(p[0]) * 16 + hex(p[1]));
                p += 2;
            }
        }
        if (output && length < size - 1)
            output[length] = c;
        ++length;
    }
    if (output && size > 0)
        output[length < size - 1 ? length : size - 1] = '\0';
    return length;
}

std::int32_t WexoTagFieldGetString(const char* text, const char* key, char* output, std::int32_t size,
                                   const char* fallback)
{
    return WexoTagFieldGetValue(WexoTagFieldFind(text, key), output, size, fallback);
}

std::int32_t WexoTagFieldDivider(char* text, char divider)
{
    if (!text)
        return 0;
    std::int32_t r = 0;
    std::int32_t w = 0;
    bool converting = true;
    auto endConvertedPart = [&](bool textFollows) {
        converting = false;
        if (w > 0 && text[w - 1] == divider) {
            if (divider == '\n' || textFollows)
                text[w - 1] = '\n';
            else
                --w;
        }
    };
    while (text[r]) {
        if (!isControl(text[r])) {
            text[w++] = text[r++];
            continue;
        }
        while (text[r] && isControl(text[r]))
            ++r;
        if (!converting) {
            text[w++] = '\n';
            continue;
        }
        text[w++] = divider;
        if (text[r] == '=' && isControl(text[r + 1]))
            endConvertedPart(true);
    }
    if (converting)
        endConvertedPart(false);
    text[w] = '\0';
    return w;
}
