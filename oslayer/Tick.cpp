#include "oslayer/Tick.h"

#include <atomic>
#include <cstdint>
#include <time.h>

namespace oslayer {

namespace {

std::atomic<std::uint32_t> gTickBias { 0 };

std::uint64_t MonotonicMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u
        + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace

DWORD GetTickCount()
{
    return static_cast<DWORD>(MonotonicMilliseconds()) + gTickBias.load(std::memory_order_relaxed);
}

DWORD timeGetTime()
{
    return GetTickCount();
}

void SetTickCountForTesting(DWORD value)
{
    gTickBias.store(value - static_cast<DWORD>(MonotonicMilliseconds()), std::memory_order_relaxed);
}

void ResetTickCountForTesting()
{
    gTickBias.store(0, std::memory_order_relaxed);
}

} // namespace oslayer
