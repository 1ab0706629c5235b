#pragma once
// The process clock and the local time zone.

#include <cstddef>
#include <cstdint>

namespace Yarro {
namespace StdC {

// Nanoseconds since 1970-01-01 UTC: a wall-clock base read once per process (microsecond
// resolution) plus a monotonic stopwatch, so later wall-clock changes do not move it.
std::uint64_t GetTimeNanoseconds();

// The local zone's standard offset east of UTC in seconds (daylight saving not applied).
std::int64_t GetTimeZoneOffsetSeconds();

// The run-time library's zone name, the daylight one when asked; true when it fits `buffer`.
bool GetTimeZoneName(char* buffer, std::size_t capacity, bool daylight);

// Reads the time-stamp counter once; byte i is byte (i mod 8) of it, least significant first.
void FillBytesFromCycleCounter(void* buffer, std::size_t length);

} // namespace StdC
} // namespace Yarro
