#include "oslayer/SystemTime.h"

#include <ctime>

namespace oslayer {

void GetSystemTimeAsFileTime(std::uint64_t* fileTime)
{
    constexpr std::uint64_t kFrom1601To1970 = 116444736000000000ull;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = kFrom1601To1970 + static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
                static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info)
{
    tzset();
    // `timezone` is seconds west of UTC for standard time, as Bias is in minutes.
    info->Bias = static_cast<std::int32_t>(timezone / 60);
    return daylight ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_UNKNOWN;
}

} // namespace oslayer
