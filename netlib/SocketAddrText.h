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
