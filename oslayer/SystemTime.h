#pragma once
// The wall clock and the local time zone, as GetSystemTimeAsFileTime and GetTimeZoneInformation
// report them.

#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

// 100-nanosecond intervals since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(std::uint64_t* fileTime);

// The fields of TIME_ZONE_INFORMATION the system reads: minutes west of UTC, standard time.
struct TIME_ZONE_INFORMATION {
    std::int32_t Bias = 0;
};

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Reads the zone from the TZ environment variable or the system's zone (as tzset does).
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

} // namespace oslayer
