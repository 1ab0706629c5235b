#include "TelemetryAPI/dev/source/TelemetryBuffer.h"

#include "TelemetryAPI/dev/source/MutexGuard.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

namespace VelmarTelemetry {

TelemetryBuffer::TelemetryBuffer(Velmar::ILogger* logger, std::uint32_t capacityBytes)
    : m_capacityBytes(capacityBytes), m_logger(logger)
{
}

TelemetryBuffer::~TelemetryBuffer() = default;

void TelemetryBuffer::push(TelemetryEvent& event)
{
    // Making room and appending are one locked step, so concurrent writers never push the buffer
    // past its bound. The dropped events are logged after the lock is left: the log writes files.
    YarroSTL::vector<TelemetryEvent> dropped;
    {
        MutexGuard guard(m_lock);
        while (m_usedBytes + event.getSize() > m_capacityBytes && !m_events.empty()) {
            dropped.push_back(m_events.front());
            m_usedBytes -= m_events.front().getSize();
            m_events.pop_front();
        }
        m_events.push_back(event);
        m_usedBytes += event.getSize();
    }
    if (dropped.empty())
        return;
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance()) {
        for (const TelemetryEvent& lost : dropped) {
            log->logWarning("TelemetryBuffer is full removing an event to make space");
            log->logLostMetric(lost);
        }
    }
}

void TelemetryBuffer::pushFront(TelemetryEvent& event)
{
    MutexGuard guard(m_lock);
    if (m_usedBytes + event.getSize() > m_capacityBytes)
        return;
    m_events.push_front(event);
    m_usedBytes += event.getSize();
}

bool TelemetryBuffer::pop(TelemetryEvent& out)
{
    MutexGuard guard(m_lock);
    if (m_events.empty())
        return false;
    out = std::move(m_events.front());
    m_events.pop_front();
    m_usedBytes -= out.getSize();
    return true;
}

bool TelemetryBuffer::isEmpty()
{
    MutexGuard guard(m_lock);
    return m_events.empty();
}

std::uint32_t TelemetryBuffer::count()
{
    MutexGuard guard(m_lock);
    return static_cast<std::uint32_t>(m_events.size());
}

} // namespace VelmarTelemetry
