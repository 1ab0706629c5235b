#pragma once
// Stands between the telemetry manager and one sender: starts the sender once sending is
// allowed, and when the persona changes makes it flush the old reader completely before it
// receives the new one.

#include "TelemetryAPI/dev/source/ITelemetryManagerCallback.h"
#include "TelemetryAPI/dev/source/ITelemetryReader.h"
#include "TelemetryAPI/dev/source/ITelemetrySender.h"

#include "support/allocator/YarroSTL.h"
#include "support/thread/Mutex.h"

#include <cstdint>
#include <memory>

namespace VelmarTelemetry {

class TelemetryWakeup;

enum TelemetrySendingState {
    TELEMETRY_SENDING_STATE_NO_READER = 0,
    TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG = 1,
    TELEMETRY_SENDING_STATE_SENDING = 2,
    TELEMETRY_SENDING_STATE_FLUSHING = 3,
    TELEMETRY_SENDING_STATE_SHUTTING_DOWN = 4,
    TELEMETRY_SENDING_STATE_SHUTDOWN = 5,
};

class TelemetrySenderManager : public ITelemetryManagerCallback {
public:
    explicit TelemetrySenderManager(const char* name);
    ~TelemetrySenderManager() override;
    TelemetrySenderManager(const TelemetrySenderManager&) = delete;
    TelemetrySenderManager& operator=(const TelemetrySenderManager&) = delete;

    void setTelemetrySender(std::shared_ptr<ITelemetrySender> sender);
    // Woken whenever this manager has shut down, so that the shutdown's wait ends then. Set while
    // the telemetry manager builds, before any other thread knows this manager.
    void setShutDownWakeup(TelemetryWakeup* wakeup);
    void setTelemetryReader(std::shared_ptr<ITelemetryReader> reader);
    void readyToSend();
    void shutdown();
    void telemetryReaderFlushComplete() override;

    std::int32_t getState();
    // Calls the sender's forceAuthentication under the manager's lock, when there is a sender.
    void forceAuthentication();

private:
    void logLine(bool error, const char* function, const char* message) const;
    // The state's last change, under m_lock.
    void enterShutDown();

    std::shared_ptr<ITelemetrySender> m_Sender;
    YarroSTL::list<std::shared_ptr<ITelemetryReader>> m_pendingReaders;
    std::shared_ptr<ITelemetryReader> m_reader;
    std::int32_t m_TelemetrySendingState = TELEMETRY_SENDING_STATE_NO_READER;
    // Guards every field above. The sender's slots are called while it is held, and the sender
    // calls back on its own thread, taking it again: a sender must only record a flush request
    // in its slots, never wait there for a lock under which it calls back. Recursive, for a
    // sender that answers at once on the calling thread.
    Yarro::Thread::Mutex m_lock;
    bool m_shutdownCalled = false;
    TelemetryWakeup* m_shutDownWakeup = nullptr;
    YarroSTL::string8 m_name;
};

} // namespace VelmarTelemetry
