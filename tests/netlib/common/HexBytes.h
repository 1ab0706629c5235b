#pragma once
// Byte strings in the tests' vectors: lower-case hexadecimal both ways.

#include <cstdint>
#include <string>
#include <vector>

namespace NetlibTest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(const std::string& text)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string hex(const std::uint8_t* bytes, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += "0123456789abcdef"[bytes[i] >> 4];
        text += "0123456789abcdef"[bytes[i] & 0xF];
    }
    return text;
}

inline std::string hex(const Bytes& bytes)
{
    return hex(bytes.data(), bytes.size());
}

} // namespace NetlibTest
