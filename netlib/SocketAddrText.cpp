#include "netlib/SocketAddrText.h"

#include "netlib/WexoLibPrintf.h"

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
