#pragma once
// The primary sender: a thread of its own ("KairoTelemetryServerIOThread") steps a state machine
// every 200 ms (closer together while it flushes, though never posting again sooner than 200 ms
// after a failed upload) that builds and configures the telemetry client, authenticates it, checks
// the country ban list, connects, feeds it the reader's events, flushes, restarts after errors and
// stops. Every step holds m_lock; the flush-complete
// notification is made after it is released, since the sender manager calls in here while
// holding its own lock.

#include "TelemetryAPI/dev/source/ITelemetrySender.h"
#include "TelemetryAPI/dev/source/TelemetryWakeup.h"

#include "support/thread/Mutex.h"
#include "support/thread/Thread.h"

#include <chrono>
#include <cstdint>
#include <memory>

struct WexoTelemetryRef;

namespace VelmarTelemetry {

class ITelemetryManagerCallback;

class KairoTelemetryServerIO : public ITelemetrySender {
public:
    enum State : std::int32_t {
        SERVERIO_STATE_STARTUP = 0,
        SERVERIO_STATE_AUTHENTICATE = 1,
        SERVERIO_STATE_NOT_CONNECTED = 2,
        SERVERIO_STATE_COUNTRY_DISABLED = 3,
        SERVERIO_STATE_CONNECTED = 4,
        SERVERIO_STATE_SENDING = 5,
        SERVERIO_STATE_FLUSH = 6,
        SERVERIO_STATE_FLUSH_COMPLETE = 7,
        SERVERIO_STATE_SHUTDOWN_AND_RESTART = 8,
        SERVERIO_STATE_END = 9,
        SERVERIO_STATE_READY_TO_DESTRUCT = 10,
        SERVERIO_STATE_INVALID = 11,
    };

    KairoTelemetryServerIO();
    ~KairoTelemetryServerIO() override;
    KairoTelemetryServerIO(const KairoTelemetryServerIO&) = delete;
    KairoTelemetryServerIO& operator=(const KairoTelemetryServerIO&) = delete;

    void startup(ITelemetryManagerCallback* callback, std::shared_ptr<ITelemetryReader> reader) override;
    void flushAndDestroyTelemetryReader() override;
    void setTelemetryReader(std::shared_ptr<ITelemetryReader> reader) override;
    void forceAuthentication() override;

    std::int32_t ioState();
    static const char* stateName(std::int32_t state);
    std::uint32_t filteredCount();

private:
    static int stateMachine(void* context);
    // One step under m_lock; true when the manager is to be told that the flush completed.
    bool step();
    // Under m_lock, after a step: how long to wait before the next one (none before a step that
    // only reports or tears down for a flush, a short wait while a flush is on its way).
    std::chrono::milliseconds waitBeforeNextStep() const;
    void configureTelemetrySDK();
    void authenticateTelemetrySDK();
    bool isDisabledCountry();
    void connectToTelemetryServer();
    void sendTelemetryToSDK();
    // Pumps the client; with `flush`, asks it to send what it holds once no upload is out and the
    // pause after a failed one is over.
    void telemetryApiUpdateHelper(bool flush = false);
    void flushTelemetryReaderAndSDK();
    void destroyClient();

    ITelemetryManagerCallback* m_managerCallback = nullptr;
    std::shared_ptr<ITelemetryReader> m_reader;
    Yarro::Thread::Mutex m_lock;
    WexoTelemetryRef* m_telemetryApiRef = nullptr;
    std::unique_ptr<Yarro::Thread::Thread> m_thread;
    std::int32_t mState = SERVERIO_STATE_INVALID;
    std::int32_t m_previousState = SERVERIO_STATE_INVALID;
    std::int32_t m_stepState = SERVERIO_STATE_INVALID;
    std::uint64_t m_authUserId = 0;
    std::uint64_t m_authHashedUserId = 0;
    std::uint32_t m_disabledLocaleCode = 0;
    bool m_flushRequested = false;
    std::uint32_t m_filteredCount = 0;
    // Ends the wait between two steps when a flush is asked for: the shutdown's flush starts with
    // the next step at once, not up to a step's time later.
    TelemetryWakeup m_stepWakeup;
    // Of the client's uploads: one posted and not answered yet; one failed and waiting to be posted
    // again; and when a failed one may be posted again.
    bool m_uploadOut = false;
    bool m_failedBodyWaits = false;
    std::chrono::steady_clock::time_point m_retryNotBefore {};
};

} // namespace VelmarTelemetry
