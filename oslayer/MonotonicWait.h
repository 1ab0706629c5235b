#pragma once
// Inside the layer only: waiting on a condition for a Windows time-out in milliseconds.
// std::condition_variable times its waits on the steady clock, which is CLOCK_MONOTONIC here.

#include "oslayer/WinError.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <time.h>

namespace oslayer {
namespace detail {

using MonotonicClock = std::chrono::steady_clock;

inline MonotonicClock::time_point DeadlineAfter(DWORD milliseconds)
{
    return MonotonicClock::now() + std::chrono::milliseconds(milliseconds);
}

// One time limit for a whole exchange of several waits: each wait gets what is left of it.
class MonotonicDeadline {
public:
    explicit MonotonicDeadline(int milliseconds) : m_at(DeadlineAfter(static_cast<DWORD>(milliseconds))) {}
    // Milliseconds left, rounded up (poll's time-out); 0 once passed.
    int remainingMs() const
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_at - MonotonicClock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

private:
    MonotonicClock::time_point m_at;
};

// A point of a clock as the system calls take it (time since that clock's epoch).
inline timespec ToTimespec(std::chrono::nanoseconds sinceEpoch)
{
    return timespec { static_cast<time_t>(sinceEpoch.count() / 1000000000),
                      static_cast<long>(sinceEpoch.count() % 1000000000) };
}

// True once `ready` holds; false when `milliseconds` passed first (INFINITE never passes).
template <typename Ready>
bool WaitForMilliseconds(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                         DWORD milliseconds, Ready ready)
{
    if (milliseconds == INFINITE) {
        condition.wait(lock, ready);
        return true;
    }
    return condition.wait_until(lock, DeadlineAfter(milliseconds), ready);
}

} // namespace detail
} // namespace oslayer
