#pragma once
// A telemetry interface that keeps every event its metric methods capture, built by the real event
// code from the variable arguments, together with the type list each capture passed. Captures may
// come from several threads; read `events` after they have ended.

#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace TelemetryTest {

struct CapturedEvent {
    const TelemetryDataFormatTypes* types;
    VelmarTelemetry::TelemetryEvent event;
};

class RecordingTelemetry : public KairoTelemetryAPI {
public:
    std::vector<CapturedEvent> events;
    VelmarTelemetry::HardwareSurvey* survey = &m_ownSurvey;
    std::int32_t telemetryLevel = 0;
    std::int32_t underage = 0;

    std::int32_t CaptureTelemetryData(const TelemetryDataFormatTypes* types, ...) override
    {
        va_list args;
        va_start(args, types);
        VelmarTelemetry::TelemetryEvent event(nullptr, types, args);
        va_end(args);
        std::lock_guard<std::mutex> guard(m_eventsLock);
        events.push_back({types, event});
        return 0;
    }

    VelmarTelemetry::HardwareSurvey* getHardwareSurvey() override { return survey; }
    std::int32_t getTelemetryLevel() override { return telemetryLevel; }
    std::int32_t getUnderage() override { return underage; }

    void startHardwareSurvey() override {}
    void setPersona(std::uint64_t, const char*, bool) override {}
    std::int32_t resetPersona() override { return 0; }
    void setSorvelFilter(const YarroSTL::string8&) override {}
    void setReleaseFlag(bool) override {}
    void setLpxContext(const YarroSTL::string8&) override {}
    std::int32_t startSending() override { return 0; }
    void setProductIdSuffix(const YarroSTL::string8&) override {}
    YarroSTL::string8 clearProductIdSuffix() override { return {}; }
    bool hasProductIdSuffix() override { return false; }
    void setShutdownTimeout(std::uint32_t) override {}
    void setTelemetryLevel(bool) override {}
    void setUnderage(bool) override {}
    void setSubscriberStatus(std::int32_t) override {}
    void addEventListener(ITelemetryEventListener*) override {}
    void removeEventListener(ITelemetryEventListener*) override {}
    bool isNonCriticalEnabled() override { return false; }

    // The only event captured since the last call; fails the test when there is not exactly one.
    VelmarTelemetry::TelemetryEvent takeOne();

private:
    std::mutex m_eventsLock;
    VelmarTelemetry::HardwareSurveyConcrete m_ownSurvey;
};

// "MODULE/GROUP/STRING" of an event.
std::string codesOf(const VelmarTelemetry::TelemetryEvent& event);
// The attribute text of an event without its leading and trailing blank.
std::string paramsOf(const VelmarTelemetry::TelemetryEvent& event);
// The attribute types of a type list as "text u32 ...", after checking its two leading u32 entries.
std::string attributeTypesOf(const TelemetryDataFormatTypes* types);

} // namespace TelemetryTest
