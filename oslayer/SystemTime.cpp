#include "oslayer/SystemTime.h"

#include <ctime>

namespace oslayer {

void GetSystemTimeAsFileTime(FileTime* fileTime)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = UnixToFileTime(now.tv_sec, now.tv_nsec);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info)
{
    tzset();
    // `timezone` is seconds west of UTC for standard time, as Bias is in minutes.
    info->Bias = static_cast<std::int32_t>(timezone / 60);
    return daylight ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_UNKNOWN;
}

} // namespace oslayer
