#pragma once
// A wait that a change of state ends early. The telemetry threads wait a fixed time between
// looks at a state that another thread changes (the sender's step, the shutdown's look at the
// senders); the changing side calls wake(), so that the next look comes at once instead of at
// the end of the wait. A waiter reads generation() before it looks at the state and passes it
// to waitFor(): a wake that comes between the look and the wait is not lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VelmarTelemetry {

class TelemetryWakeup {
public:
    TelemetryWakeup() = default;
    TelemetryWakeup(const TelemetryWakeup&) = delete;
    TelemetryWakeup& operator=(const TelemetryWakeup&) = delete;

    // Ends every wait that began with an earlier generation. Takes no lock of the caller's, so it
    // may be called under any of them.
    void wake();
    std::uint64_t generation();
    // Waits until a wake after `seen` or until `timeout` has passed; true when woken.
    bool waitFor(std::uint64_t seen, std::chrono::milliseconds timeout);
    // The same up to a point in time.
    bool waitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_generation = 0;
};

} // namespace VelmarTelemetry
