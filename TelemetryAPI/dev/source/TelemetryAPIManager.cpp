#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"

#include "TelemetryAPI/dev/source/KairoTelemetryAPIConcrete.h"
#include "TelemetryAPI/dev/source/MutexGuard.h"
#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryFilter.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryPersona.h"
#include "TelemetryAPI/dev/source/TelemetrySenderFactory.h"
#include "TelemetryAPI/dev/source/TelemetrySenderManager.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"

#include "support/thread/Mutex.h"

#include <algorithm>
#include <chrono>

using namespace VelmarTelemetry;

namespace {

std::atomic<TelemetryAPIManager*> s_manager {nullptr};

} // namespace

TelemetryAPIManager* TelemetryAPIManager::instance(Velmar::ILogger* logger)
{
    if (TelemetryAPIManager* existing = s_manager.load(std::memory_order_acquire))
        return existing;
    // Made once, safely for concurrent first callers.
    static Yarro::Thread::Mutex creationLock;
    MutexGuard guard(creationLock);
    if (TelemetryAPIManager* existing = s_manager.load(std::memory_order_acquire))
        return existing;
    // Lives until the process ends: senders and late captures may still reach it at exit.
    TelemetryAPIManager* manager = new TelemetryAPIManager(logger);
    s_manager.store(manager, std::memory_order_release);
    return manager;
}

TelemetryAPIManager* TelemetryAPIManager::existingInstance() { return s_manager.load(std::memory_order_acquire); }

TelemetryAPIManager::TelemetryAPIManager(Velmar::ILogger* logger) : m_logger(logger)
{
    // 1. (the fields above)
    // 2.
    TelemetryConfig::readEarlySettings();
    // 3.
    m_logWriter = new TelemetryLogWriter();
    TelemetryLogWriter::setInstance(m_logWriter);
    // 4.
    TelemetryConfig::readSettings();
    // 5.
    const std::uint64_t machineHash = NonQTVelmarServices::SystemInformation::instance().GetSecureMachineHash();
    if (machineHash == 0)
        logTelemetryError("TelemetryAPIManager: the machine identity (SystemInformation) has no secure machine hash; the "
                 "machine hash stays 0.");
    TelemetryConfig::setMachineHash(static_cast<std::uint32_t>(machineHash),
                                    static_cast<std::uint32_t>(machineHash >> 32));
    // 6.-7.
    const std::shared_ptr<TelemetryPersona> persona = std::make_shared<TelemetryPersona>(m_logger);
    m_api = new KairoTelemetryAPIConcrete(m_logger, persona);
    // 8.-9.
    buildSenderManagers();
    // 10.
    for (TelemetrySenderManager* senderManager : m_senderManagers)
        senderManager->setTelemetryReader(persona);
    // 11.
    const YarroSTL::string16 account = GetUserNameText();
    if (!account.empty())
        m_censorWords.push_back(account);
}

void TelemetryAPIManager::buildSenderManagers()
{
    TelemetrySenderManager* sorvel = new TelemetrySenderManager("SorvelTelemetrySender");
    sorvel->setTelemetrySender(createSorvelTelemetrySender(m_logger));
    sorvel->setShutDownWakeup(&m_senderShutDown);
    m_senderManagers.push_back(sorvel);

    m_primarySenderManager = new TelemetrySenderManager("KairoTelemetryServerIO");
    m_primarySenderManager->setTelemetrySender(createKairoTelemetryServerIO(m_logger));
    m_primarySenderManager->setShutDownWakeup(&m_senderShutDown);
    m_senderManagers.push_back(m_primarySenderManager);
}

std::int32_t TelemetryAPIManager::notify(TelemetryManagerEvent event)
{
    std::lock_guard<std::mutex> guard(m_notifyLock);
    if (m_state.load() > kRunning)
        return 0;
    switch (event) {
    case TELEMETRY_MANAGER_EVENT_USER_CHANGED:
        break;
    case TELEMETRY_MANAGER_EVENT_NEW_PERSONA:
        newPersona();
        break;
    case TELEMETRY_MANAGER_EVENT_READY_TO_SEND:
        for (TelemetrySenderManager* senderManager : m_senderManagers)
            senderManager->readyToSend();
        break;
    default:
        logTelemetryError("TelemetryAPIManager::notify() Invalid TelemetryManagerEvent recieved.");
        break;
    }
    return 0;
}

void TelemetryAPIManager::newPersona()
{
    // 1.-3.
    const std::shared_ptr<TelemetryPersona> persona = std::make_shared<TelemetryPersona>(m_logger);
    m_api->setWriter(persona);
    for (TelemetrySenderManager* senderManager : m_senderManagers)
        senderManager->setTelemetryReader(persona);
}

std::shared_ptr<TelemetryFilter> TelemetryAPIManager::getFilter()
{
    std::lock_guard<std::mutex> guard(m_filterLock);
    if (!m_filter)
        m_filter = std::make_shared<TelemetryFilter>();
    return m_filter;
}

void TelemetryAPIManager::resetFilter()
{
    std::shared_ptr<TelemetryFilter> filter;
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        filter = m_filter;
    }
    // Rules not read yet stay unread, so clearing them changes nothing.
    if (filter)
        filter->clearRules();
}

void TelemetryAPIManager::setShutdownTimeout(std::uint32_t milliseconds)
{
    if (milliseconds > kMaxShutdownTimeoutMs) {
        logTelemetryError("Couldn't set telemetry shutdown timeout because it was too large.");
        return;
    }
    m_shutdownTimeoutMs.store(milliseconds);
}

CensorWords TelemetryAPIManager::getCensorWords() const
{
    std::lock_guard<std::mutex> guard(m_censorLock);
    return m_censorWords;
}

void TelemetryAPIManager::setCensorWords(const CensorWords& words)
{
    std::lock_guard<std::mutex> guard(m_censorLock);
    m_censorWords = words;
}

bool TelemetryAPIManager::allSenderManagersShutDown() const
{
    for (TelemetrySenderManager* senderManager : m_senderManagers)
        if (senderManager->getState() != TELEMETRY_SENDING_STATE_SHUTDOWN)
            return false;
    return true;
}

bool TelemetryAPIManager::waitForSenderManagers(std::uint32_t timeoutMs)
{
    // The whole time-out of the polling wait (its count of looks times their spacing), and a look
    // whenever a sender manager has shut down, at the latest one poll period after the last.
    const std::uint32_t polls = (timeoutMs + kShutdownPollMs - 1) / kShutdownPollMs;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::uint64_t(polls) * kShutdownPollMs);
    for (;;) {
        // Read before the look: a sender that shuts down after it ends the wait below at once.
        const std::uint64_t seen = m_senderShutDown.generation();
        if (allSenderManagersShutDown())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        m_senderShutDown.waitUntil(seen, std::min(deadline, now + std::chrono::milliseconds(kShutdownPollMs)));
    }
}

void TelemetryAPIManager::internalShutdown()
{
    {
        // With notify's lock, no new persona can slip in after the writer is dropped.
        std::lock_guard<std::mutex> guard(m_notifyLock);
        // 1.-2.
        if (m_state.load() > kRunning)
            return;
        m_state.store(kShuttingDown);
        // 3.
        m_api->setWriter(nullptr);
        // 4.
        for (TelemetrySenderManager* senderManager : m_senderManagers)
            senderManager->shutdown();
    }
    // 5.-6. The senders finish on their own threads and report through their state.
    const std::uint32_t timeout = m_shutdownTimeoutMs.load();
    if (timeout != 0 && !waitForSenderManagers(timeout)) {
        if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
            log->logWarning("TelemetryAPIManager::internalShutdown() Flushing the TelemetrySenderManagers timed out.");
    }
    // 7.
    m_state.store(kShutDown);
}
