#pragma once
// The person telemetry is recorded for: user id, locale, consent and subscriber status, and the
// three buffers that hold their events until the senders take them. The interface writes through
// ITelemetryWriter; the senders read through ITelemetryReader.
//
// Non-critical events are handed out, and copied for the sampled sender, only while the user has
// allowed all telemetry and is known not to be underage.

#include "TelemetryAPI/dev/source/ITelemetryReader.h"
#include "TelemetryAPI/dev/source/ITelemetryWriter.h"

#include "support/allocator/YarroSTL.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

class TelemetryBuffer;

class TelemetryPersona : public ITelemetryWriter, public ITelemetryReader {
public:
    explicit TelemetryPersona(Velmar::ILogger* logger);
    ~TelemetryPersona() override;
    TelemetryPersona(const TelemetryPersona&) = delete;
    TelemetryPersona& operator=(const TelemetryPersona&) = delete;

    // The decimal text of the most recently set hashed user id; "0" at start.
    static YarroSTL::string8 getHashedUserIdText();

    void writeEvent(TelemetryEvent& event) override;
    void setLocale(const YarroSTL::string8& locale) override;
    void setUserId(std::uint64_t userId) override;
    void setUnderage(bool underage) override;
    std::int32_t getUnderage() override;
    void setTelemetryLevel(bool all) override;
    std::int32_t getTelemetryLevel() override;
    bool isNonCriticalEnabled() override;
    void setSubscriberStatus(std::int32_t status) override;

    void returnEvent(TelemetryEvent& event) override;
    TelemetryEvent getNextEvent() override;
    TelemetryEvent getNextSorvelEvent() override;
    std::uint32_t getLocaleCode() override;
    YarroSTL::string8 getLocale() override;
    std::uint64_t getUserId() override;
    std::uint64_t getHashedUserId() override;

private:
    using Buffer = std::unique_ptr<TelemetryBuffer>;

    // These expect m_lock to be held (shared suffices for the first).
    bool nonCriticalEnabledLocked() const;
    void destroyBuffer(Buffer& buffer, const char* name);
    void createNonCriticalBuffer();
    void logEmptyEvent() const;

    std::uint32_t m_localeCode = 0;
    YarroSTL::string8 m_locale;
    std::uint64_t m_userId = 0;
    std::uint64_t m_hashedUserId = 0;
    std::int32_t m_telemetryLevel = 0;
    std::int32_t m_underage = 0;
    Buffer m_criticalBuffer;
    Buffer m_nonCriticalBuffer;
    Buffer m_sorvelBuffer;
    std::int32_t m_subscriberStatus = 0;
    Velmar::ILogger* m_logger;
    // Consent may change on the program's flow while any thread records and the senders read:
    // writers and readers share the lock, so the non-critical buffer is never destroyed under a
    // push or a pop. The buffers guard their own queues.
    mutable std::shared_mutex m_lock;
};

} // namespace VelmarTelemetry
