#pragma once
// Receives every event that reached the persona, on the thread that recorded it.

#include "TelemetryAPI/dev/source/TelemetryEvent.h"

#include <cstdint>

class ITelemetryEventListener {
public:
    virtual ~ITelemetryEventListener() = default;
    // The texts and the map are valid only during the call.
    virtual void onTelemetryEvent(std::uint64_t timestamp, const char* moduleCode, const char* groupCode,
                                  const char* stringCode,
                                  const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) = 0;
};
