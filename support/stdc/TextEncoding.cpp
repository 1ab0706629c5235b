#include "support/stdc/TextEncoding.h"

#include "support/stdc/Utf8Lead.h"

#include <cstdint>

namespace Yarro {
namespace StdC {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Collects the output of one conversion: a sequence is stored only while it and a terminator fit,
// judged against the running total, so once one does not fit nothing after it is stored.
template <class Unit>
class BoundedTextOutput {
public:
    BoundedTextOutput(Unit* dest, std::size_t capacity) : m_dest(dest), m_capacity(capacity) {}

    void put(const Unit* units, std::size_t count)
    {
        if (m_dest && m_total + count < m_capacity) {
            for (std::size_t i = 0; i < count; ++i)
                m_dest[m_total + i] = units[i];
            m_stored = m_total + count;
        }
        m_total += count;
    }

    void putOne(Unit unit)
    {
        if (m_dest && m_total + 1 < m_capacity) {
            m_dest[m_total] = unit;
            m_stored = m_total + 1;
        }
        ++m_total;
    }

    std::ptrdiff_t finish()
    {
        if (m_dest && m_capacity > 0)
            m_dest[m_stored] = 0;
        return static_cast<std::ptrdiff_t>(m_total);
    }

    std::ptrdiff_t fail()
    {
        finish();
        return -1;
    }

private:
    Unit* m_dest;
    std::size_t m_capacity;
    std::size_t m_total = 0;
    std::size_t m_stored = 0;
};

void putUtf8(BoundedTextOutput<char>& out, char32_t cp)
{
    char bytes[4];
    std::size_t count;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        count = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        count = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        count = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
        count = 4;
    }
    out.put(bytes, count);
}

// Characters above U+FFFF become a surrogate pair, stored whole or not at all.
void putUtf16(BoundedTextOutput<char16_t>& out, char32_t cp)
{
    if (cp < 0x10000) {
        const char16_t unit = static_cast<char16_t>(cp);
        out.put(&unit, 1);
    } else if (cp <= 0x10FFFF) {
        cp -= 0x10000;
        const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (cp >> 10)),
                                  static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
        out.put(pair, 2);
    } else {
        const char16_t unit = static_cast<char16_t>(kReplacement);
        out.put(&unit, 1);
    }
}

void putUtf32(BoundedTextOutput<char32_t>& out, char32_t cp) { out.put(&cp, 1); }

// Reads the next code point of 16-bit text, joining a high and a low surrogate; a lone surrogate
// stays a code point of its own. Returns the units used; 0 at the terminator or the count's end.
std::size_t nextUtf16(const char16_t* source, std::size_t left, char32_t* cp)
{
    if (left == 0 || source[0] == 0)
        return 0;
    const char32_t first = source[0];
    if (first >= 0xD800 && first < 0xDC00 && left >= 2 && source[1] >= 0xDC00 && source[1] < 0xE000) {
        *cp = 0x10000 + ((first - 0xD800) << 10) + (source[1] - 0xDC00);
        return 2;
    }
    *cp = first;
    return 1;
}

enum class Decode { Ok, End, Error };

// One UTF-8 sequence. An over-long form or a value above U+10FFFF ends the text like a
// terminator; a bad lead or following byte, or a sequence cut by the count, is an error.
Decode nextUtf8(const unsigned char* source, std::size_t left, char32_t* cp, std::size_t* used)
{
    if (left == 0 || source[0] == 0)
        return Decode::End;
    const unsigned char lead = source[0];
    const int length = Utf8LeadLength(lead);
    if (length == 0)
        return Decode::Error;
    if (length == 1) {
        *cp = lead;
        *used = 1;
        return Decode::Ok;
    }
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    const char32_t minimum = kMinimum[length];
    if (static_cast<std::size_t>(length) > left)
        return Decode::Error;
    char32_t value = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((source[i] & 0xC0) != 0x80)
            return Decode::Error;
        value = (value << 6) | (source[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF)
        return Decode::End;
    *cp = value;
    *used = static_cast<std::size_t>(length);
    return Decode::Ok;
}

template <class Unit, class Put>
std::ptrdiff_t fromUtf8(Unit* dest, const char* source, std::size_t capacity, std::size_t count, Put put)
{
    BoundedTextOutput<Unit> out(dest, capacity);
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    for (;;) {
        // ASCII runs, the bulk of paths and INI values, skip the sequence decoder.
        while (count != 0 && *s != 0 && *s < 0x80) {
            out.putOne(static_cast<Unit>(*s++));
            --count;
        }
        char32_t cp = 0;
        std::size_t used = 0;
        const Decode result = nextUtf8(s, count, &cp, &used);
        if (result == Decode::Error)
            return out.fail();
        if (result == Decode::End)
            return out.finish();
        put(out, cp);
        s += used;
        count -= used;
    }
}

template <class Unit, class Put>
std::ptrdiff_t fromUtf16(Unit* dest, const char16_t* source, std::size_t capacity, std::size_t count, Put put)
{
    BoundedTextOutput<Unit> out(dest, capacity);
    char32_t cp = 0;
    while (const std::size_t used = nextUtf16(source, count, &cp)) {
        put(out, cp);
        source += used;
        count -= used;
    }
    return out.finish();
}

template <class Unit, class Put>
std::ptrdiff_t fromUtf32(Unit* dest, const char32_t* source, std::size_t capacity, std::size_t count, Put put)
{
    BoundedTextOutput<Unit> out(dest, capacity);
    for (std::size_t i = 0; i < count && source[i]; ++i)
        put(out, source[i]);
    return out.finish();
}

} // namespace

std::ptrdiff_t Utf16ToUtf8(char* dest, const char16_t* source, std::size_t destCapacity, std::size_t sourceCount)
{
    return fromUtf16(dest, source, destCapacity, sourceCount, putUtf8);
}

std::ptrdiff_t Utf32ToUtf8(char* dest, const char32_t* source, std::size_t destCapacity, std::size_t sourceCount)
{
    // Values the four-byte form cannot carry become U+FFFD.
    return fromUtf32(dest, source, destCapacity, sourceCount, [](BoundedTextOutput<char>& out, char32_t cp) {
        putUtf8(out, cp < 0x200000 ? cp : kReplacement);
    });
}

std::ptrdiff_t Utf8ToUtf16(char16_t* dest, const char* source, std::size_t destCapacity, std::size_t sourceCount)
{
    return fromUtf8(dest, source, destCapacity, sourceCount, putUtf16);
}

std::ptrdiff_t Utf8ToUtf32(char32_t* dest, const char* source, std::size_t destCapacity, std::size_t sourceCount)
{
    return fromUtf8(dest, source, destCapacity, sourceCount, putUtf32);
}

std::ptrdiff_t Utf16ToUtf32(char32_t* dest, const char16_t* source, std::size_t destCapacity,
                            std::size_t sourceCount)
{
    return fromUtf16(dest, source, destCapacity, sourceCount, putUtf32);
}

std::ptrdiff_t Utf32ToUtf16(char16_t* dest, const char32_t* source, std::size_t destCapacity,
                            std::size_t sourceCount)
{
    return fromUtf32(dest, source, destCapacity, sourceCount, putUtf16);
}

} // namespace StdC
} // namespace Yarro
