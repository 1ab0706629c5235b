#pragma once
// Text forms of socket addresses. A socket address starts with its 16-bit family: 2 (IPv4: port
// at bytes 2-3 and address at bytes 4-7, both in network order) or 23 (IPv6: port at bytes 2-3,
// address at bytes 8-23).

#include <cstdint>

constexpr std::uint16_t kWexoFamilyIpv4 = 2;
constexpr std::uint16_t kWexoFamilyIpv6 = 23;

// Dotted decimal of a host-order address into `buffer` (16 bytes suffice); returns `buffer`.
char* SocketIpv4ToText(std::uint32_t address, char* buffer);

// The address's text (no port) into `buffer`, cut and terminated within `size`; returns
// `buffer`, or null for another family.
char* SocketAddrToText(const void* address, char* buffer, std::int32_t size);

// Four dotted decimal numbers, each 0-255, and nothing after them; 0 for any other text. (Numbers
// are not taken modulo 256 and trailing characters are not ignored: "300.1.1.1" or "1.2.3.4x"
// would otherwise name a different host than the one written.)
std::uint32_t SocketTextToIpv4(const char* text);

// Parses `text` into the address for the family already set in its first two bytes (2: dotted
// IPv4 at bytes 4-7; 23: up to eight ":"-separated hexadecimal groups, "::" for a run of zero
// groups, an optional dotted IPv4 tail, at bytes 8-23). 0, or -1 when the text does not parse.
std::int32_t SocketAddrFromText(void* address, const char* text);
