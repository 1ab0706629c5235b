#pragma once
// One recorded occurrence of a metric: id, category, time and typed attribute values packed into
// one immutable payload that all copies of the event share.
//
// Payload (little-endian): u32 metric id, u32 category, u64 seconds since 1970, u32 record count,
// u32 record bytes U (at most 8192), then the records. A record is u32 type, u32 value length L,
// u32 0, the L value bytes (texts without terminator) and a zero byte: 13 + L bytes.

#include "TelemetryAPI/dev/source/InternalTelemetryBuffer.h"
#include "TelemetryAPI/dev/source/TelemetryDataFormatTypes.h"

#include "support/allocator/YarroSTL.h"

#include <cstdarg>
#include <cstdint>
#include <memory>

struct WexoTelemetryEvent3;

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

class TelemetryEvent {
public:
    static constexpr std::uint32_t kHeaderSize = 24;
    static constexpr std::uint32_t kRecordHeaderSize = 12;
    static constexpr std::uint32_t kMaxAttributeBytes = 8192;

    enum Criticality { kNonCritical = 0, kCritical = 1, kCriticalityUnknown = 2 };

    using AttributeMap = YarroSTL::map<YarroSTL::string8, const std::uint8_t*>;

    // Builds the event from a type list ended by 0 and one argument per entry. When an entry has
    // an unknown type or an attribute does not fit, the event stays empty and the failure goes to
    // the logger and the telemetry log.
    TelemetryEvent(Velmar::ILogger* logger, const TelemetryDataFormatTypes* types, va_list args);
    // An empty event, filled later by assignment.
    explicit TelemetryEvent(Velmar::ILogger* logger = nullptr);

    TelemetryEvent(const TelemetryEvent&) = default;
    TelemetryEvent& operator=(const TelemetryEvent&) = default;

    bool isEmpty() const { return m_size == 0; }
    std::uint32_t getSize() const { return m_size; }
    std::uint32_t getMetricId() const;
    std::uint32_t getCategory() const;
    std::uint64_t getTimestamp() const;
    int getCriticality() const { return m_criticality; }
    std::uint32_t getSequenceNumber() const { return m_sequenceNumber; }
    std::uint32_t getCriticalitySequenceNumber() const { return m_criticalitySequenceNumber; }
    int getSubscriberStatus() const { return m_subscriberStatus; }
    void setSubscriberStatus(int status) { m_subscriberStatus = status; }

    YarroSTL::string8 getModuleCode() const;
    YarroSTL::string8 getGroupCode() const;
    YarroSTL::string8 getStringCode() const;
    const char* getSubscriberStatusText() const;

    // Attribute code to its record in the payload; valid while this event lives.
    AttributeMap getAttributeMap() const;
    // ' code="value"' for each attribute, after one leading space; texts XML-escaped.
    YarroSTL::string8 getParams() const;

    // The text with every censor word replaced by as many "X" (null gives an empty text).
    YarroSTL::string8 censorString(const char* text) const;
    // The same words over 16-bit and 32-bit texts (null: the empty text).
    YarroSTL::string16 censorText(const char16_t* text) const;
    YarroSTL::string32 censorText(const char32_t* text) const;
    void logDiscardedAttributeError(std::uint32_t code, const char* valueText, int error) const;

    // Fills the telemetry client's record: the three codes, each attribute the client accepts and
    // the sequence numbers and subscriber status. An attribute the client refuses is logged and
    // makes the event incomplete, which is reported as Metric_ERROR_TELEMETRY.
    void deserializeToEvent3(WexoTelemetryEvent3* record) const;

private:
    const std::uint8_t* payload() const;
    const char* const* namesRow() const;
    YarroSTL::string8 nameEntry(int index) const;
    void reportConstructionFailure(std::uint32_t metricId, int error) const;

    std::shared_ptr<const InternalTelemetryBuffer> m_buffer;
    std::uint32_t m_size = 0;
    int m_criticality = kCriticalityUnknown;
    std::uint32_t m_sequenceNumber = 0;
    std::uint32_t m_criticalitySequenceNumber = 0;
    int m_subscriberStatus = 0;
    Velmar::ILogger* m_logger = nullptr;
};

} // namespace VelmarTelemetry
