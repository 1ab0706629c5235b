#pragma once
// The process-wide owner of telemetry: builds the log writer, the persona, the interface and the
// two sender managers, serves the event filter and the censor words, reacts to the interface's
// notifications and shuts the senders down. Everything it builds lives until the process ends.

#include "TelemetryAPI/dev/source/TelemetryCensorWords.h"
#include "TelemetryAPI/dev/source/TelemetryManagerEvent.h"
#include "TelemetryAPI/dev/source/TelemetryWakeup.h"

#include "support/allocator/YarroSTL.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {
class KairoTelemetryAPIConcrete;
class TelemetryFilter;
class TelemetryLogWriter;
class TelemetrySenderManager;
} // namespace VelmarTelemetry

class TelemetryAPIManager {
public:
    enum State { kRunning = 0, kShuttingDown = 1, kShutDown = 2 };

    static constexpr std::uint32_t kDefaultShutdownTimeoutMs = 10000;
    static constexpr std::uint32_t kMaxShutdownTimeoutMs = 30000;
    // The longest wait between two looks at the senders while shutting down; a sender that has
    // shut down ends the wait at once.
    static constexpr std::uint32_t kShutdownPollMs = 200;

    // The single manager, built with `logger` on the first call; later calls ignore the argument.
    static TelemetryAPIManager* instance(Velmar::ILogger* logger);
    // The manager when it has been built, else null; builds nothing.
    static TelemetryAPIManager* existingInstance();

    TelemetryAPIManager(const TelemetryAPIManager&) = delete;
    TelemetryAPIManager& operator=(const TelemetryAPIManager&) = delete;

    // 0; acts only while running.
    std::int32_t notify(TelemetryManagerEvent event);
    std::shared_ptr<VelmarTelemetry::TelemetryFilter> getFilter();
    void resetFilter();
    void setShutdownTimeout(std::uint32_t milliseconds);
    VelmarTelemetry::CensorWords getCensorWords() const;
    // Replaces the words read from the account name; for tools that censor chosen words.
    void setCensorWords(const VelmarTelemetry::CensorWords& words);
    // Once: stops capture, shuts every sender manager down and waits for them up to the timeout.
    void internalShutdown();

    VelmarTelemetry::KairoTelemetryAPIConcrete* getApi() const { return m_api; }
    VelmarTelemetry::TelemetrySenderManager* getPrimarySenderManager() const { return m_primarySenderManager; }
    // The sampled sender's manager first, the primary sender's second.
    const YarroSTL::list<VelmarTelemetry::TelemetrySenderManager*>& getSenderManagers() const
    {
        return m_senderManagers;
    }
    std::int32_t getState() const { return m_state.load(); }

private:
    explicit TelemetryAPIManager(Velmar::ILogger* logger);
    void buildSenderManagers();
    bool allSenderManagersShutDown() const;
    // Steps 5.-6. of the shutdown: true when every sender manager shut down within `timeoutMs`.
    bool waitForSenderManagers(std::uint32_t timeoutMs);
    void newPersona();

    VelmarTelemetry::TelemetrySenderManager* m_primarySenderManager = nullptr;
    YarroSTL::list<VelmarTelemetry::TelemetrySenderManager*> m_senderManagers;
    VelmarTelemetry::KairoTelemetryAPIConcrete* m_api = nullptr;
    std::atomic<std::int32_t> m_state {kRunning};
    std::shared_ptr<VelmarTelemetry::TelemetryFilter> m_filter;
    VelmarTelemetry::TelemetryLogWriter* m_logWriter = nullptr;
    std::atomic<std::uint32_t> m_shutdownTimeoutMs {kDefaultShutdownTimeoutMs};
    // Woken by each sender manager that has shut down.
    VelmarTelemetry::TelemetryWakeup m_senderShutDown;
    VelmarTelemetry::CensorWords m_censorWords;
    Velmar::ILogger* m_logger;

    // Notifications and the shutdown's switch-over come from any thread; one at a time keeps the
    // interface's writer and the sender managers' readers on the same persona.
    std::mutex m_notifyLock;
    std::mutex m_filterLock;
    mutable std::mutex m_censorLock;
};
