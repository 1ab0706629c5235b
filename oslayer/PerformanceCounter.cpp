#include "oslayer/PerformanceCounter.h"

#include "oslayer/ErrorMapping.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace oslayer {

namespace {
std::atomic<PerformanceFrequencyForTesting> gFrequencyMode {PerformanceFrequencyForTesting::Normal};
} // namespace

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
    switch (gFrequencyMode.load(std::memory_order_relaxed)) {
    case PerformanceFrequencyForTesting::Fails:
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    case PerformanceFrequencyForTesting::Zero:
        *frequency = 0;
        return true;
    case PerformanceFrequencyForTesting::Normal:
        break;
    }
    *frequency = 1000000000;
    return true;
}

void SetPerformanceFrequencyForTesting(PerformanceFrequencyForTesting mode)
{
    gFrequencyMode.store(mode, std::memory_order_relaxed);
}

} // namespace oslayer
