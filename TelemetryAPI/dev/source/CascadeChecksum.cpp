#include "TelemetryAPI/dev/source/CascadeChecksum.h"

namespace VelmarTelemetry {

void CascadeChecksum(const void* bytes, std::size_t count, std::uint64_t (&state)[kCascadeChecksumLanes])
{
    const auto* p = static_cast<const signed char*>(bytes);
    for (std::size_t i = 0; p && i < count; ++i) {
        state[0] += static_cast<std::uint64_t>(static_cast<std::int64_t>(p[i]));
        state[1] += state[0];
        state[2] += state[1];
        state[3] += state[2];
    }
}

} // namespace VelmarTelemetry
