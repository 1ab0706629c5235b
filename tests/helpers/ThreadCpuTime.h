#pragma once
// Bounds on the cost of an algorithm are checked against the CPU time of the thread that ran it:
// a loaded machine stretches the wall time of even a linear pass, never its CPU time, while a
// pass that is quadratic by mistake still takes minutes of it.

#include <chrono>
#include <ctime>

namespace VelmarTest {

class ThreadCpuTimer {
public:
    ThreadCpuTimer() : mStart(now()) {}

    std::chrono::nanoseconds elapsed() const { return now() - mStart; }

private:
    static std::chrono::nanoseconds now()
    {
        timespec ts {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    std::chrono::nanoseconds mStart;
};

} // namespace VelmarTest
