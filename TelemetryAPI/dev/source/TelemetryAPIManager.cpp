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
#include "support/thread/ThreadTime.h"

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
    m_senderManagers.push_back(sorvel);

    m_primarySenderManager = new TelemetrySenderManager("KairoTelemetryServerIO");
    m_primarySenderManager->setTelemetrySender(createKairoTelemetryServerIO(m_logger));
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
    // 5.-6. The senders finish on their own threads and report only through their state.
    const std::uint32_t timeout = m_shutdownTimeoutMs.load();
    if (timeout != 0) {
        std::uint32_t elapsed = 0;
        while (!allSenderManagersShutDown()) {
            if (elapsed >= timeout) {
                if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
                    log->logWarning("TelemetryAPIManager::internalShutdown() Flushing the TelemetrySenderManagers timed out.");
                break;
            }
            Yarro::Thread::ThreadSleep(kShutdownPollMs);
            elapsed += kShutdownPollMs;
        }
    }
    // 7.
    m_state.store(kShutDown);
}
