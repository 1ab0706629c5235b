#pragma once
// Four-character codes: telemetry's event and attribute names as 32-bit values whose first
// character is the most significant byte.

#include <cstddef>
#include <cstdint>

namespace VelmarTelemetry {

// The first `count` characters (1 to 4) followed by an "X" for each missing one; "XXXX" for a
// count of 0 or above 4. Callers pass the code's length capped at 4.
std::uint32_t PackFourCharCode(const char* code, std::size_t count);

} // namespace VelmarTelemetry
