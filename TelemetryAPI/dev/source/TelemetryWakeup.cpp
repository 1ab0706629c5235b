#include "TelemetryAPI/dev/source/TelemetryWakeup.h"

namespace VelmarTelemetry {

void TelemetryWakeup::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

std::uint64_t TelemetryWakeup::generation()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_generation;
}

bool TelemetryWakeup::waitFor(std::uint64_t seen, std::chrono::milliseconds timeout)
{
    return waitUntil(seen, std::chrono::steady_clock::now() + timeout);
}

bool TelemetryWakeup::waitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; });
}

} // namespace VelmarTelemetry
