#include "oslayer/PerformanceCounter.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <ctime>

namespace oslayer {

bool QueryPerformanceCounter(std::int64_t* count)
{
    timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    *count = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return true;
}

bool QueryPerformanceFrequency(std::int64_t* frequency)
{
    *frequency = 1000000000;
    return true;
}

} // namespace oslayer
