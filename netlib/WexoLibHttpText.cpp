#include "netlib/WexoLibHttpText.h"

#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"

#include <cstring>

namespace {

constexpr std::int32_t kSchemeMax = 31;
constexpr std::int32_t kHeaderNameMax = 61;
constexpr std::int32_t kPortMax = 65535;

bool isBlank(unsigned char c)
{
    return c != 0 && c < '!';
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool isSchemeByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.';
}

bool isHostByte(unsigned char c)
{
    return c >= '!' && c < 0x80 && c != '/' && c != ':' && c != '?';
}

const char* skipBlanks(const char* at)
{
    while (isBlank(static_cast<unsigned char>(*at)))
        ++at;
    return at;
}

// Decimal digits, saturating at `limit` + 1 so that an overlong run reads as out of range.
std::int64_t readBoundedNumber(const char*& at, std::int64_t limit)
{
    std::int64_t value = 0;
    for (; isDigit(static_cast<unsigned char>(*at)); ++at)
        value = value > limit ? limit + 1 : value * 10 + (*at - '0');
    return value;
}

struct UrlEscapeTable {
    std::uint8_t pass[256] = {};
    UrlEscapeTable()
    {
        for (int c = 0; c < 256; ++c)
            pass[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
};

const UrlEscapeTable kUrlEscapeTable;

} // namespace

const char* WexoLibUrlSplitFull(const char* url, char* scheme, std::int32_t schemeSize, char* host, std::int32_t hostSize,
                                std::int32_t* port, std::int32_t* secure, std::int32_t* portGiven)
{
    const char* at = skipBlanks(url);

    // 1. The scheme: a run that ends with ":".
    const char* run = at;
    while (isSchemeByte(static_cast<unsigned char>(*run)))
        ++run;
    char schemeText[kSchemeMax + 1] = "";
    if (*run == ':') {
        WexoLibStrCopySub(schemeText, sizeof schemeText, at, static_cast<std::int32_t>(run - at));
        at = run + 1;
    }
    if (scheme)
        WexoLibStrCopy(scheme, schemeText, schemeSize);
    const bool isSecure = WexoLibStrICmp(schemeText, "https") == 0;
    if (secure)
        *secure = isSecure ? 1 : 0;

    // 2. The host, after "//" when present; the part that does not fit the output is passed over.
    at = skipBlanks(at);
    if (at[0] == '/' && at[1] == '/')
        at += 2;
    const char* hostStart = at;
    while (isHostByte(static_cast<unsigned char>(*at)))
        ++at;
    if (host)
        WexoLibStrCopySub(host, hostSize, hostStart, static_cast<std::int32_t>(at - hostStart));

    // 3. The port: a number from 1 to 65535; anything else is no port.
    std::int64_t given = 0;
    if (*at == ':' && isDigit(static_cast<unsigned char>(at[1]))) {
        ++at;
        given = readBoundedNumber(at, kPortMax);
    }
    const bool hasPort = given > 0 && given <= kPortMax;
    if (port)
        *port = hasPort ? static_cast<std::int32_t>(given) : (isSecure ? 443 : 80);
    if (portGiven)
        *portGiven = hasPort ? 1 : 0;
    return skipBlanks(at);
}

const char* WexoLibUrlSplit(const char* url, char* scheme, std::int32_t schemeSize, char* host, std::int32_t hostSize,
                            std::int32_t* port, std::int32_t* secure)
{
    return WexoLibUrlSplitFull(url, scheme, schemeSize, host, hostSize, port, secure, nullptr);
}

const char* WexoLibHeaderFind(const char* header, const char* name)
{
    if (!header || !name)
        return nullptr;
    const std::size_t nameLength = std::strlen(name);
    if (nameLength > static_cast<std::size_t>(kHeaderNameMax))
        return nullptr;
    char search[kHeaderNameMax + 3];
    search[0] = '\n';
    std::memcpy(search + 1, name, nameLength);
    search[nameLength + 1] = ':';
    search[nameLength + 2] = '\0';
    const char* found = WexoLibStrIStr(header, search);
    if (!found)
        return nullptr;
    const char* value = found + nameLength + 2;
    while (*value && *value != '\r' && *value != '\n' && static_cast<unsigned char>(*value) < '!')
        ++value;
    return value;
}

std::int32_t WexoLibHeaderCopyValue(const char* value, char* destination, std::int32_t size, const char** end)
{
    std::int32_t length = 0;
    bool fits = destination && size > 0;
    const char* at = value;
    while (*at) {
        if (at[0] == '\r' && at[1] == '\n') {
            if (at[2] != ' ' && at[2] != '\t')
                break;
            at += 2;
            while (*at == ' ' || *at == '\t')
                ++at;
            continue;
        }
        if (destination && fits) {
            if (length < size - 1)
                destination[length] = *at;
            else
                fits = false;
        }
        if (length < INT32_MAX - 1)
            ++length;
        ++at;
    }
    if (end)
        *end = at;
    if (!destination)
        return length + 1;
    if (size < 1)
        return -1;
    if (!fits) {
        destination[0] = '\0';
        return -1;
    }
    destination[length] = '\0';
    return 0;
}

std::int32_t WexoLibHeaderGet(const void*, const char* header, const char* name, char* destination, std::int32_t size,
                              const char** end)
{
    const char* value = WexoLibHeaderFind(header, name);
    if (!value)
        return -1;
    return WexoLibHeaderCopyValue(value, destination, size, end);
}

std::int32_t WexoLibStatusCode(const char* statusLine)
{
    const char* at = statusLine;
    while (*at && *at != '\r' && *at != ' ' && *at != '\t')
        ++at;
    if (*at != ' ' && *at != '\t')
        return 0;
    while (*at == ' ' || *at == '\t')
        ++at;
    const std::int64_t code = readBoundedNumber(at, INT32_MAX);
    return code > INT32_MAX ? 0 : static_cast<std::int32_t>(code);
}

std::int32_t WexoLibUrlAppendEscaped(char* url, std::int32_t size, const char* prefix, const char* value,
                                     const std::uint8_t* escapeTable)
{
    std::int32_t at = size > 0 ? WexoLibStrNLen(url, size) : 0;
    auto put = [&](char c) {
        if (at < size)
            url[at] = c;
        if (at < INT32_MAX)
            ++at;
    };
    for (const char* p = prefix; p && *p; ++p)
        put(*p);
    for (const char* v = value; v && *v; ++v) {
        const unsigned char c = static_cast<unsigned char>(*v);
        if (escapeTable[c]) {
            put(static_cast<char>(c));
        } else {
            put('%');
            put("0123456789ABCDEF"[c >> 4]);
            put("0123456789ABCDEF"[c & 0xF]);
        }
    }
    if (size > 0)
        url[at < size - 1 ? at : size - 1] = '\0';
    return at;
}

std::int32_t WexoLibUrlAppend(char* url, std::int32_t size, const char* prefix, const char* value)
{
    return WexoLibUrlAppendEscaped(url, size, prefix, value, kUrlEscapeTable.pass);
}

std::int32_t WexoLibUrlAppendInt(char* url, std::int32_t size, const char* prefix, std::int32_t value)
{
    char text[16];
    WexoLibPrintf(text, sizeof text, "%d", value);
    return WexoLibUrlAppend(url, size, prefix, text);
}
