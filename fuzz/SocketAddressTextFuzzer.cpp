// Address texts of any bytes: the dotted IPv4 reader, the IPv6 reader and the writer. Every text
// that parses must be written back to a text that parses to the same address.

#include "common/FuzzSupport.h"
#include "netlib/SocketAddrText.h"

#include <cstring>

namespace {

using VelmarFuzz::check;

void roundTrip(std::uint16_t family, const char* input)
{
    unsigned char address[28] = {};
    std::memcpy(address, &family, 2);
    if (SocketAddrFromText(address, input) != 0)
        return;
    char text[64];
    check(SocketAddrToText(address, text, sizeof text) == text, "a parsed address has no text");
    check(std::strlen(text) < sizeof text, "the text overran");
    unsigned char again[28] = {};
    std::memcpy(again, &family, 2);
    check(SocketAddrFromText(again, text) == 0, "a written text does not parse");
    check(std::memcmp(address, again, sizeof address) == 0, "the written text names another address");
    // A short buffer is cut and terminated.
    char shortText[5];
    SocketAddrToText(address, shortText, sizeof shortText);
    check(std::strlen(shortText) < sizeof shortText, "a short buffer overran");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);
    const char* input = text.text.get();
    const std::uint32_t ipv4 = SocketTextToIpv4(input);
    if (ipv4 != 0) {
        char written[16];
        check(SocketTextToIpv4(SocketIpv4ToText(ipv4, written)) == ipv4, "dotted text round trip");
    }
    roundTrip(kWexoFamilyIpv4, input);
    roundTrip(kWexoFamilyIpv6, input);
    return 0;
}
