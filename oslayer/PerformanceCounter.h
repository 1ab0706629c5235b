#pragma once
// QueryPerformanceCounter and QueryPerformanceFrequency: a monotonic counter in nanoseconds, so
// the frequency is 1e9 counts per second.

#include <cstdint>

namespace oslayer {

bool QueryPerformanceCounter(std::int64_t* count);
bool QueryPerformanceFrequency(std::int64_t* frequency);

// Makes QueryPerformanceFrequency fail or report 0, so that tests reach their callers' fall-backs.
enum class PerformanceFrequencyForTesting { Normal, Fails, Zero };
void SetPerformanceFrequencyForTesting(PerformanceFrequencyForTesting mode);

} // namespace oslayer
