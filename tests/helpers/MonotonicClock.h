#pragma once
// The monotonic clock in whole milliseconds, the count the layer's ticks follow: cases that bound
// a tick, a deadline or a wait read it around the call they check. Comparable between processes.

#include <cstdint>
#include <ctime>

namespace VelmarTest {

inline std::int64_t monotonicMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace VelmarTest
