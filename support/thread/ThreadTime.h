#pragma once
// The absolute time-outs of the thread library: every wait takes a deadline on the scale of
// GetThreadTime, a 32-bit millisecond count that wraps after about 49.7 days. Deadlines are
// compared with wrap-safe differences, so a deadline up to 24 days ahead stays correct across
// the wrap.

#include <cstdint>

namespace Yarro {
namespace Thread {

using ThreadTime = std::uint32_t;

constexpr ThreadTime kTimeoutNone = 0xFFFFFFFF;    // wait for ever
constexpr ThreadTime kTimeoutImmediate = 0;        // do not wait

// The system tick plus 10000, never one of the two special values above.
ThreadTime GetThreadTime();

// 0 yields the rest of the time slice; anything else sleeps that many milliseconds.
void ThreadSleep(std::uint32_t milliseconds);

// `base` + `milliseconds` as a deadline: the sum wraps like the tick, and a sum that lands on
// kTimeoutNone or kTimeoutImmediate is moved by one millisecond (to 0xFFFFFFFE or 1), so a
// computed deadline never turns into "wait for ever" or "do not wait".
ThreadTime ThreadTimeAdd(ThreadTime base, std::uint32_t milliseconds);

// The time left until `deadline` in milliseconds for a system wait: INFINITE (0xFFFFFFFF) for
// kTimeoutNone, 0 for kTimeoutImmediate or a deadline that has passed.
std::uint32_t RelativeTimeout(ThreadTime deadline);

// Whether GetThreadTime is at or past `deadline` (always for kTimeoutImmediate, never for
// kTimeoutNone).
bool ThreadTimeReached(ThreadTime deadline);

} // namespace Thread
} // namespace Yarro
