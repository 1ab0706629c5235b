#include "netlib/XmlReader.h"

#include <cstring>

namespace {

constexpr char kCdataStart[] = "<![CDATA[";
constexpr char kCdataEnd[] = "]]>";
// Character references above the last code point read as an unknown entity.
constexpr std::int64_t kCodePointMax = 0x10FFFF;

bool isBlank(char c)
{
    return c != '\0' && static_cast<unsigned char>(c) <= 0x20;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWith(const char* at, const char* prefix)
{
    return std::strncmp(at, prefix, std::strlen(prefix)) == 0;
}

const char* skipBlanks(const char* at)
{
    while (isBlank(*at))
        ++at;
    return at;
}

bool isNameEnd(char c)
{
    return c == '\0' || isBlank(c) || c == '>' || c == '/';
}

// The ">" that ends the tag starting at `tag`, or the terminator.
const char* tagEnd(const char* tag)
{
    while (*tag && *tag != '>')
        ++tag;
    return tag;
}

bool isEmptyElement(const char* element)
{
    const char* end = tagEnd(element);
    return *end == '>' && end > element + 1 && end[-1] == '/';
}

// A usable element position: at "<" and not in the "/>" form.
bool hasContent(const char* position)
{
    return position && *position == '<' && !isEmptyElement(position);
}

// Past the end of `marker`, or at the terminator.
const char* pastMarker(const char* at, const char* marker)
{
    const char* found = std::strstr(at, marker);
    return found ? found + std::strlen(marker) : at + std::strlen(at);
}

// "<!" to its matching ">", counting nested "<" and ">".
const char* pastDeclaration(const char* at)
{
    std::int32_t depth = 1;
    for (++at; *at && depth > 0; ++at) {
        if (*at == '<')
            ++depth;
        else if (*at == '>')
            --depth;
    }
    return at;
}

// One byte of text at `at`, an entity decoded; moves `at` past what it used.
char decodeByte(const char*& at)
{
    if (*at != '&')
        return *at++;
    static const struct {
        const char* name;
        char value;
    } kEntities[] = { { "amp", '&' }, { "apos", '\'' }, { "quot", '"' }, { "lt", '<' }, { "gt", '>' } };
    const char* q = at + 1;
    for (const auto& entity : kEntities) {
        if (startsWith(q, entity.name)) {
            q += std::strlen(entity.name);
            at = *q == ';' ? q + 1 : q;
            return entity.value;
        }
    }
    if (*q == '#') {
        ++q;
        const bool hex = *q == 'x' || *q == 'X';
        if (hex)
            ++q;
        std::int64_t value = 0;
        const char* digits = q;
        for (;; ++q) {
            std::int64_t digit = -1;
            if (isDigit(*q))
                digit = *q - '0';
            else if (hex && *q >= 'a' && *q <= 'f')
                digit = *q - 'a' + 10;
            else if (hex && *q >= 'A' && *q <= 'F')
                digit = *q - 'A' + 10;
            if (digit < 0)
                break;
            value = value > kCodePointMax ? value : value * (hex ? 16 : 10) + digit;
        }
        if (q > digits && value <= kCodePointMax) {
            at = *q == ';' ? q + 1 : q;
            return static_cast<char>(value & 0xFF);
        }
    }
    // Unknown: "~", and the text after "&" reads as ordinary text.
    ++at;
    return '~';
}

// Compares the tag name at `name` with the path segment at `segment`; on a match `segmentEnd`
// is where the segment ended ("." or the terminator).
bool matchSegment(const char* name, const char* segment, const char** segmentEnd)
{
    const char* t = name;
    const char* s = segment;
    while (*s && *s != '.') {
        if (s[0] == '%' && s[1] == '*') {
            const char c = s[2];
            if (c == '\0' || c == '.')
                return false;
            while (!isNameEnd(*t) && *t != c)
                ++t;
            if (*t != c)
                return false;
            ++t;
            s += 3;
            continue;
        }
        if (isNameEnd(*t) || *t != *s)
            return false;
        ++t;
        ++s;
    }
    *segmentEnd = s;
    return isNameEnd(*t);
}

// Tag names up to a blank or ">" ("/" counts as part of the name here).
bool sameTagName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const bool endA = *a == '\0' || isBlank(*a) || *a == '>';
        const bool endB = *b == '\0' || isBlank(*b) || *b == '>';
        if (endA || endB)
            return endA && endB;
        if (*a != *b)
            return false;
    }
}

// Walks an element from after its "<" to where its depth returns to 0; `depth` is what is left.
const char* walkElement(const char* at, std::int32_t& depth)
{
    depth = 1;
    while (*at && depth > 0) {
        if (*at == '<') {
            if (startsWith(at, kCdataStart)) {
                at = pastMarker(at + sizeof kCdataStart - 1, kCdataEnd);
                continue;
            }
            if (at[1] == '!') {
                at = pastDeclaration(at + 1);
                continue;
            }
            if (at[1] == '?') {
                at = pastMarker(at + 2, "?>");
                continue;
            }
            const bool closing = at[1] == '/';
            depth += closing ? -1 : 1;
            const char* end = tagEnd(at + 1);
            if (!*end)
                return end;
            if (!closing && end[-1] == '/')
                --depth;
            at = end + 1;
        } else if (at[0] == '/' && at[1] == '>') {
            --depth;
            at += 2;
        } else {
            ++at;
        }
    }
    return at;
}

std::int32_t copyDefault(char* output, std::int32_t size, const char* defaultText)
{
    if (!defaultText)
        return -1;
    std::int32_t n = 0;
    for (; n < size - 1 && defaultText[n]; ++n)
        output[n] = defaultText[n];
    output[n] = '\0';
    return n;
}

} // namespace

const char* XmlReaderSkipElement(const char* position, std::int32_t* complete)
{
    if (complete)
        *complete = 0;
    if (!position || *position != '<')
        return nullptr;
    const char* at = nullptr;
    bool closed = false;
    if (position[1] == '?') {
        at = pastMarker(position + 2, "?>");
        closed = *at != '\0' || (at > position + 1 && at[-1] == '>');
    } else if (position[1] == '!') {
        at = pastDeclaration(position + 1);
        closed = *at != '\0' || at[-1] == '>';
    } else {
        std::int32_t depth = 0;
        at = walkElement(position + 1, depth);
        closed = *at != '\0' || (depth <= 1 && at[-1] == '>');
    }
    if (complete)
        *complete = closed ? 1 : 0;
    at = skipBlanks(at);
    return *at ? at : nullptr;
}

const char* XmlReaderSkip(const char* position)
{
    return XmlReaderSkipElement(position, nullptr);
}

const char* XmlReaderFind(const char* position, const char* path)
{
    if (!position || !path || !*path || !*position)
        return nullptr;
    const char* at = position;
    if (*path == '.') {
        ++path;
        if (*at == '<')
            ++at;
        if (!*path)
            return nullptr;
    }
    for (;;) {
        while (*at && *at != '<')
            ++at;
        if (!*at || at[1] == '/')
            return nullptr;
        if (at[1] == '?' || at[1] == '!') {
            if (!(at = XmlReaderSkip(at)))
                return nullptr;
            continue;
        }
        const char* segmentEnd = nullptr;
        const bool matched = matchSegment(at + 1, path, &segmentEnd);
        if (matched && *segmentEnd == '\0')
            return at;
        if (matched && !isEmptyElement(at)) {
            const char* end = tagEnd(at + 1);
            if (!*end)
                return nullptr;
            at = end + 1;
            path = segmentEnd + 1;
            if (!*path)
                return at;
            continue;
        }
        if (!(at = XmlReaderSkip(at)))
            return nullptr;
    }
}

const char* XmlReaderNext(const char* position)
{
    if (!position)
        return nullptr;
    const char* first = position;
    while (*first && *first != '<')
        ++first;
    if (!*first)
        return nullptr;
    const char* at = XmlReaderSkip(first);
    while (at) {
        while (*at && *at != '<')
            ++at;
        if (!*at || at[1] == '/')
            return nullptr;
        if (at[1] != '?' && at[1] != '!' && sameTagName(first + 1, at + 1))
            return at;
        at = XmlReaderSkip(at);
    }
    return nullptr;
}

std::int32_t XmlReaderGetText(const char* position, char* output, std::int32_t size, const char* defaultText)
{
    if (!output || size < 1)
        return -1;
    if (!hasContent(position))
        return copyDefault(output, size, defaultText);
    const char* at = tagEnd(position + 1);
    std::int32_t n = 0;
    if (*at) {
        at = skipBlanks(at + 1);
        if (startsWith(at, kCdataStart)) {
            for (at += sizeof kCdataStart - 1; *at && n < size - 1 && !startsWith(at, kCdataEnd);)
                output[n++] = *at++;
        } else {
            while (*at && *at != '<' && n < size - 1)
                output[n++] = decodeByte(at);
        }
    }
    while (n > 0 && static_cast<unsigned char>(output[n - 1]) <= 0x20)
        --n;
    output[n] = '\0';
    return n;
}

std::int64_t XmlReaderGetInteger64(const char* position, std::int64_t defaultValue)
{
    if (!hasContent(position))
        return defaultValue;
    const char* at = tagEnd(position + 1);
    if (!*at)
        return 0;
    at = skipBlanks(at + 1);
    if (*at == '+')
        ++at;
    const bool negative = *at == '-';
    if (negative)
        ++at;
    std::int64_t value = 0;
    for (; isDigit(*at); ++at) {
        const std::int64_t digit = *at - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::int32_t XmlReaderGetInteger(const char* position, std::int32_t defaultValue)
{
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(XmlReaderGetInteger64(position, defaultValue)) & 0xFFFFFFFFu);
}

std::uint32_t XmlReaderGetAddress(const char* position, std::uint32_t defaultValue)
{
    if (!hasContent(position))
        return defaultValue;
    const char* at = tagEnd(position + 1);
    if (!*at)
        return defaultValue;
    at = skipBlanks(at + 1);
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *at++ != '.')
            return defaultValue;
        if (!isDigit(*at))
            return defaultValue;
        std::uint32_t number = 0;
        for (; isDigit(*at); ++at) {
            number = number * 10 + static_cast<std::uint32_t>(*at - '0');
            if (number > 255)
                return defaultValue;
        }
        address = (address << 8) | number;
    }
    at = skipBlanks(at);
    return *at == '<' || *at == '\0' ? address : defaultValue;
}

const char* XmlReaderFindAttribute(const char* position, const char* name)
{
    if (!position || *position != '<' || !name || !*name)
        return nullptr;
    const char* at = position + 1;
    while (!isNameEnd(*at))
        ++at;
    for (;;) {
        at = skipBlanks(at);
        if (!*at || *at == '>')
            return nullptr;
        if (*at == '/') {
            ++at;
            continue;
        }
        const char* a = at;
        const char* n = name;
        while (*n && *a == *n) {
            ++a;
            ++n;
        }
        if (!*n) {
            const char* equals = skipBlanks(a);
            if (*equals == '=')
                return skipBlanks(equals + 1);
        }
        while (*at && *at != '=' && *at != '>')
            ++at;
        if (*at != '=')
            return nullptr;
        at = skipBlanks(at + 1);
        if (*at == '"' || *at == '\'') {
            const char quote = *at++;
            while (*at && *at != quote)
                ++at;
            if (*at)
                ++at;
        } else {
            while (*at && !isBlank(*at) && *at != '>')
                ++at;
        }
    }
}

std::int32_t XmlReaderGetAttribute(const char* position, const char* name, char* output, std::int32_t size,
                                   const char* defaultText)
{
    if (!output || size < 1)
        return -1;
    const char* at = XmlReaderFindAttribute(position, name);
    if (!at)
        return copyDefault(output, size, defaultText);
    char quote = '\0';
    if (*at == '"' || *at == '\'')
        quote = *at++;
    std::int32_t n = 0;
    while (*at && *at != '>' && n < size - 1 && (!quote || *at != quote))
        output[n++] = decodeByte(at);
    output[n] = '\0';
    return n;
}
