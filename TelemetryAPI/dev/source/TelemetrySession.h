#pragma once
// One game, install or download session of a content id: the id and start time that every event
// of the session carries, so the servers can join its start to its end.

#include "support/allocator/YarroSTL.h"

#include <cstdint>

namespace VelmarTelemetry {

struct TelemetrySession {
    // Takes the session id and the start time from the clocks now.
    explicit TelemetrySession(const YarroSTL::string8& contentId);
    virtual ~TelemetrySession() = default;
    TelemetrySession(const TelemetrySession&) = delete;
    TelemetrySession& operator=(const TelemetrySession&) = delete;

    // The processor's cycle counter at the start: distinct for sessions started apart.
    std::uint64_t sessionId = 0;
    // Whole seconds since 1970.
    std::uint32_t startTime = 0;
    YarroSTL::string8 contentId;
};

} // namespace VelmarTelemetry
