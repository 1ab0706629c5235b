#include "TelemetryAPI/dev/source/SorvelTelemetrySender.h"

#include "TelemetryAPI/dev/source/ITelemetryManagerCallback.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

#include "netlib/JsonWriter.h"
#include "netlib/WexoConn.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace VelmarTelemetry {

namespace {

constexpr std::int32_t kEventRoom = 8192;
constexpr std::uint32_t kPostTimeoutMs = 50000;
constexpr int kIdleWaits = 600;
constexpr std::uint32_t kWaitMs = 100;

void logError(const char* text)
{
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logError(text);
}

void logLost(const TelemetryEvent& event)
{
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logLostMetric(event);
}

std::uint64_t littleEndian(const std::uint8_t* at, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

// One attribute record of the payload as a member of "param"; wide texts are left out.
std::int32_t addParam(char* buffer, const char* name, const std::uint8_t* record)
{
    const auto type = static_cast<std::uint32_t>(littleEndian(record, 4));
    const std::uint8_t* value = record + TelemetryEvent::kRecordHeaderSize;
    char text[32];
    switch (type) {
    case TELEMETRY_FORMAT_INT8: return JsonWriterAddInteger(buffer, name, static_cast<std::int8_t>(value[0]));
    case TELEMETRY_FORMAT_INT16:
        return JsonWriterAddInteger(buffer, name, static_cast<std::int16_t>(littleEndian(value, 2)));
    case TELEMETRY_FORMAT_UINT16:
        return JsonWriterAddInteger(buffer, name, static_cast<std::uint16_t>(littleEndian(value, 2)));
    case TELEMETRY_FORMAT_INT32:
        return JsonWriterAddInteger(buffer, name, static_cast<std::int32_t>(littleEndian(value, 4)));
    case TELEMETRY_FORMAT_UINT32:
        std::snprintf(text, sizeof text, "%" PRIu32, static_cast<std::uint32_t>(littleEndian(value, 4)));
        return JsonWriterAddString(buffer, name, text);
    case TELEMETRY_FORMAT_INT64:
        std::snprintf(text, sizeof text, "%" PRId64, static_cast<std::int64_t>(littleEndian(value, 8)));
        return JsonWriterAddString(buffer, name, text);
    case TELEMETRY_FORMAT_UINT64:
        std::snprintf(text, sizeof text, "%" PRIu64, littleEndian(value, 8));
        return JsonWriterAddString(buffer, name, text);
    case TELEMETRY_FORMAT_STRING8: return JsonWriterAddString(buffer, name, reinterpret_cast<const char*>(value));
    default: return 0;
    }
}

} // namespace

SorvelTelemetrySender::SorvelTelemetrySender() : m_url(TelemetryConfig::kSorvelEndpoint) {}

bool SorvelTelemetrySender::isInSample(const char* percentage, std::uint64_t machineHash)
{
    long p = (percentage && *percentage) ? std::strtol(percentage, nullptr, 10) : 0;
    // A negative share is no share: only values above 100 mean everyone.
    if (p < 0)
        p = 0;
    if (p > 100)
        p = 100;
    return static_cast<std::uint32_t>(p) > static_cast<std::uint32_t>(machineHash) % 100u;
}

void SorvelTelemetrySender::startup(ITelemetryManagerCallback* callback, std::shared_ptr<ITelemetryReader> reader)
{
    if (m_threadState.load() != 3) {
        char text[256];
        std::snprintf(text, sizeof text, "[%s %s %d] startup called after we've already started up.",
                      "VelmarTelemetry::SorvelTelemetrySender::startup", __FILE__, __LINE__);
        logError(text);
        return;
    }
    m_inSample = isInSample(TelemetryConfig::getSorvelDataPercentage().c_str(), TelemetryConfig::getMachineHash());
    if (!m_inSample) {
        if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
            log->logWarning("SorvelTelemetrySender::startup() NOT SENDING SORVEL TELEMETRY. This machine is not in "
                            "the Sorvel Telemetry Sample.");
    }
    const TelemetryConfig::String8 server = TelemetryConfig::getSorvelServer();
    if (!server.empty())
        m_url = server;
    std::memset(m_headers, 0, sizeof m_headers);
    std::snprintf(m_headers, sizeof m_headers,
                  "x-velmar-client-version:  %s\r\nContent-Type: application/json\r\nOsVersion: pc\r\n"
                  "x-velmar-client-platform: %s",
                  VELMAR_TELEMETRY_BUILD_VERSION, TelemetryConfig::getPlatformName().c_str());
    m_managerCallback = callback;
    m_thread = std::make_unique<Yarro::Thread::Thread>();
    m_threadState = 0;
    setTelemetryReader(std::move(reader));
    Yarro::Thread::ThreadParameters parameters;
    parameters.mName = "SorvelTelemetrySender";
    if (!m_thread->Begin(&SorvelTelemetrySender::threadMain, this, &parameters,
                         Yarro::Thread::Thread::GetDefaultFunctionWrapper()))
        m_threadState = 2;
}

void SorvelTelemetrySender::flushAndDestroyTelemetryReader()
{
    m_lock.Lock();
    m_flushRequested = true;
    m_lock.Unlock();
    m_idleWakeup.wake();
}

void SorvelTelemetrySender::setTelemetryReader(std::shared_ptr<ITelemetryReader> reader)
{
    m_lock.Lock();
    m_reader = std::move(reader);
    m_lock.Unlock();
}

SorvelTelemetrySender::~SorvelTelemetrySender()
{
    const bool started = m_threadState.load() != 3;
    m_threadState = 1;
    if (started && m_thread)
        m_thread->WaitForEnd();
    m_lock.Lock();
    m_reader.reset();
    m_thread.reset();
    m_lock.Unlock();
}

int SorvelTelemetrySender::threadMain(void* context)
{
    static_cast<SorvelTelemetrySender*>(context)->run();
    return 0;
}

void SorvelTelemetrySender::run()
{
    while (m_threadState.load() <= 0) {
        if (m_flushRequested.load()) {
            while (runBatch() && m_threadState.load() <= 0) {
            }
            m_lock.Lock();
            m_reader.reset();
            m_flushRequested = false;
            m_lock.Unlock();
            if (m_managerCallback)
                m_managerCallback->telemetryReaderFlushComplete();
            continue;
        }
        if (runBatch())
            continue;
        for (int i = 0; i < kIdleWaits; ++i) {
            if (m_threadState.load() > 0) {
                m_threadState = 2;
                return;
            }
            // Read before the look: a flush asked for after it ends the wait at once.
            const std::uint64_t seen = m_idleWakeup.generation();
            if (m_flushRequested.load())
                break;
            m_idleWakeup.waitFor(seen, std::chrono::milliseconds(kWaitMs));
        }
    }
    m_threadState = 2;
}

bool SorvelTelemetrySender::runBatch()
{
    std::vector<TelemetryEvent> kept;
    YarroSTL::string8 locale;
    YarroSTL::string8 account;
    bool more = false;
    m_lock.Lock();
    if (m_reader) {
        for (int taken = 0; taken < kBatchSize; ++taken) {
            TelemetryEvent event = m_reader->getNextSorvelEvent();
            if (event.getSize() == 0)
                break;
            if (m_inSample)
                kept.push_back(event);
            else
                logLost(event);
            more = taken + 1 == kBatchSize;
        }
        if (!kept.empty()) {
            locale = m_reader->getLocale();
            account = std::to_string(m_reader->getHashedUserId()).c_str();
        }
    }
    m_lock.Unlock();
    if (!kept.empty())
        postEvents(kept, locale, account);
    return more;
}

bool SorvelTelemetrySender::writeEvent(const TelemetryEvent& event, const YarroSTL::string8& locale,
                                       const YarroSTL::string8& account, char* buffer, std::int32_t room)
{
    JsonWriterInit(buffer, room, 0);
    std::int32_t failed = 0;
    auto add = [&](std::int32_t result) { failed |= result; };
    add(JsonWriterAddString(buffer, "app", TelemetryConfig::getAppName().c_str()));
    add(JsonWriterAddString(buffer, "environment", TelemetryConfig::getEnvironmentName().c_str()));
    add(JsonWriterAddString(buffer, "session", TelemetryConfig::getSessionIdAsHex().c_str()));
    add(JsonWriterAddString(buffer, "machash", TelemetryConfig::getMachineHashAsHex().c_str()));
    add(JsonWriterAddString(buffer, "crvhash", account.c_str()));
    add(JsonWriterAddString(buffer, "m", event.getModuleCode().c_str()));
    add(JsonWriterAddString(buffer, "g", event.getGroupCode().c_str()));
    add(JsonWriterAddString(buffer, "s", event.getStringCode().c_str()));
    add(JsonWriterAddInteger(buffer, "dstn", event.getSequenceNumber()));
    add(JsonWriterAddInteger(buffer, event.getCriticality() == TelemetryEvent::kCritical ? "dscn" : "dsnn",
                             event.getCriticalitySequenceNumber()));
    add(JsonWriterAddString(buffer, "lang", locale.size() >= 2 ? locale.substr(0, 2).c_str() : ""));
    add(JsonWriterAddString(buffer, "cntry", locale.size() >= 4 ? locale.substr(2, 2).c_str() : ""));
    add(JsonWriterAddString(buffer, "subs", event.getSubscriberStatusText()));
    add(JsonWriterBeginObject(buffer, "param"));
    for (const auto& attribute : event.getAttributeMap())
        add(addParam(buffer, attribute.first.c_str(), attribute.second));
    add(JsonWriterEndObject(buffer));
    const char* text = JsonWriterFinish(buffer);
    const std::size_t length = std::strlen(buffer);
    // A cut document (a member or the closing brace left out) is not sent.
    return failed == 0 && length > 0 && length < static_cast<std::size_t>(room) && text[std::strlen(text) - 1] == '}';
}

std::size_t SorvelTelemetrySender::makeBody(const std::vector<TelemetryEvent>& events, std::size_t first,
                                            const YarroSTL::string8& locale, const YarroSTL::string8& account,
                                            char* body)
{
    std::memset(body, 0, kBodySize);
    body[0] = '[';
    std::int32_t length = 1;
    std::int32_t room = kBodySize - 1;
    std::size_t written = 0;
    while (first + written < events.size() && room > kEventRoom) {
        if (!writeEvent(events[first + written], locale, account, body + length, room)) {
            std::memset(body + length, 0, static_cast<std::size_t>(room));
            break;
        }
        const auto objectLength = static_cast<std::int32_t>(std::strlen(body + length));
        length += objectLength;
        body[length++] = ',';
        room -= objectLength + 1;
        ++written;
    }
    if (written)
        body[length - 1] = ']';
    return written;
}

void SorvelTelemetrySender::postEvents(std::vector<TelemetryEvent>& events, const YarroSTL::string8& locale,
                                       const YarroSTL::string8& account)
{
    std::vector<char> body(kBodySize);
    std::size_t first = 0;
    while (first < events.size()) {
        const std::size_t written = makeBody(events, first, locale, account, body.data());
        if (written == 0) {
            // Too large for any post: it could never be sent.
            logError("SorvelTelemetrySender::createTelemtryPayloadBuffer() we are losing the following events "
                     "because we where sending more data than we had size in the post buffer.");
            logLost(events[first]);
            ++first;
            continue;
        }
        const auto length = static_cast<std::int32_t>(std::strlen(body.data()));
        m_http = WexoHttpCreate(length);
        bool sent = false;
        if (m_http) {
            WexoHttpControl(m_http, WexoLibSel("time"), 25000, 0, nullptr);
            WexoHttpControl(m_http, WexoLibSel("apnd"), 0, 0, m_headers);
            sent = postReport(body.data(), length);
            WexoHttpDestroy(m_http);
            m_http = nullptr;
        }
        // Events of a failed post are not retried; the log keeps them.
        if (!sent)
            for (std::size_t i = first; i < first + written; ++i)
                logLost(events[i]);
        first += written;
    }
}

bool SorvelTelemetrySender::postReport(const char* body, std::int32_t length)
{
    WexoHttpUpdate(m_http);
    std::int32_t posted = WexoHttpPost(m_http, m_url.c_str(), body, length, 0);
    if (posted <= 0) {
        char text[128];
        std::snprintf(text, sizeof text, "SorvelTelemerySender::PostReport() Didn't post any data posted = %d", posted);
        logError(text);
        WexoHttpUpdate(m_http);
        return false;
    }
    const std::uint32_t start = WexoConnElapsed();
    bool answered = false;
    bool succeeded = false;
    while (WexoConnElapsed() - start < kPostTimeoutMs) {
        if (m_threadState.load() >= 2)
            break;
        WexoHttpUpdate(m_http);
        WexoConnSleep(kWaitMs);
        if (posted < length) {
            const std::int32_t more = WexoHttpSend(m_http, body + posted, length - posted);
            if (more > 0)
                posted += more;
        }
        if (WexoHttpStatus(m_http, WexoLibSel("done"), nullptr, 0) == 0)
            continue;
        answered = true;
        const std::int32_t code = WexoHttpStatus(m_http, WexoLibSel("code"), nullptr, 0);
        if (code != 200) {
            char text[96];
            std::snprintf(text, sizeof text, "SorvelTelemerySender::PostReport() Post Failed %d", code);
            logError(text);
        } else {
            succeeded = true;
        }
        break;
    }
    if (!answered && m_threadState.load() < 2 && WexoConnElapsed() - start >= kPostTimeoutMs)
        logError("SorvelTelemetrySender::PostReport() failed max timeout.  Aborting sorvel telemetry post. "
                 "prottohttp timeout also failed.");
    WexoHttpUpdate(m_http);
    return succeeded;
}

} // namespace VelmarTelemetry
