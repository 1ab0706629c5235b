#include "services/config/json_value.h"

#include "oslayer/HexDigit.h"
#include "services/config/json_member.h"

namespace libjson {

namespace {

// The code unit of "\uXXXX" at text[i], or -1 when the escape is not complete inside [i, end).
long codeUnitAt(const char* text, uint32_t i, uint32_t end)
{
    if (end - i < 6 || text[i] != '\\' || text[i + 1] != 'u')
        return -1;
    long unit = 0;
    for (uint32_t k = i + 2; k < i + 6; ++k) {
        const int digit = oslayer::HexDigitValue(text[k]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

void appendUtf8(std::string& out, unsigned long codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Decodes the "\uXXXX" at text[i] (known complete) and returns the offset after what it used.
// A surrogate pair becomes one character; a lone surrogate, which UTF-8 cannot hold, becomes
// U+FFFD so that the result stays valid UTF-8.
uint32_t decodeUnicodeEscape(std::string& out, const char* text, uint32_t i, uint32_t end)
{
    const long unit = codeUnitAt(text, i, end);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = codeUnitAt(text, i + 6, end);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            return i + 12;
        }
        appendUtf8(out, 0xFFFD);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        appendUtf8(out, 0xFFFD);
    } else {
        appendUtf8(out, static_cast<unsigned long>(unit));
    }
    return i + 6;
}

char simpleEscape(char c)
{
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
    }
}

} // namespace

std::string decodeSpan(const char* text, json_span span, bool raw)
{
    if (!text || span.end <= span.start)
        return {};
    if (raw)
        return std::string(text + span.start, span.end - span.start);

    std::string out;
    out.reserve(span.end - span.start);
    uint32_t i = span.start;
    while (i < span.end) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= span.end) {
            out += c;
            ++i;
            continue;
        }
        const char next = text[i + 1];
        if (const char decoded = simpleEscape(next)) {
            out += decoded;
            i += 2;
        } else if (next == 'u' && codeUnitAt(text, i, span.end) >= 0) {
            i = decodeUnicodeEscape(out, text, i, span.end);
        } else {
            out += c;
            out += next;
            i += 2;
        }
    }
    // The text ends at its first NUL, as the C-string readers of these values expect.
    const std::size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.resize(nul);
    return out;
}

std::string unquoted(std::string text)
{
    if (text.size() > 1 && text.front() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

json_value::json_value() = default;
json_value::~json_value() = default;

std::string json_value::getString(const char* text, bool raw) const
{
    return decodeSpan(text, scalar, raw);
}

std::string json_value::toString(const char* text, bool raw) const
{
    std::string out;
    appendTo(out, text, raw);
    return out;
}

void json_value::appendTo(std::string& out, const char* text, bool raw) const
{
    if (isObject) {
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i)
                out += ',';
            members[i]->appendTo(out, text, raw);
        }
        out += '}';
    } else if (isArray) {
        out += '[';
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i)
                out += ',';
            elements[i]->appendTo(out, text, raw);
        }
        out += ']';
    } else {
        out += decodeSpan(text, scalar, raw);
    }
}

void json_value::clear()
{
    isArray = false;
    isObject = false;
    quoted = false;
    scalar = {};
    elements.clear();
    members.clear();
}

} // namespace libjson
