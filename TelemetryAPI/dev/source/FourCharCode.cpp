#include "TelemetryAPI/dev/source/FourCharCode.h"

namespace VelmarTelemetry {

std::uint32_t PackFourCharCode(const char* code, std::size_t count)
{
    unsigned char chars[4] = {'X', 'X', 'X', 'X'};
    if (code && count >= 1 && count <= 4)
        for (std::size_t i = 0; i < count; ++i)
            chars[i] = static_cast<unsigned char>(code[i]);
    return (std::uint32_t(chars[0]) << 24) | (std::uint32_t(chars[1]) << 16) | (std::uint32_t(chars[2]) << 8) |
           std::uint32_t(chars[3]);
}

} // namespace VelmarTelemetry
