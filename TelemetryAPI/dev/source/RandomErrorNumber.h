#pragma once
// The random id that links the two events of one download error.

#include <cstdint>

namespace VelmarTelemetry {

// The first output of a 32-bit Mersenne Twister seeded from the system's random device; a new
// generator each call, so any thread may call it.
std::uint32_t RandomErrorNumber();

} // namespace VelmarTelemetry
