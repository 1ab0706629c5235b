#include "TelemetryAPI/dev/source/TelemetrySenderManager.h"

#include "TelemetryAPI/dev/source/MutexGuard.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryWakeup.h"

#include <cstdio>

namespace VelmarTelemetry {

namespace {

constexpr const char* kSetReader = "VelmarTelemetry::TelemetrySenderManager::setTelemetryReader";
constexpr const char* kSetSender = "VelmarTelemetry::TelemetrySenderManager::setTelemetrySender";
constexpr const char* kReadyToSend = "VelmarTelemetry::TelemetrySenderManager::readyToSend";
constexpr const char* kShutdown = "VelmarTelemetry::TelemetrySenderManager::shutdown";
constexpr const char* kFlushComplete = "VelmarTelemetry::TelemetrySenderManager::telemetryReaderFlushComplete";
constexpr const char* kDestructor = "VelmarTelemetry::TelemetrySenderManager::~TelemetrySenderManager";

constexpr const char* kNoSender = "m_Sender was null. We probably never constructed it.";

} // namespace

TelemetrySenderManager::TelemetrySenderManager(const char* name) : m_name(name ? name : "") {}

TelemetrySenderManager::~TelemetrySenderManager()
{
    MutexGuard guard(m_lock);
    if (m_TelemetrySendingState != TELEMETRY_SENDING_STATE_SHUTDOWN) {
        m_TelemetrySendingState = TELEMETRY_SENDING_STATE_SHUTDOWN;
        logLine(false, kDestructor, "Destructor called before shutdown finished.");
    }
    m_reader.reset();
    m_pendingReaders.clear();
    m_Sender.reset();
}

void TelemetrySenderManager::logLine(bool error, const char* function, const char* message) const
{
    TelemetryLogWriter* log = TelemetryLogWriter::getInstance();
    if (!log)
        return;
    char line[512];
    std::snprintf(line, sizeof line, "%s() [%s] %s", function, m_name.c_str(), message);
    if (error)
        log->logError(line);
    else
        log->logWarning(line);
}

void TelemetrySenderManager::setTelemetrySender(std::shared_ptr<ITelemetrySender> sender)
{
    // Runs while the telemetry manager builds, before any other thread knows this manager.
    if (m_Sender)
        logLine(true, kSetSender, "Telemetry Sender already exists.  Shutdown won't be handled properly");
    m_Sender = std::move(sender);
}

void TelemetrySenderManager::setShutDownWakeup(TelemetryWakeup* wakeup) { m_shutDownWakeup = wakeup; }

void TelemetrySenderManager::enterShutDown()
{
    m_TelemetrySendingState = TELEMETRY_SENDING_STATE_SHUTDOWN;
    if (m_shutDownWakeup)
        m_shutDownWakeup->wake();
}

void TelemetrySenderManager::setTelemetryReader(std::shared_ptr<ITelemetryReader> reader)
{
    MutexGuard guard(m_lock);
    if (m_TelemetrySendingState == TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG) {
        logLine(false, kSetReader,
                "setTelemetryReading() called before we got the message to start telemtery. ignoring this telemetry "
                "reader.");
        return;
    }
    std::shared_ptr<ITelemetryReader> previous = std::move(m_reader);
    m_reader = std::move(reader);
    switch (m_TelemetrySendingState) {
    case TELEMETRY_SENDING_STATE_NO_READER:
        m_TelemetrySendingState = TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG;
        break;
    case TELEMETRY_SENDING_STATE_SENDING:
        if (!m_Sender) {
            // No flush could ever complete: sending goes on with the new reader, and the
            // previous persona writes its events to the telemetry log as unsent when it goes.
            logLine(true, kSetReader, kNoSender);
            break;
        }
        m_TelemetrySendingState = TELEMETRY_SENDING_STATE_FLUSHING;
        m_Sender->flushAndDestroyTelemetryReader();
        break;
    case TELEMETRY_SENDING_STATE_FLUSHING:
        // It never reached the sender; it is only flushed, after the running flush.
        m_pendingReaders.push_back(std::move(previous));
        break;
    default:
        logLine(true, kSetReader, "invalid state encountered.  This should be unreachable code.");
        break;
    }
}

void TelemetrySenderManager::readyToSend()
{
    // Under the lock, so a persona change or the shutdown on another thread sees either state.
    MutexGuard guard(m_lock);
    if (m_TelemetrySendingState != TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "called while not in state TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG. State was %d",
                      static_cast<int>(m_TelemetrySendingState));
        logLine(true, kReadyToSend, message);
        return;
    }
    m_TelemetrySendingState = TELEMETRY_SENDING_STATE_SENDING;
    if (!m_Sender) {
        logLine(true, kReadyToSend, kNoSender);
        return;
    }
    m_Sender->startup(this, m_reader);
}

void TelemetrySenderManager::shutdown()
{
    MutexGuard guard(m_lock);
    if (m_shutdownCalled)
        return;
    m_shutdownCalled = true;
    const std::int32_t oldState = m_TelemetrySendingState;
    m_TelemetrySendingState = TELEMETRY_SENDING_STATE_SHUTTING_DOWN;
    switch (oldState) {
    case TELEMETRY_SENDING_STATE_FLUSHING:
        m_pendingReaders.push_back(m_reader);
        break;
    case TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG:
        enterShutDown();
        break;
    default:
        if (!m_Sender) {
            logLine(true, kShutdown, kNoSender);
            enterShutDown();
            break;
        }
        m_Sender->flushAndDestroyTelemetryReader();
        break;
    }
}

void TelemetrySenderManager::telemetryReaderFlushComplete()
{
    MutexGuard guard(m_lock);
    const std::int32_t state = m_TelemetrySendingState;
    if (state == TELEMETRY_SENDING_STATE_SHUTDOWN)
        return;
    const bool flushingOrEnding =
        state == TELEMETRY_SENDING_STATE_FLUSHING || state == TELEMETRY_SENDING_STATE_SHUTTING_DOWN;
    if (flushingOrEnding && !m_pendingReaders.empty()) {
        std::shared_ptr<ITelemetryReader> oldest = std::move(m_pendingReaders.front());
        m_pendingReaders.pop_front();
        if (m_Sender) {
            m_Sender->setTelemetryReader(std::move(oldest));
            m_Sender->flushAndDestroyTelemetryReader();
        }
    } else if (state == TELEMETRY_SENDING_STATE_FLUSHING) {
        m_TelemetrySendingState = TELEMETRY_SENDING_STATE_SENDING;
        if (m_Sender)
            m_Sender->setTelemetryReader(m_reader);
    } else if (state == TELEMETRY_SENDING_STATE_SHUTTING_DOWN) {
        enterShutDown();
    } else {
        char message[160];
        std::snprintf(message, sizeof message,
                      "function called while m_TelemetrySendingState is in an invalid state  "
                      "m_TelemetrySendingState = %d",
                      static_cast<int>(state));
        logLine(true, kFlushComplete, message);
    }
}

std::int32_t TelemetrySenderManager::getState()
{
    MutexGuard guard(m_lock);
    return m_TelemetrySendingState;
}

void TelemetrySenderManager::forceAuthentication()
{
    MutexGuard guard(m_lock);
    if (m_Sender)
        m_Sender->forceAuthentication();
}

} // namespace VelmarTelemetry
