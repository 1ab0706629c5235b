#pragma once
// QueryPerformanceCounter and QueryPerformanceFrequency: a monotonic counter in nanoseconds, so
// the frequency is 1e9 counts per second.

#include <cstdint>

namespace oslayer {

bool QueryPerformanceCounter(std::int64_t* count);
bool QueryPerformanceFrequency(std::int64_t* frequency);

} // namespace oslayer
