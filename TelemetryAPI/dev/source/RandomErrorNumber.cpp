#include "TelemetryAPI/dev/source/RandomErrorNumber.h"

#include <random>

namespace VelmarTelemetry {

std::uint32_t RandomErrorNumber()
{
    std::random_device device;
    std::mt19937 generator(device());
    return static_cast<std::uint32_t>(generator());
}

} // namespace VelmarTelemetry
