#pragma once
// The persona's writing side: the interface records events and consent through it.

#include "support/allocator/YarroSTL.h"

#include <cstdint>

namespace VelmarTelemetry {

class TelemetryEvent;

class ITelemetryWriter {
public:
    virtual ~ITelemetryWriter() = default;
    virtual void writeEvent(TelemetryEvent& event) = 0;
    virtual void setLocale(const YarroSTL::string8& locale) = 0;
    virtual void setUserId(std::uint64_t userId) = 0;
    virtual void setUnderage(bool underage) = 0;
    // 0 not set, 1 true, 2 false.
    virtual std::int32_t getUnderage() = 0;
    virtual void setTelemetryLevel(bool all) = 0;
    // 0 not set, 1 critical only, 2 all.
    virtual std::int32_t getTelemetryLevel() = 0;
    virtual bool isNonCriticalEnabled() = 0;
    virtual void setSubscriberStatus(std::int32_t status) = 0;
};

} // namespace VelmarTelemetry
