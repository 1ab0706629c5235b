#pragma once
// Bounds on the cost of an algorithm are checked against the CPU time of the thread that ran it:
// a loaded machine stretches the wall time of even a linear pass, never its CPU time, while a
// pass that is quadratic by mistake still takes minutes of it.

#include <chrono>
#include <ctime>

namespace VelmarTest {

// `Clock` CLOCK_PROCESS_CPUTIME_ID counts every thread of the process, for work that a call hands
// to threads of its own.
template <clockid_t Clock>
class CpuTimer {
public:
    CpuTimer() : mStart(now()) {}

    std::chrono::nanoseconds elapsed() const { return now() - mStart; }

private:
    static std::chrono::nanoseconds now()
    {
        timespec ts {};
        ::clock_gettime(Clock, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    std::chrono::nanoseconds mStart;
};

using ThreadCpuTimer = CpuTimer<CLOCK_THREAD_CPUTIME_ID>;
using ProcessCpuTimer = CpuTimer<CLOCK_PROCESS_CPUTIME_ID>;

} // namespace VelmarTest
