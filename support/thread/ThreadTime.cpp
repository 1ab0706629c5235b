#include "support/thread/ThreadTime.h"

#include "oslayer/Sync.h"
#include "oslayer/Tick.h"

namespace Yarro {
namespace Thread {

namespace {

constexpr std::uint32_t kTickOffset = 10000;

// The signed distance from `now` to `deadline`; positive while the deadline lies ahead.
std::int32_t TimeUntil(ThreadTime deadline, ThreadTime now)
{
    return static_cast<std::int32_t>(deadline - now);
}

} // namespace

ThreadTime ThreadTimeAdd(ThreadTime base, std::uint32_t milliseconds)
{
    const ThreadTime sum = base + milliseconds;
    if (sum == kTimeoutNone)
        return sum - 1;
    if (sum == kTimeoutImmediate)
        return sum + 1;
    return sum;
}

ThreadTime GetThreadTime()
{
    return ThreadTimeAdd(oslayer::GetTickCount(), kTickOffset);
}

void ThreadSleep(std::uint32_t milliseconds)
{
    if (milliseconds == 0)
        oslayer::SwitchToThread();
    else
        oslayer::SleepEx(milliseconds, true);
}

std::uint32_t RelativeTimeout(ThreadTime deadline)
{
    if (deadline == kTimeoutNone)
        return oslayer::INFINITE;
    if (deadline == kTimeoutImmediate)
        return 0;
    const std::int32_t left = TimeUntil(deadline, GetThreadTime());
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

bool ThreadTimeReached(ThreadTime deadline)
{
    if (deadline == kTimeoutImmediate)
        return true;
    if (deadline == kTimeoutNone)
        return false;
    return TimeUntil(deadline, GetThreadTime()) <= 0;
}

} // namespace Thread
} // namespace Yarro
