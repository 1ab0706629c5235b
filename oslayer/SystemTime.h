#pragma once
// The wall clock and the local time zone, as GetSystemTimeAsFileTime and GetTimeZoneInformation
// report them.

#include "oslayer/FileTime.h"
#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

void GetSystemTimeAsFileTime(FileTime* fileTime);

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
