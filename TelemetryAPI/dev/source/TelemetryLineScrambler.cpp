#include "TelemetryAPI/dev/source/TelemetryLineScrambler.h"

namespace VelmarTelemetry {

std::uint8_t TelemetryLineScrambler::nextKeyByte(std::uint32_t& state)
{
    const std::uint64_t product = std::uint64_t(state) * 1103515245ull + 12345ull;
    state = static_cast<std::uint32_t>(product);
    return static_cast<std::uint8_t>(product >> 40);
}

YarroSTL::string8 TelemetryLineScrambler::scramble(const YarroSTL::string8& line)
{
    YarroSTL::string8 out;
    const std::size_t n = line.size();
    out.reserve(n + n / 8);
    for (std::size_t i = 0; i < n; ++i) {
        const auto previous = static_cast<std::uint8_t>(line[(i + n - 1) % n]);
        const auto current = static_cast<std::uint8_t>(line[i]);
        const auto rotated = static_cast<std::uint8_t>(((previous & 0x0F) << 4) | (current >> 4));
        const std::uint8_t masked = rotated ^ nextKeyByte(m_state);
        switch (masked) {
        case 0x00: out += "DN"; break;
        case 0x0A: out += "DL"; break;
        case 0xFF: out += "DE"; break;
        case 'D': out += "DD"; break;
        case 'R': out += "DR"; break;
        default: out.push_back(static_cast<char>(masked));
        }
    }
    return out;
}

} // namespace VelmarTelemetry
