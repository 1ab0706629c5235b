#include "netlib/SocketAddrText.h"

#include "netlib/WexoLibPrintf.h"
#include "oslayer/HexDigit.h"

#include <cstring>

namespace {

// The IPv6 text: the longest run of two or more zero groups (the first of equal runs) becomes
// "::"; IPv4-mapped and 64:ff9b::/96 addresses end in dotted decimal.
void ipv6Text(const unsigned char* bytes, char* buffer, std::int32_t size)
{
    std::uint32_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = (static_cast<std::uint32_t>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    static const unsigned char kMapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
    static const unsigned char kTranslated[4] = { 0x00, 0x64, 0xFF, 0x9B };
    const bool ipv4Tail = std::memcmp(bytes, kMapped, 12) == 0 || std::memcmp(bytes, kTranslated, 4) == 0;

    int runStart = -1;
    int runLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > runLength) {
            runStart = i;
            runLength = j - i;
        }
        i = j;
    }

    std::int32_t at = 0;
    auto rest = [&] { return at < size ? size - at : 0; };
    auto write = [&](std::int32_t n) { at = at + n < size ? at + n : (size > 0 ? size - 1 : 0); };
    for (int i = 0; i < 8;) {
        if (ipv4Tail && i > 5)
            break;
        if (i == runStart && runLength >= 2) {
            write(WexoLibPrintf(buffer + at, rest(), i == 0 ? "::" : ":"));
            i += runLength;
            continue;
        }
        write(WexoLibPrintf(buffer + at, rest(), i == 7 ? "%x" : "%x:", groups[i]));
        ++i;
    }
    if (ipv4Tail)
        WexoLibPrintf(buffer + at, rest(), "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
}

} // namespace

char* SocketIpv4ToText(std::uint32_t address, char* buffer)
{
    WexoLibPrintf(buffer, 16, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return buffer;
}

char* SocketAddrToText(const void* address, char* buffer, std::int32_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(address);
    std::uint16_t family = 0;
    std::memcpy(&family, bytes, sizeof family);
    if (family == kWexoFamilyIpv4) {
        char text[16];
        const std::uint32_t ipv4 = (static_cast<std::uint32_t>(bytes[4]) << 24) | (static_cast<std::uint32_t>(bytes[5]) << 16)
            | (static_cast<std::uint32_t>(bytes[6]) << 8) | bytes[7];
        WexoLibPrintf(buffer, size, "%s", SocketIpv4ToText(ipv4, text));
        return buffer;
    }
    if (family == kWexoFamilyIpv6) {
        ipv6Text(bytes + 8, buffer, size);
        return buffer;
    }
    return nullptr;
}

namespace {

// A decimal octet at `text`: its value and the text after it, or null.
const char* readOctet(const char* text, std::uint32_t* value)
{
    std::uint32_t number = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        number = number * 10 + static_cast<std::uint32_t>(*text - '0');
        if (++digits > 3 || number > 255)
            return nullptr;
        ++text;
    }
    if (digits == 0)
        return nullptr;
    *value = number;
    return text;
}

// Dotted IPv4 at `text` into `*address`; the text after it, or null.
const char* readIpv4(const char* text, std::uint32_t* address)
{
    std::uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t octet = 0;
        text = readOctet(text, &octet);
        if (!text)
            return nullptr;
        if (i < 3) {
            if (*text != '.')
                return nullptr;
            ++text;
        }
        result = (result << 8) | octet;
    }
    *address = result;
    return text;
}

bool readIpv6(const char* text, unsigned char* bytes)
{
    std::uint16_t groups[8] = {};
    int count = 0;
    int gap = -1; // index where "::" stands
    if (text[0] == ':') {
        if (text[1] != ':')
            return false;
        gap = 0;
        text += 2;
    }
    while (*text) {
        if (count >= 8)
            return false;
        std::uint32_t ipv4 = 0;
        const char* afterIpv4 = count <= 6 ? readIpv4(text, &ipv4) : nullptr;
        if (afterIpv4 && *afterIpv4 == '\0') {
            groups[count++] = static_cast<std::uint16_t>(ipv4 >> 16);
            groups[count++] = static_cast<std::uint16_t>(ipv4 & 0xFFFF);
            text = afterIpv4;
            break;
        }
        std::uint32_t group = 0;
        int digits = 0;
        int digit = 0;
        while ((digit = oslayer::HexDigitValue(static_cast<unsigned char>(*text))) >= 0) {
            group = (group << 4) | static_cast<std::uint32_t>(digit);
            if (++digits > 4)
                return false;
            ++text;
        }
        if (digits == 0)
            return false;
        groups[count++] = static_cast<std::uint16_t>(group);
        if (*text == '\0')
            break;
        if (*text != ':')
            return false;
        ++text;
        if (*text == ':') {
            if (gap >= 0)
                return false;
            gap = count;
            ++text;
        } else if (*text == '\0') {
            return false;
        }
    }
    if (gap < 0 && count != 8)
        return false;
    if (gap >= 0 && count > 7)
        return false;
    std::uint16_t full[8] = {};
    if (gap < 0) {
        std::memcpy(full, groups, sizeof full);
    } else {
        for (int i = 0; i < gap; ++i)
            full[i] = groups[i];
        const int tail = count - gap;
        for (int i = 0; i < tail; ++i)
            full[8 - tail + i] = groups[gap + i];
    }
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(full[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(full[i] & 0xFF);
    }
    return true;
}

} // namespace

std::uint32_t SocketTextToIpv4(const char* text)
{
    std::uint32_t address = 0;
    if (!text)
        return 0;
    const char* end = readIpv4(text, &address);
    return end && *end == '\0' ? address : 0;
}

std::int32_t SocketAddrFromText(void* address, const char* text)
{
    auto* bytes = static_cast<unsigned char*>(address);
    if (!bytes || !text)
        return -1;
    std::uint16_t family = 0;
    std::memcpy(&family, bytes, sizeof family);
    if (family == kWexoFamilyIpv4) {
        std::uint32_t ipv4 = 0;
        const char* end = readIpv4(text, &ipv4);
        if (!end || *end != '\0')
            return -1;
        bytes[4] = static_cast<unsigned char>(ipv4 >> 24);
        bytes[5] = static_cast<unsigned char>(ipv4 >> 16);
        bytes[6] = static_cast<unsigned char>(ipv4 >> 8);
        bytes[7] = static_cast<unsigned char>(ipv4);
        return 0;
    }
    if (family == kWexoFamilyIpv6) {
        unsigned char parsed[16];
        if (!readIpv6(text, parsed))
            return -1;
        std::memcpy(bytes + 8, parsed, sizeof parsed);
        return 0;
    }
    return -1;
}
