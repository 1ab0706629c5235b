#include "netlib/JsonWriter.h"

#include "netlib/WexoLibPrintf.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr std::int32_t kHeaderSize = 22;
constexpr std::int32_t kMinimumSize = 23;
// The header holds the depth in two hexadecimal digits.
constexpr std::int32_t kMaxDepth = 0xFF;

constexpr std::int32_t kNoRoom = -1;
constexpr std::int32_t kNotInUse = -2;
constexpr std::int32_t kNoObjectOpen = -3;

// The depth of the last document updated, before that update: it places the commas.
std::int32_t gPreviousDepth = 0;

struct Header {
    std::int32_t position;
    std::int32_t size;
    std::int32_t depth;
    std::int32_t flags;
};

std::uint32_t readHex(const char* at, int digits)
{
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = at[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

void writeHex(char* at, int digits, std::uint32_t value)
{
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        at[i] = "0123456789abcdef"[value & 0xF];
}

bool readHeader(const char* buffer, Header& header)
{
    if (!buffer || buffer[0] != '{')
        return false;
    const std::uint32_t position = readHex(buffer + 1, 8);
    const std::uint32_t size = readHex(buffer + 9, 8);
    if (size < kMinimumSize || size > 0x7FFFFFFF || position < kHeaderSize || position > size)
        return false;
    header = { static_cast<std::int32_t>(position), static_cast<std::int32_t>(size),
               static_cast<std::int32_t>(readHex(buffer + 17, 2)), static_cast<std::int32_t>(readHex(buffer + 19, 2)) };
    return true;
}

void storeState(char* buffer, std::int32_t position, std::int32_t depth)
{
    writeHex(buffer + 1, 8, static_cast<std::uint32_t>(position));
    writeHex(buffer + 17, 2, static_cast<std::uint32_t>(depth));
}

// Writes an operation's pieces at the write position, each cut to the rest of the buffer, and
// counts what they need.
struct Pieces {
    char* buffer;
    const Header& header;
    std::int64_t needed = 0;

    void print(const char* format, ...)
    {
        const std::int64_t at = header.position + needed;
        const std::int32_t rest = at < header.size ? static_cast<std::int32_t>(header.size - at) : 0;
        va_list arguments;
        va_start(arguments, format);
        needed += WexoLibPrintfV(buffer + (at < header.size ? at : header.size), rest, format, arguments);
        va_end(arguments);
    }
    void indent(std::int32_t depth)
    {
        if (!(header.flags & kJsonWriterIndent))
            return;
        if (depth > 0)
            print("\n%*c", 2 * depth, ' ');
        else
            print("\n");
    }
    bool fits() const { return header.position + needed <= header.size - 1; }
};

// Rule of the structural operations: a text that does not fit cuts the document.
std::int32_t finishStructural(char* buffer, const Header& header, const Pieces& pieces, std::int32_t newDepth)
{
    if (!pieces.fits()) {
        buffer[header.size - 1] = '\0';
        storeState(buffer, header.size - 1, header.depth);
        return kNoRoom;
    }
    storeState(buffer, header.position + static_cast<std::int32_t>(pieces.needed), newDepth);
    gPreviousDepth = header.depth;
    return 0;
}

// The escaped form of a value byte below 128: 0 passes, otherwise the length of its escape.
std::int32_t escapeLength(unsigned char c)
{
    if (c >= 0x80)
        return 1;
    if (c < 0x20 || c == '"' || c == 0x7F)
        return 6;
    if (c == '\\')
        return 2;
    return 1;
}

std::int64_t escapedLength(const char* value)
{
    std::int64_t length = 0;
    for (const char* v = value; *v; ++v)
        length += escapeLength(static_cast<unsigned char>(*v));
    return length;
}

char* writeEscaped(char* out, const char* value)
{
    for (const char* v = value; *v; ++v) {
        const unsigned char c = static_cast<unsigned char>(*v);
        switch (escapeLength(c)) {
        case 6:
            *out++ = '\\';
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = "0123456789abcdef"[c >> 4];
            *out++ = "0123456789abcdef"[c & 0xF];
            break;
        case 2:
            *out++ = '\\';
            *out++ = static_cast<char>(c);
            break;
        default:
            *out++ = static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

void JsonWriterInit(char* buffer, std::int32_t size, std::int32_t flags)
{
    if (size <= 0)
        return;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    if (size < kMinimumSize)
        return;
    WexoLibPrintf(buffer, size, "{00000000000000000000}{");
    writeHex(buffer + 9, 8, static_cast<std::uint32_t>(size));
    writeHex(buffer + 19, 2, static_cast<std::uint32_t>(flags & 0xFF));
    storeState(buffer, kMinimumSize, 1);
    gPreviousDepth = 0;
}

std::int32_t JsonWriterBeginObject(char* buffer, const char* name)
{
    Header header;
    if (!readHeader(buffer, header))
        return kNotInUse;
    // After the document's own object is closed nothing may follow it.
    if (header.depth < 1)
        return kNoObjectOpen;
    if (header.depth >= kMaxDepth)
        return kNoRoom;
    Pieces pieces { buffer, header };
    if (gPreviousDepth >= header.depth)
        pieces.print(",");
    pieces.indent(header.depth);
    if (name)
        pieces.print("\"%s\":", name);
    pieces.indent(header.depth);
    pieces.print("{");
    return finishStructural(buffer, header, pieces, header.depth + 1);
}

std::int32_t JsonWriterEndObject(char* buffer)
{
    Header header;
    if (!readHeader(buffer, header))
        return kNotInUse;
    if (header.depth < 1)
        return kNoObjectOpen;
    Pieces pieces { buffer, header };
    pieces.indent(header.depth - 1);
    pieces.print("}");
    return finishStructural(buffer, header, pieces, header.depth - 1);
}

std::int32_t JsonWriterAddValue(char* buffer, const char* name, const char* value, std::int32_t quoted)
{
    Header header;
    if (!readHeader(buffer, header))
        return kNotInUse;
    // The header's depth says whether an object is open: braces inside values do not count.
    if (header.depth < 1)
        return kNoObjectOpen;
    if (!value)
        value = "null";
    const bool comma = gPreviousDepth >= header.depth;
    const bool indent = (header.flags & kJsonWriterIndent) != 0;
    const std::int64_t needed = (comma ? 1 : 0) + (indent ? 1 + 2 * header.depth : 0)
        + (name ? static_cast<std::int64_t>(std::strlen(name)) + 3 : 0) + (quoted ? 2 : 0) + escapedLength(value);
    if (header.position + needed > header.size - 1) {
        buffer[header.position < header.size ? header.position : header.size - 1] = '\0';
        return kNoRoom;
    }
    char* out = buffer + header.position;
    if (comma)
        *out++ = ',';
    if (indent) {
        *out++ = '\n';
        std::memset(out, ' ', static_cast<std::size_t>(2 * header.depth));
        out += 2 * header.depth;
    }
    if (name) {
        const std::size_t length = std::strlen(name);
        *out++ = '"';
        std::memcpy(out, name, length);
        out += length;
        *out++ = '"';
        *out++ = ':';
    }
    if (quoted)
        *out++ = '"';
    out = writeEscaped(out, value);
    if (quoted)
        *out++ = '"';
    *out = '\0';
    storeState(buffer, static_cast<std::int32_t>(out - buffer), header.depth);
    gPreviousDepth = header.depth;
    return 0;
}

std::int32_t JsonWriterAddString(char* buffer, const char* name, const char* text)
{
    return JsonWriterAddValue(buffer, name, text, 1);
}

std::int32_t JsonWriterAddInteger(char* buffer, const char* name, std::int64_t value)
{
    char text[64];
    WexoLibPrintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return JsonWriterAddValue(buffer, name, text, 0);
}

char* JsonWriterFinish(char* buffer)
{
    Header header;
    if (!readHeader(buffer, header))
        return buffer;
    // A root already closed by JsonWriterEndObject is not closed a second time.
    if (header.depth > 0) {
        const std::int32_t rest = header.size - header.position;
        WexoLibPrintf(buffer + header.position, rest, header.flags == kJsonWriterIndent ? "\n}" : "}");
    }
    std::memset(buffer, ' ', kHeaderSize);
    return buffer + kHeaderSize;
}
