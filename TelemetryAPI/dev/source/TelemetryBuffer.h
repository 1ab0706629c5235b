#pragma once
// A byte-bounded queue of events. A full buffer drops its oldest events to make room; it never
// refuses a push. Only the events are stored: their payloads stay shared with every other copy.

#include "TelemetryAPI/dev/source/TelemetryEvent.h"

#include "support/allocator/YarroSTL.h"
#include "support/thread/Mutex.h"

#include <cstdint>

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

class TelemetryBuffer {
public:
    static constexpr std::uint32_t kCapacityBytes = 256000;

    TelemetryBuffer(Velmar::ILogger* logger, std::uint32_t capacityBytes);
    virtual ~TelemetryBuffer();
    TelemetryBuffer(const TelemetryBuffer&) = delete;
    TelemetryBuffer& operator=(const TelemetryBuffer&) = delete;

    // Appends, first dropping as many of the oldest events as the new one needs room; each drop
    // leaves a warning and a lost metric in the telemetry log.
    virtual void push(TelemetryEvent& event);
    // Puts the event in front when it fits; otherwise drops it without a word.
    virtual void pushFront(TelemetryEvent& event);
    // Takes the front event; false when the queue is empty.
    virtual bool pop(TelemetryEvent& out);

    bool isEmpty();
    std::uint32_t count();

private:
    YarroSTL::deque<TelemetryEvent> m_events;
    const std::uint32_t m_capacityBytes;
    std::uint32_t m_usedBytes = 0;
    Yarro::Thread::Mutex m_lock;
    // Held as every telemetry part holds its logger; the buffer itself writes only to the
    // telemetry log.
    [[maybe_unused]] Velmar::ILogger* m_logger;
};

} // namespace VelmarTelemetry
