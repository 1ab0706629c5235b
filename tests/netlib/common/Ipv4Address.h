#pragma once
// The socket layer's 16-byte IPv4 socket address: family 2, then port and address in network
// order.

#include <cstdint>
#include <cstring>
#include <vector>

namespace NetlibTest {

inline std::vector<unsigned char> ipv4Address(std::uint32_t address, std::uint16_t port)
{
    std::vector<unsigned char> bytes(16, 0);
    const std::uint16_t family = 2;
    std::memcpy(bytes.data(), &family, 2);
    bytes[2] = static_cast<unsigned char>(port >> 8);
    bytes[3] = static_cast<unsigned char>(port);
    bytes[4] = static_cast<unsigned char>(address >> 24);
    bytes[5] = static_cast<unsigned char>(address >> 16);
    bytes[6] = static_cast<unsigned char>(address >> 8);
    bytes[7] = static_cast<unsigned char>(address);
    return bytes;
}

} // namespace NetlibTest
