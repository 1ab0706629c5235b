#include "TelemetryAPI/dev/source/TelemetryPersona.h"

#include "TelemetryAPI/dev/source/FourCharCode.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/TelemetryBuffer.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryFilter.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace VelmarTelemetry {

namespace {

constexpr std::int32_t kNotSet = 0;
constexpr std::int32_t kCriticalOnly = 1; // level
constexpr std::int32_t kAll = 2;          // level
constexpr std::int32_t kTrue = 1;         // underage
constexpr std::int32_t kFalse = 2;        // underage

struct HashedUserIdText {
    std::mutex lock;
    YarroSTL::string8 text {"0"};
};

HashedUserIdText& hashedUserIdText()
{
    static HashedUserIdText instance;
    return instance;
}

YarroSTL::string8 decimal(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

bool filterMatches(const TelemetryEvent& event, Velmar::ILogger* logger)
{
    return TelemetryAPIManager::instance(logger)->getFilter()->check(event) == TelemetryFilter::kMatch;
}

} // namespace

TelemetryPersona::TelemetryPersona(Velmar::ILogger* logger)
    : m_sorvelBuffer(new TelemetryBuffer(logger, TelemetryBuffer::kCapacityBytes)),
      m_logger(logger)
{
    m_criticalBuffer.reset(new TelemetryBuffer(logger, TelemetryBuffer::kCapacityBytes));
    m_nonCriticalBuffer.reset(new TelemetryBuffer(logger, TelemetryBuffer::kCapacityBytes));
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logPersona(0, 0);
}

TelemetryPersona::~TelemetryPersona()
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    destroyBuffer(m_sorvelBuffer, "Sorvel");
    destroyBuffer(m_criticalBuffer, "Critical");
    destroyBuffer(m_nonCriticalBuffer, "Non-Critical");
}

YarroSTL::string8 TelemetryPersona::getHashedUserIdText()
{
    HashedUserIdText& shared = hashedUserIdText();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.text;
}

void TelemetryPersona::logEmptyEvent() const
{
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logWarning("Attempted to insert an empty TelemetryEvent into persona buffer.");
}

void TelemetryPersona::writeEvent(TelemetryEvent& event)
{
    TelemetryLogWriter* log = TelemetryLogWriter::getInstance();
    // 1.
    if (event.isEmpty()) {
        logEmptyEvent();
        return;
    }
    std::shared_lock<std::shared_mutex> guard(m_lock);
    // 2.-3.
    event.setSubscriberStatus(m_subscriberStatus);
    if (log)
        log->logMetric(event);
    // 4.
    switch (event.getCriticality()) {
    case TelemetryEvent::kNonCritical:
        // Only events the user allowed may reach the sampled sender.
        if (nonCriticalEnabledLocked() && TelemetryConfig::getSorvelSendingNonCritical() &&
            filterMatches(event, m_logger))
            m_sorvelBuffer->push(event);
        if (m_nonCriticalBuffer)
            m_nonCriticalBuffer->push(event);
        else if (log)
            log->logUnsentMetric(event);
        break;
    case TelemetryEvent::kCritical:
        m_criticalBuffer->push(event);
        if (filterMatches(event, m_logger))
            m_sorvelBuffer->push(event);
        break;
    default:
        if (log)
            log->logWarning("Inserted Event with unknown criticality into non-critical buffer.");
        if (m_nonCriticalBuffer)
            m_nonCriticalBuffer->push(event);
        break;
    }
}

void TelemetryPersona::returnEvent(TelemetryEvent& event)
{
    TelemetryLogWriter* log = TelemetryLogWriter::getInstance();
    if (event.isEmpty()) {
        logEmptyEvent();
        return;
    }
    std::shared_lock<std::shared_mutex> guard(m_lock);
    switch (event.getCriticality()) {
    case TelemetryEvent::kNonCritical:
        if (m_nonCriticalBuffer)
            m_nonCriticalBuffer->pushFront(event);
        else if (log)
            log->logUnsentMetric(event);
        break;
    case TelemetryEvent::kCritical:
        m_criticalBuffer->pushFront(event);
        break;
    default:
        if (log)
            log->logWarning("Inserted Event with unknown criticality into non-critical buffer.");
        if (m_nonCriticalBuffer)
            m_nonCriticalBuffer->pushFront(event);
        break;
    }
}

TelemetryEvent TelemetryPersona::getNextEvent()
{
    TelemetryEvent event(m_logger);
    std::shared_lock<std::shared_mutex> guard(m_lock);
    if (m_criticalBuffer->pop(event))
        return event;
    if (nonCriticalEnabledLocked() && m_nonCriticalBuffer)
        m_nonCriticalBuffer->pop(event);
    return event;
}

TelemetryEvent TelemetryPersona::getNextSorvelEvent()
{
    TelemetryEvent event(m_logger);
    m_sorvelBuffer->pop(event);
    return event;
}

void TelemetryPersona::setLocale(const YarroSTL::string8& locale)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_locale = locale;
    m_localeCode = PackFourCharCode(locale.c_str(), std::min<std::size_t>(locale.size(), 4));
}

void TelemetryPersona::setUserId(std::uint64_t userId)
{
    std::uint64_t hashed = 0;
    std::uint32_t localeCode = 0;
    {
        std::unique_lock<std::shared_mutex> guard(m_lock);
        if (userId == m_userId)
            return;
        // 1. The hash is of the decimal text, so servers can match it across programs.
        m_userId = userId;
        m_hashedUserId = userId == 0 ? 0 : Fnv64Text(decimal(userId).c_str());
        hashed = m_hashedUserId;
        localeCode = m_localeCode;
    }
    // 2.
    {
        HashedUserIdText& shared = hashedUserIdText();
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.text = decimal(hashed);
    }
    // 3.
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logPersona(userId, localeCode);
    // 4.
    TelemetryAPIManager::instance(m_logger)->notify(TELEMETRY_MANAGER_EVENT_USER_CHANGED);
}

void TelemetryPersona::setUnderage(bool underage)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_underage = underage ? kTrue : kFalse;
    if (underage)
        destroyBuffer(m_nonCriticalBuffer, "Non-Critical");
    else if (m_telemetryLevel != kCriticalOnly)
        createNonCriticalBuffer();
}

void TelemetryPersona::setTelemetryLevel(bool all)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_telemetryLevel = all ? kAll : kCriticalOnly;
    if (!all)
        destroyBuffer(m_nonCriticalBuffer, "Non-Critical");
    else if (m_underage != kTrue)
        createNonCriticalBuffer();
}

std::int32_t TelemetryPersona::getUnderage()
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return m_underage;
}

std::int32_t TelemetryPersona::getTelemetryLevel()
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return m_telemetryLevel;
}

bool TelemetryPersona::isNonCriticalEnabled()
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return nonCriticalEnabledLocked();
}

bool TelemetryPersona::nonCriticalEnabledLocked() const { return m_telemetryLevel == kAll && m_underage == kFalse; }

void TelemetryPersona::setSubscriberStatus(std::int32_t status)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_subscriberStatus = status;
}

std::uint32_t TelemetryPersona::getLocaleCode()
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return m_localeCode;
}

YarroSTL::string8 TelemetryPersona::getLocale()
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return m_locale;
}

std::uint64_t TelemetryPersona::getUserId()
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return nonCriticalEnabledLocked() ? m_userId : m_hashedUserId;
}

std::uint64_t TelemetryPersona::getHashedUserId()
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return m_hashedUserId;
}

void TelemetryPersona::createNonCriticalBuffer()
{
    if (!m_nonCriticalBuffer)
        m_nonCriticalBuffer.reset(new TelemetryBuffer(m_logger, TelemetryBuffer::kCapacityBytes));
}

void TelemetryPersona::destroyBuffer(Buffer& buffer, const char* name)
{
    if (!buffer)
        return;
    TelemetryLogWriter* log = TelemetryLogWriter::getInstance();
    // 1.
    if (!buffer->isEmpty() && log) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "TelemetryPersona: %s event buffer was not empty when destroyed there were %d events left for "
                      "persona %" PRIu64 ".",
                      name, static_cast<int>(buffer->count()), m_userId);
        log->logWarning(text);
    }
    // 2.
    TelemetryEvent event(m_logger);
    while (buffer->pop(event))
        if (log)
            log->logUnsentMetric(event);
    // 3.
    buffer.reset();
}

} // namespace VelmarTelemetry
