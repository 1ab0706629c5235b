#pragma once
// The persona's reading side: the senders take events out through it.

#include "TelemetryAPI/dev/source/TelemetryEvent.h"

#include "support/allocator/YarroSTL.h"

#include <cstdint>

namespace VelmarTelemetry {

class ITelemetryReader {
public:
    virtual ~ITelemetryReader() = default;
    // Gives back an event the sender could not finish; it is handed out again first.
    virtual void returnEvent(TelemetryEvent& event) = 0;
    // The next event to send (critical ones first), or an empty event.
    virtual TelemetryEvent getNextEvent() = 0;
    virtual TelemetryEvent getNextSorvelEvent() = 0;
    virtual std::uint32_t getLocaleCode() = 0;
    virtual YarroSTL::string8 getLocale() = 0;
    // The plain user id only while non-critical telemetry is allowed; the hashed one otherwise.
    virtual std::uint64_t getUserId() = 0;
    virtual std::uint64_t getHashedUserId() = 0;
};

} // namespace VelmarTelemetry
