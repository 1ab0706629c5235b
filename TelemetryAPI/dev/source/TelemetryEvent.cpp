#include "TelemetryAPI/dev/source/TelemetryEvent.h"

#include "TelemetryAPI/dev/source/TelemetryCensorWords.h"
#include "TelemetryAPI/dev/source/TelemetryEscape.h"
#include "TelemetryAPI/dev/source/FourCharCode.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/client/WexoTagField.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetry.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryMetricTables.h"

#include "services/log/ILogger.h"
#include "support/io/TextConversion.h"
#include "support/stdc/TextEncoding.h"
#include "support/stdc/Time.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace VelmarTelemetry {

namespace {

constexpr std::uint32_t kAllBitsId = 0xFFFFFFFFu;
constexpr std::uint32_t kWorkingSize = TelemetryEvent::kHeaderSize + TelemetryEvent::kMaxAttributeBytes;
constexpr int kFailureUnknownType = 1;
constexpr int kFailureDoesNotFit = 2;
constexpr int kFirstAttributeEntry = 3;

// Taken before their value is read, so the first event gets 1.
std::atomic<std::uint32_t> s_allEvents {0};
std::atomic<std::uint32_t> s_criticalEvents {0};
std::atomic<std::uint32_t> s_nonCriticalEvents {0};

void storeLE(std::uint8_t* at, std::uint64_t value, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t loadLE(const std::uint8_t* at, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= std::uint64_t(at[i]) << (8 * i);
    return value;
}

std::uint32_t load32(const std::uint8_t* at) { return static_cast<std::uint32_t>(loadLE(at, 4)); }

template <class Unit>
bool equalsIgnoringAsciiCase(const Unit* a, const Unit* b, std::size_t length)
{
    auto lower = [](Unit unit) {
        const auto value = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
        return value >= 'A' && value <= 'Z' ? value + ('a' - 'A') : value;
    };
    for (std::size_t i = 0; i < length; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Every occurrence of `word`, in any ASCII case, becomes as many "X" units, whatever the width
// of the text's units.
template <class String>
void replaceLiterally(String& text, const String& word)
{
    const std::size_t length = word.size();
    for (std::size_t at = 0; length != 0 && at + length <= text.size();) {
        if (equalsIgnoringAsciiCase(text.data() + at, word.data(), length)) {
            text.replace(at, length, length, 'X');
            at += length;
        } else {
            ++at;
        }
    }
}

// A word as 32-bit units: surrogate pairs joined, any other unit as it stands.
YarroSTL::string32 utf32Of(const YarroSTL::string16& word)
{
    YarroSTL::string32 out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char16_t unit = word[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < word.size() && word[i + 1] >= 0xDC00 && word[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(word[i + 1]) - 0xDC00));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

template <class Unit>
std::size_t unitLength(const Unit* text)
{
    std::size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// A copy of a 16-bit or 32-bit text (null: empty) with every word masked, each word first put
// into the text's units by `inUnits`.
template <class String, class Convert>
String censoredCopy(const typename String::value_type* text, const CensorWords& words, Convert inUnits)
{
    String censored;
    if (text)
        censored.assign(text, unitLength(text));
    for (const YarroSTL::string16& word : words)
        replaceLiterally(censored, String(inUnits(word)));
    return censored;
}

// The record area of a payload under construction.
class PayloadWriter {
public:
    PayloadWriter() : m_bytes(new std::uint8_t[kWorkingSize])
    {
        std::memset(m_bytes.get(), 0, TelemetryEvent::kHeaderSize);
        storeLE(m_bytes.get() + 8, Yarro::StdC::GetTimeNanoseconds() / 1000000000ull, 8);
    }

    void setMetricId(std::uint32_t id) { storeLE(m_bytes.get(), id, 4); }
    void setCategory(std::uint32_t category) { storeLE(m_bytes.get() + 4, category, 4); }
    std::uint32_t metricId() const { return load32(m_bytes.get()); }
    std::uint32_t size() const { return TelemetryEvent::kHeaderSize + m_used; }
    const std::uint8_t* bytes() const { return m_bytes.get(); }

    // False when the record does not fit the attribute area.
    bool add(std::uint32_t type, const void* value, std::uint64_t length)
    {
        const std::uint64_t recordSize = TelemetryEvent::kRecordHeaderSize + length + 1;
        if (std::uint64_t(m_used) + recordSize > TelemetryEvent::kMaxAttributeBytes)
            return false;
        std::uint8_t* at = m_bytes.get() + TelemetryEvent::kHeaderSize + m_used;
        storeLE(at, type, 4);
        storeLE(at + 4, length, 4);
        storeLE(at + 8, 0, 4);
        if (length != 0)
            std::memcpy(at + TelemetryEvent::kRecordHeaderSize, value, static_cast<std::size_t>(length));
        at[TelemetryEvent::kRecordHeaderSize + length] = 0;
        m_used += static_cast<std::uint32_t>(recordSize);
        ++m_count;
        storeLE(m_bytes.get() + 16, m_count, 4);
        storeLE(m_bytes.get() + 20, m_used, 4);
        return true;
    }

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::uint32_t m_used = 0;
    std::uint32_t m_count = 0;
};

// One record of a built payload.
struct Record {
    std::uint32_t type;
    std::uint32_t length;
    const std::uint8_t* value;
    const std::uint8_t* start;
};

// Walks the records of a payload of `size` bytes; stops early at a record that would run past it.
class RecordWalker {
public:
    RecordWalker(const std::uint8_t* payload, std::uint32_t size)
        : m_payload(payload), m_size(size), m_left(payload ? load32(payload + 16) : 0),
          m_offset(TelemetryEvent::kHeaderSize)
    {
    }

    bool next(Record& record)
    {
        if (m_left == 0 || std::uint64_t(m_offset) + TelemetryEvent::kRecordHeaderSize + 1 > m_size)
            return false;
        const std::uint8_t* at = m_payload + m_offset;
        record.type = load32(at);
        record.length = load32(at + 4);
        const std::uint64_t end = std::uint64_t(m_offset) + TelemetryEvent::kRecordHeaderSize + record.length + 1;
        if (end > m_size)
            return false;
        record.value = at + TelemetryEvent::kRecordHeaderSize;
        record.start = at;
        m_offset = static_cast<std::uint32_t>(end);
        --m_left;
        return true;
    }

private:
    const std::uint8_t* m_payload;
    std::uint32_t m_size;
    std::uint32_t m_left;
    std::uint32_t m_offset;
};

YarroSTL::string8 renderWideValue(const Record& record)
{
    YarroSTL::string8 text;
    if (record.type == TELEMETRY_FORMAT_STRING16) {
        YarroSTL::string16 units(record.length / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(loadLE(record.value + 2 * i, 2));
        Yarro::IO::Utf16ToUtf8String(units.data(), units.size(), text);
    } else {
        YarroSTL::basic_string<char32_t> units(record.length / 4, U'\0');
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char32_t>(loadLE(record.value + 4 * i, 4));
        const std::ptrdiff_t needed = Yarro::StdC::Utf32ToUtf8(nullptr, units.c_str(), 0);
        if (needed > 0) {
            text.resize(static_cast<std::size_t>(needed));
            Yarro::StdC::Utf32ToUtf8(&text[0], units.c_str(), text.size() + 1);
        }
    }
    return text;
}

// The value of one record as the attribute text shows it; false for an unknown type.
bool renderValue(const Record& record, YarroSTL::string8& out)
{
    char number[32];
    const std::uint64_t raw = record.length <= 8 ? loadLE(record.value, record.length) : 0;
    switch (record.type) {
    case TELEMETRY_FORMAT_INT8:
        std::snprintf(number, sizeof number, "%i", int(static_cast<std::int8_t>(raw)));
        break;
    case TELEMETRY_FORMAT_INT16:
        std::snprintf(number, sizeof number, "%i", int(static_cast<std::int16_t>(raw)));
        break;
    case TELEMETRY_FORMAT_UINT16:
        std::snprintf(number, sizeof number, "%u", unsigned(static_cast<std::uint16_t>(raw)));
        break;
    case TELEMETRY_FORMAT_INT32:
        std::snprintf(number, sizeof number, "%i", int(static_cast<std::int32_t>(raw)));
        break;
    case TELEMETRY_FORMAT_UINT32:
        std::snprintf(number, sizeof number, "%" PRIu32, static_cast<std::uint32_t>(raw));
        break;
    case TELEMETRY_FORMAT_INT64:
        std::snprintf(number, sizeof number, "%" PRId64, static_cast<std::int64_t>(raw));
        break;
    case TELEMETRY_FORMAT_UINT64:
        std::snprintf(number, sizeof number, "%" PRIu64, raw);
        break;
    case TELEMETRY_FORMAT_STRING8: {
        YarroSTL::string8 text(reinterpret_cast<const char*>(record.value), record.length);
        XmlEscapeInPlace(text);
        out += text;
        return true;
    }
    case TELEMETRY_FORMAT_STRING16:
    case TELEMETRY_FORMAT_STRING32: {
        YarroSTL::string8 text = renderWideValue(record);
        XmlEscapeInPlace(text);
        out += text;
        return true;
    }
    default:
        return false;
    }
    out += number;
    return true;
}

} // namespace

TelemetryEvent::TelemetryEvent(Velmar::ILogger* logger) : m_logger(logger) {}

TelemetryEvent::TelemetryEvent(Velmar::ILogger* logger, const TelemetryDataFormatTypes* types, va_list args)
    : m_logger(logger)
{
    PayloadWriter payload;
    va_list values;
    va_copy(values, args);
    int failure = 0;
    for (int position = 0; types && types[position] != TELEMETRY_FORMAT_END && failure == 0; ++position) {
        const std::uint32_t type = types[position];
        bool fits = true;
        switch (type) {
        case TELEMETRY_FORMAT_INT8: {
            const auto v = static_cast<std::uint8_t>(va_arg(values, int));
            fits = payload.add(type, &v, 1);
            break;
        }
        case TELEMETRY_FORMAT_INT16:
        case TELEMETRY_FORMAT_UINT16: {
            std::uint8_t v[2];
            storeLE(v, static_cast<std::uint16_t>(va_arg(values, int)), 2);
            fits = payload.add(type, v, 2);
            break;
        }
        case TELEMETRY_FORMAT_INT32:
        case TELEMETRY_FORMAT_UINT32: {
            const auto raw = static_cast<std::uint32_t>(va_arg(values, unsigned int));
            if (type == TELEMETRY_FORMAT_UINT32 && position == 0) {
                payload.setMetricId(raw);
            } else if (type == TELEMETRY_FORMAT_UINT32 && position == 1) {
                payload.setCategory(raw);
            } else {
                std::uint8_t v[4];
                storeLE(v, raw, 4);
                fits = payload.add(type, v, 4);
            }
            break;
        }
        case TELEMETRY_FORMAT_INT64:
        case TELEMETRY_FORMAT_UINT64: {
            std::uint8_t v[8];
            storeLE(v, static_cast<std::uint64_t>(va_arg(values, unsigned long long)), 8);
            fits = payload.add(type, v, 8);
            break;
        }
        case TELEMETRY_FORMAT_STRING8: {
            const YarroSTL::string8 text = censorString(va_arg(values, const char*));
            fits = payload.add(type, text.data(), text.size());
            break;
        }
        case TELEMETRY_FORMAT_STRING16: {
            const YarroSTL::string16 text = censorText(va_arg(values, const char16_t*));
            const std::size_t units = text.size();
            YarroSTL::vector<std::uint8_t> bytes(units * 2);
            for (std::size_t i = 0; i < units; ++i)
                storeLE(bytes.data() + 2 * i, text[i], 2);
            fits = payload.add(type, bytes.data(), bytes.size());
            break;
        }
        case TELEMETRY_FORMAT_STRING32: {
            // A null UTF-32 text is stored as the empty text, as the other text types are.
            const YarroSTL::string32 text = censorText(va_arg(values, const char32_t*));
            const std::size_t units = text.size();
            YarroSTL::vector<std::uint8_t> bytes(units * 4);
            for (std::size_t i = 0; i < units; ++i)
                storeLE(bytes.data() + 4 * i, text[i], 4);
            fits = payload.add(type, bytes.data(), bytes.size());
            break;
        }
        default:
            failure = kFailureUnknownType;
            break;
        }
        if (!fits)
            failure = kFailureDoesNotFit;
    }
    va_end(values);

    if (failure != 0) {
        reportConstructionFailure(payload.metricId(), failure);
        return;
    }
    const bool critical = isMetricCritical(payload.metricId());
    m_criticality = critical ? kCritical : kNonCritical;
    m_sequenceNumber = s_allEvents.fetch_add(1, std::memory_order_relaxed) + 1;
    m_criticalitySequenceNumber =
        (critical ? s_criticalEvents : s_nonCriticalEvents).fetch_add(1, std::memory_order_relaxed) + 1;
    m_size = payload.size();
    m_buffer = std::make_shared<const InternalTelemetryBuffer>(payload.bytes(), m_size);
}

void TelemetryEvent::reportConstructionFailure(std::uint32_t metricId, int error) const
{
    char text[192];
    std::snprintf(text, sizeof text,
                  "Failed creating a TelemetryEvent for metric id %" PRIu32
                  " due to an error parsing the parameters. Error = %d",
                  metricId, error);
    if (m_logger)
        m_logger->logError({text}, __FILE__, "VelmarTelemetry::TelemetryEvent::TelemetryEvent", __LINE__);
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logError(text);
}

const std::uint8_t* TelemetryEvent::payload() const
{
    return m_buffer && m_size >= kHeaderSize ? m_buffer->data() : nullptr;
}

std::uint32_t TelemetryEvent::getMetricId() const
{
    const std::uint8_t* p = payload();
    return p ? load32(p) : 0;
}

std::uint32_t TelemetryEvent::getCategory() const
{
    const std::uint8_t* p = payload();
    return p ? load32(p + 4) : 0;
}

std::uint64_t TelemetryEvent::getTimestamp() const
{
    const std::uint8_t* p = payload();
    return p ? loadLE(p + 8, 8) : 0;
}

const char* const* TelemetryEvent::namesRow() const
{
    const std::uint8_t* p = payload();
    if (!p || load32(p) == kAllBitsId)
        return nullptr;
    return getMetricNamesRow(load32(p));
}

YarroSTL::string8 TelemetryEvent::nameEntry(int index) const
{
    const char* const* row = namesRow();
    for (int i = 0; row && i <= index; ++i) {
        if (!row[i])
            return {};
        if (i == index)
            return row[i];
    }
    return {};
}

YarroSTL::string8 TelemetryEvent::getModuleCode() const { return nameEntry(0); }
YarroSTL::string8 TelemetryEvent::getGroupCode() const { return nameEntry(1); }
YarroSTL::string8 TelemetryEvent::getStringCode() const { return nameEntry(2); }

const char* TelemetryEvent::getSubscriberStatusText() const
{
    static constexpr const char* kTexts[] = {"0-NotSet", "1-NonSubscriber", "2-ActiveSubscriber",
                                             "3-TrialSubscriber", "4-LapsedSubscriber"};
    if (m_subscriberStatus < 0 || m_subscriberStatus > 4)
        return "";
    return kTexts[m_subscriberStatus];
}

// The attribute codes of the names row, or null when the row has no entry 3.
static const char* const* attributeCodes(const char* const* row)
{
    for (int i = 0; row && i < kFirstAttributeEntry; ++i)
        if (!row[i])
            return nullptr;
    return row && row[kFirstAttributeEntry] ? row + kFirstAttributeEntry : nullptr;
}

TelemetryEvent::AttributeMap TelemetryEvent::getAttributeMap() const
{
    AttributeMap map;
    const char* const* codes = attributeCodes(namesRow());
    if (!codes)
        return map;
    RecordWalker walker(payload(), m_size);
    Record record {};
    for (; *codes && walker.next(record); ++codes)
        map[*codes] = record.start;
    return map;
}

YarroSTL::string8 TelemetryEvent::getParams() const
{
    YarroSTL::string8 out(" ");
    const char* const* codes = attributeCodes(namesRow());
    if (!codes)
        return out;
    RecordWalker walker(payload(), m_size);
    Record record {};
    while (walker.next(record)) {
        if (!*codes) {
            if (m_logger)
                m_logger->logError({"TelemetryEvent::getParams() MetricListAccessor is null before we've processed "
                                    "all attributes."},
                                   __FILE__, "VelmarTelemetry::TelemetryEvent::getParams", __LINE__);
            break;
        }
        YarroSTL::string8 value;
        if (renderValue(record, value)) {
            out += *codes;
            out += "=\"";
            out += value;
            out += "\" ";
        } else if (m_logger) {
            m_logger->logError({"TelemetryEvent::getParams() unknown type in Attributes."}, __FILE__,
                               "VelmarTelemetry::TelemetryEvent::getParams", __LINE__);
        }
        ++codes;
    }
    return out;
}

YarroSTL::string8 TelemetryEvent::censorString(const char* text) const
{
    if (!text)
        return {};
    YarroSTL::string8 censored(text);
    for (const YarroSTL::string16& word16 : getTelemetryCensorWords(m_logger)) {
        YarroSTL::string8 word;
        if (!Yarro::IO::Utf16ToUtf8String(word16.data(), word16.size(), word)) {
            if (m_logger)
                m_logger->logError({"Regex creation error on telemetry word censoring!"}, __FILE__,
                                   "VelmarTelemetry::TelemetryEvent::censorString", __LINE__);
            continue;
        }
        replaceLiterally(censored, word);
    }
    return censored;
}

YarroSTL::string16 TelemetryEvent::censorText(const char16_t* text) const
{
    return censoredCopy<YarroSTL::string16>(text, getTelemetryCensorWords(m_logger),
                                            [](const YarroSTL::string16& word) { return word; });
}

YarroSTL::string32 TelemetryEvent::censorText(const char32_t* text) const
{
    return censoredCopy<YarroSTL::string32>(text, getTelemetryCensorWords(m_logger), utf32Of);
}

void TelemetryEvent::logDiscardedAttributeError(std::uint32_t code, const char* valueText, int error) const
{
    if (!m_logger)
        return;
    const char name[] = {'"',
                         static_cast<char>(code >> 24),
                         static_cast<char>(code >> 16),
                         static_cast<char>(code >> 8),
                         static_cast<char>(code),
                         '"',
                         '\0'};
    YarroSTL::string8 text("TelemetryEvent attribute ");
    text += name;
    text += " discarded. Value: ";
    text += valueText ? valueText : "";
    text += ". Error: ";
    text += std::to_string(error).c_str();
    m_logger->logError({std::string(text.c_str())}, __FILE__,
                       "VelmarTelemetry::TelemetryEvent::logDiscardedAttributeError", __LINE__);
}

namespace {

std::uint32_t packedName(const char* name)
{
    const std::size_t length = std::strlen(name);
    return PackFourCharCode(name, length < 4 ? length : 4);
}

// The client's result for one attribute record; 0 for the types the client record has no form for.
int addAttribute(WexoTelemetryEvent3* record, std::int32_t key, const Record& value, const TelemetryEvent& event,
                 YarroSTL::string8& valueText)
{
    const std::uint8_t* v = value.value;
    std::int64_t number = 0;
    switch (value.type) {
    case TELEMETRY_FORMAT_INT8: number = static_cast<std::int8_t>(v[0]); break;
    case TELEMETRY_FORMAT_INT16: number = static_cast<std::int16_t>(loadLE(v, 2)); break;
    case TELEMETRY_FORMAT_UINT16: number = static_cast<std::uint16_t>(loadLE(v, 2)); break;
    case TELEMETRY_FORMAT_INT32:
    case TELEMETRY_FORMAT_UINT32: number = static_cast<std::int32_t>(load32(v)); break;
    case TELEMETRY_FORMAT_INT64:
    case TELEMETRY_FORMAT_UINT64: {
        number = static_cast<std::int64_t>(loadLE(v, 8));
        valueText = std::to_string(number).c_str();
        return WexoTelemetryEventSetInt64(record, key, number);
    }
    case TELEMETRY_FORMAT_STRING8: {
        valueText = event.censorString(reinterpret_cast<const char*>(v));
        return WexoTelemetryEventSetString(record, key, valueText.c_str());
    }
    default: return 0;
    }
    valueText = std::to_string(number).c_str();
    return WexoTelemetryEventSetInt(record, key, static_cast<std::int32_t>(number));
}

} // namespace

void TelemetryEvent::deserializeToEvent3(WexoTelemetryEvent3* record) const
{
    const char* const* row = namesRow();
    std::uint32_t codes[3] = {0, 0, 0};
    bool namesComplete = row != nullptr;
    for (int i = 0; i < 3 && namesComplete; ++i) {
        if (!row[i])
            namesComplete = false;
        else
            codes[i] = packedName(row[i]);
    }
    WexoTelemetryInitEvent3(record, static_cast<std::int32_t>(codes[0]), static_cast<std::int32_t>(codes[1]),
                            static_cast<std::int32_t>(codes[2]));

    bool incomplete = false;
    auto check = [&](std::uint32_t key, const char* valueText, int result) {
        if (result == 0)
            return;
        logDiscardedAttributeError(key, valueText, result);
        incomplete = true;
    };
    // The attributes in the record, texts apart: they give way first when the counters need room.
    struct Carried {
        std::uint32_t key;
        YarroSTL::string8 valueText;
    };
    YarroSTL::vector<Carried> texts;
    YarroSTL::vector<Carried> numbers;
    // Takes the last of them out of the record again, as an attribute that did not fit.
    auto giveWay = [&](YarroSTL::vector<Carried>& carried) {
        const std::uint32_t key = carried.back().key;
        const char name[5] = {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
                              static_cast<char>(key), '\0'};
        WexoTagFieldDelete(record->attributes, name);
        check(key, carried.back().valueText.c_str(), TELEMETRY_ERROR_FULL);
        carried.pop_back();
    };
    if (namesComplete) {
        const char* const* names = attributeCodes(row);
        RecordWalker walker(payload(), m_size);
        Record value {};
        while (walker.next(value)) {
            if (!names || !*names)
                continue;
            const std::uint32_t key = packedName(*names++);
            YarroSTL::string8 valueText;
            int result = addAttribute(record, static_cast<std::int32_t>(key), value, *this, valueText);
            // A number never loses its place to a text.
            while (result == TELEMETRY_ERROR_FULL && value.type != TELEMETRY_FORMAT_STRING8 && !texts.empty()) {
                giveWay(texts);
                result = addAttribute(record, static_cast<std::int32_t>(key), value, *this, valueText);
            }
            check(key, valueText.c_str(), result);
            if (result != 0 || value.type == TELEMETRY_FORMAT_STRING16 || value.type == TELEMETRY_FORMAT_STRING32)
                continue;
            (value.type == TELEMETRY_FORMAT_STRING8 ? texts : numbers).push_back({key, valueText});
        }
    }
    // The counters let the server order and de-duplicate events, so they always go: while the
    // attribute text has no room for all three, the event's last text (then its last number) gives
    // way.
    const std::uint32_t counterKeys[3] = {PackFourCharCode("dstn", 4),
                                          PackFourCharCode(m_criticality == kCritical ? "dscn" : "dsnn", 4),
                                          PackFourCharCode("subs", 4)};
    const std::int32_t counterValues[3] = {static_cast<std::int32_t>(m_sequenceNumber),
                                           static_cast<std::int32_t>(m_criticalitySequenceNumber), m_subscriberStatus};
    for (;;) {
        WexoTelemetryEvent3 trial = *record;
        int result = 0;
        for (int i = 0; i < 3 && result == 0; ++i)
            result = WexoTelemetryEventSetInt(&trial, static_cast<std::int32_t>(counterKeys[i]), counterValues[i]);
        if (result == 0) {
            *record = trial;
            break;
        }
        YarroSTL::vector<Carried>& giving = texts.empty() ? numbers : texts;
        if (result != TELEMETRY_ERROR_FULL || giving.empty()) {
            for (int i = 0; i < 3; ++i)
                check(counterKeys[i], std::to_string(counterValues[i]).c_str(),
                      WexoTelemetryEventSetInt(record, static_cast<std::int32_t>(counterKeys[i]), counterValues[i]));
            break;
        }
        giveWay(giving);
    }
    if (!incomplete)
        return;

    char text[128];
    std::snprintf(text, sizeof text, "TelemetryEvent [%c%c%c%c | %c%c%c%c | %c%c%c%c] incomplete, attribute(s) discarded.",
                  static_cast<char>(codes[0] >> 24), static_cast<char>(codes[0] >> 16), static_cast<char>(codes[0] >> 8),
                  static_cast<char>(codes[0]), static_cast<char>(codes[1] >> 24), static_cast<char>(codes[1] >> 16),
                  static_cast<char>(codes[1] >> 8), static_cast<char>(codes[1]), static_cast<char>(codes[2] >> 24),
                  static_cast<char>(codes[2] >> 16), static_cast<char>(codes[2] >> 8), static_cast<char>(codes[2]));
    if (m_logger)
        m_logger->logError({text}, __FILE__, "VelmarTelemetry::TelemetryEvent::deserializeToEvent3", __LINE__);
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logError(text);
    // Reported through the running interface only: a sender converting events must not build one.
    if (TelemetryAPIManager* manager = TelemetryAPIManager::existingInstance())
        if (KairoTelemetryAPI* api = manager->getApi())
            api->Metric_ERROR_TELEMETRY(text);
}

} // namespace VelmarTelemetry
