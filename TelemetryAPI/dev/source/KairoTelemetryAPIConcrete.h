#pragma once
// The one implementation of the telemetry interface: builds each captured event on the caller's
// thread, hands it to the persona and then to the event listeners, and stops at a developer's
// breakpoint when one is set for the metric.

#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"
#include "TelemetryAPI/dev/source/ITelemetryWriter.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "support/allocator/YarroSTL.h"

#include <cstdarg>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

class KairoTelemetryAPIConcrete : public KairoTelemetryAPI {
public:
    static constexpr const char* kBreakpointHandlerName = "TelemetryBreakpointHandler.exe";
    static constexpr int kBreakpointIgnoreExitCode = 3;
    static constexpr int kBreakpointsOffExitCode = 4;

    KairoTelemetryAPIConcrete(Velmar::ILogger* logger, std::shared_ptr<ITelemetryWriter> writer);
    ~KairoTelemetryAPIConcrete() override;

    // The manager's: a new persona, or none once telemetry shuts down.
    void setWriter(std::shared_ptr<ITelemetryWriter> writer);

    HardwareSurvey* getHardwareSurvey() override;
    void startHardwareSurvey() override;
    void setPersona(std::uint64_t userId, const char* locale, bool underage) override;
    std::int32_t resetPersona() override;
    void setSorvelFilter(const YarroSTL::string8& filter) override;
    void setReleaseFlag(bool release) override;
    void setLpxContext(const YarroSTL::string8& context) override;
    std::int32_t startSending() override;
    void setProductIdSuffix(const YarroSTL::string8& suffix) override;
    YarroSTL::string8 clearProductIdSuffix() override;
    bool hasProductIdSuffix() override;
    void setShutdownTimeout(std::uint32_t milliseconds) override;
    void setTelemetryLevel(bool all) override;
    void setUnderage(bool underage) override;
    void setSubscriberStatus(std::int32_t status) override;
    void addEventListener(ITelemetryEventListener* listener) override;
    void removeEventListener(ITelemetryEventListener* listener) override;
    std::int32_t CaptureTelemetryData(const TelemetryDataFormatTypes* types, ...) override;
    bool isNonCriticalEnabled() override;
    std::int32_t getTelemetryLevel() override;
    std::int32_t getUnderage() override;

protected:
    // `args` starts at the metric id; the caller keeps ownership and may use it again.
    void HandleTelemetryBreakpoint(const TelemetryDataFormatTypes* types, va_list args);

private:
    std::shared_ptr<ITelemetryWriter> writer() const;
    YarroSTL::string8 personaLocale(const char* locale);
    void notifyListeners(const TelemetryEvent& event);
    void IgnoreTelemetryBreakpoint(int metricId);
    static int GetTelemetryEnum(va_list args);

    // The manager swaps or drops the writer while any thread captures.
    mutable std::mutex m_writerLock;
    std::shared_ptr<ITelemetryWriter> m_writer;
    // Deliveries share the lock, so once removeEventListener returns the listener is not called
    // again. A listener must not add or remove listeners from its callback.
    std::shared_mutex m_listenersLock;
    YarroSTL::list<ITelemetryEventListener*> m_listeners;
    HardwareSurveyConcrete m_hardwareSurvey;
    Velmar::ILogger* m_logger;
};

} // namespace VelmarTelemetry
