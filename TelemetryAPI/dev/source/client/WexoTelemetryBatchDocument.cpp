// The batch document: one JSON object with the header members and the pending events grouped by
// context, written into the store's text buffer and compressed with gzip into its output buffer.

#include "TelemetryAPI/dev/source/client/WexoTelemetryBatchStore.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "netlib/WexoLib.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexoLibTime.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

// Room kept behind every event for the brackets that close the document: "]}]}".
constexpr std::int32_t kClosingRoom = 4;
constexpr std::int32_t kUnderageSearch = 4096;

const char* contextValue(const WexoTelemetryContextRecord& record, std::int32_t index)
{
    return reinterpret_cast<const char*>(&record) + kWexoTelemetryContextFields[index].offset;
}

bool sameContext(const WexoTelemetryPendingEvent& a, const WexoTelemetryPendingEvent& b)
{
    if (a.gid != b.gid || a.sid != b.sid)
        return false;
    for (std::int32_t i = 0; i < kWexoTelemetryContextFieldCount; ++i)
        if (std::strcmp(contextValue(a.context, i), contextValue(b.context, i)) != 0)
            return false;
    return true;
}

} // namespace

// Text into a fixed buffer that refuses, rather than cuts, what does not fit: the caller rolls
// back to a mark, so the document is always whole.
struct WexoTelemetryBatchStore::Writer {
    char* buffer;
    std::int32_t limit; // bytes the text may take
    std::int32_t length;
    bool overflow;

    void raw(const char* text, std::size_t count)
    {
        if (overflow)
            return;
        if (count > static_cast<std::size_t>(limit - length)) {
            overflow = true;
            return;
        }
        std::memcpy(buffer + length, text, count);
        length += static_cast<std::int32_t>(count);
    }
    void raw(const char* text) { raw(text, std::strlen(text)); }

    // A JSON string (RFC 8259): quotes, backslashes and control characters escaped.
    void string(const char* text)
    {
        raw("\"", 1);
        const char* run = text;
        for (const char* p = text; *p; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            raw(run, static_cast<std::size_t>(p - run));
            char escaped[8];
            if (c == '"' || c == '\\') {
                escaped[0] = '\\';
                escaped[1] = static_cast<char>(c);
                escaped[2] = '\0';
            } else {
                WexoLibPrintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            }
            raw(escaped);
            run = p + 1;
        }
        raw(run);
        raw("\"", 1);
    }
    void key(const char* name)
    {
        raw(",\"");
        raw(name);
        raw("\":");
    }
    void member(const char* name, const char* value)
    {
        key(name);
        string(value);
    }
    void number(const char* name, std::int64_t value)
    {
        char text[24];
        WexoLibPrintf(text, sizeof text, "%lld", static_cast<long long>(value));
        member(name, text);
    }
};

const char* WexoTelemetryBatchStore::underageText() const
{
    if (!m_owner || !m_owner->underageSet)
        return "null";
    return m_owner->underageValue ? "true" : "false";
}

// A "custom" object gets "underage_flag" as its first member unless it has one.
void WexoTelemetryBatchStore::writeCustom(Writer& out, const char* value)
{
    const char* flag = underageText();
    if (!value[0]) {
        out.raw("{\"underage_flag\":");
        out.raw(flag);
        out.raw("}");
        return;
    }
    const char* brace = static_cast<const char*>(std::memchr(value, '{', WexoLibStrNLen(value, kUnderageSearch)));
    if (!brace || std::strstr(value, "underage_flag")) {
        out.raw(value);
        return;
    }
    out.raw(value, static_cast<std::size_t>(brace - value) + 1);
    out.raw("\"underage_flag\":");
    out.raw(flag);
    const char* rest = brace + 1;
    const char* next = rest;
    while (*next == ' ' || *next == '\t' || *next == '\r' || *next == '\n')
        ++next;
    if (*next && *next != '}')
        out.raw(",");
    out.raw(rest);
}

void WexoTelemetryBatchStore::setContextField(std::int32_t index, const char* text, bool include)
{
    if (index < 0 || index >= kWexoTelemetryContextFieldCount)
        return;
    const WexoTelemetryFieldInfo& info = kWexoTelemetryContextFields[index];
    char* field = reinterpret_cast<char*>(&m_context) + info.offset;
    m_include[index] = include;
    if (!text)
        return;
    if (index != kWexoTelemetryContextCustom) {
        WexoLibStrCopy(field, text, info.capacity);
        return;
    }
    // The member goes in now; a value that no longer fits with it is kept as given.
    Writer out{field, info.capacity - 1, 0, false};
    writeCustom(out, text);
    if (out.overflow)
        WexoLibStrCopy(field, text, info.capacity);
    else
        field[out.length] = '\0';
}

void WexoTelemetryBatchStore::makeSessionId()
{
    const std::int64_t now = WexoLibTimeInSecs();
    char text[400];
    WexoLibPrintf(text, sizeof text, "%s:%s:%s:%s:%s:%u", m_header.pid, m_header.tid, m_header.plat, m_header.loc,
                  m_header.mac, WexoLibRandom(0xFFFFFFFFu));
    const std::uint32_t high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) >> 32) + WexoLibHashString(text);
    m_sessionId = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint32_t>(now));
}

bool WexoTelemetryBatchStore::writeHeader(Writer& out)
{
    if (m_sessionId == 0)
        makeSessionId();
    char sdk[32];
    WexoLibPrintf(sdk, sizeof sdk, "%u.%u.%u", 14u, 2u, 4u);
    WexoLibTimeFields fields;
    WexoLibSecsToTime(&fields, static_cast<std::uint64_t>(WexoLibTimeInSecs()));
    char posted[32];
    WexoLibTimeToString(&fields, kWexoTimeIso8601, 1, posted, sizeof posted);

    out.raw("{\"taxv\":");
    out.string(m_taxonomy);
    out.member("sdkv", sdk);
    out.member("sdkt", "telemetry");
    out.number("sid", m_sessionId);
    out.member("tidt", m_header.tidt);
    out.member("tid", m_header.tid);
    out.member("rel", m_header.rel);
    out.member("v", m_header.v);
    out.member("plat", m_header.plat);
    out.member("et", m_header.et);
    out.member("ts_post", posted);
    out.key("custom");
    writeCustom(out, m_header.custom[0] ? m_header.custom : "{}");
    if (m_header.mac[0])
        out.member("mac", m_header.mac);
    if (m_header.clientIP[0])
        out.member("clientIP", m_header.clientIP);
    if (m_header.didm[0]) {
        out.key("didm");
        out.raw(m_header.didm);
    }
    if (m_header.loc[0])
        out.member("loc", m_header.loc);
    if (m_header.subs[0]) {
        out.key("subs");
        out.raw(m_header.subs);
    }
    if (m_header.isMlu[0])
        out.member("is_mlu", m_header.isMlu);
    return !out.overflow;
}

void WexoTelemetryBatchStore::writeField(Writer& out, std::int32_t index, const char* value)
{
    const WexoTelemetryFieldInfo& info = kWexoTelemetryContextFields[index];
    out.key(info.key);
    if (index == kWexoTelemetryContextCustom)
        writeCustom(out, value);
    else if (info.json && value[0])
        out.raw(value);
    else
        out.string(value);
}

void WexoTelemetryBatchStore::writeContext(Writer& out, const WexoTelemetryPendingEvent& event,
                                           const WexoTelemetryPendingEvent* previous)
{
    out.raw(previous ? "{\"c_delta\":true" : "{\"c_delta\":false");
    const char* fallbacks[2] = {m_header.pid, m_header.pidt};
    for (std::int32_t i = 0; i < 2; ++i) {
        const char* value = contextValue(event.context, i);
        if (!value[0])
            value = fallbacks[i][0] ? fallbacks[i] : "unknown";
        out.member(kWexoTelemetryContextFields[i].key, value);
    }
    for (std::int32_t i = 2; i < kWexoTelemetryContextFieldCount; ++i) {
        const char* value = contextValue(event.context, i);
        if (!m_include[i] || (previous ? std::strcmp(value, contextValue(previous->context, i)) == 0 : !value[0]))
            continue;
        writeField(out, i, value);
    }
    if (!previous || previous->gid != event.gid)
        out.number("gid", event.gid);
    if (event.sid != (previous ? previous->sid : m_sessionId))
        out.number("sid", event.sid);
    out.raw(",\"events\":[");
}

void WexoTelemetryBatchStore::writeEvent(Writer& out, const WexoTelemetryPendingEvent& event)
{
    out.raw("{\"core\":{\"en\":");
    out.string(event.name);
    char s[16];
    WexoLibPrintf(s, sizeof s, "%d", event.s);
    out.raw(",\"s\":");
    out.raw(s);
    out.member("ts_event", event.time);
    for (std::int32_t i = 0; i < kWexoTelemetryContextFieldCount; ++i) {
        const char* own = contextValue(event.values, i);
        if (i == kWexoTelemetryContextCustom || !own[0])
            continue;
        writeField(out, i, m_include[i] ? own : contextValue(event.context, i));
    }
    const char* custom = event.values.custom[0] ? event.values.custom : event.context.custom;
    out.key("custom");
    writeCustom(out, custom);
    out.raw("}");
    if (event.body && event.bodyLength > 0)
        out.raw(event.body, static_cast<std::size_t>(event.bodyLength));
    out.raw("}");
}

std::int32_t WexoTelemetryBatchStore::writeEvents(Writer& out, bool priorityOnly)
{
    const std::int32_t open = out.length;
    out.raw(",\"contexts\":[");
    const WexoTelemetryPendingEvent* previous = nullptr;
    std::int32_t written = 0;
    bool full = false;
    for (Node* node = m_first; node; node = node->next) {
        const WexoTelemetryPendingEvent& event = node->event;
        if (priorityOnly && event.priority != 1)
            break;
        const std::int32_t mark = out.length;
        const bool same = previous && sameContext(*previous, event);
        if (previous && !same)
            out.raw("]},");
        if (same)
            out.raw(",");
        else
            writeContext(out, event, previous);
        writeEvent(out, event);
        if (out.overflow) {
            // It stays for the next document.
            out.length = mark;
            out.overflow = false;
            full = true;
            break;
        }
        previous = &event;
        ++written;
    }
    if (written == 0) {
        out.length = open;
        out.overflow = false;
        if (!full)
            return 0;
        // Not even alone behind the header: it can never be sent.
        removeFirst(1);
        return -1;
    }
    out.limit += kClosingRoom;
    out.raw("]}]");
    removeFirst(written);
    return written;
}

bool WexoTelemetryBatchStore::writeDocument(bool priorityOnly)
{
    if (!m_output || !m_text || m_bufferSize <= kClosingRoom + 1)
        return false;
    char* target = m_compression ? m_text : m_output;
    Writer out{target, m_bufferSize - 1 - kClosingRoom, 0, false};
    if (!writeHeader(out))
        return false; // the header alone does not fit: nothing can be sent until it changes
    const std::int32_t header = out.length;
    while (writeEvents(out, priorityOnly) < 0 && m_first)
        out.length = header;
    out.limit = m_bufferSize - 1;
    out.raw("}");
    target[out.length] = '\0';
    if (m_compression) {
        compress(out.length);
    } else {
        m_outputLength = out.length;
    }
    return true;
}

// gzip in one pass; when it fails or does not fit the text goes as it is.
void WexoTelemetryBatchStore::compress(std::int32_t length)
{
    auto* stream = static_cast<z_stream*>(m_deflate);
    if (stream && m_deflateLevel == m_level) {
        deflateReset(stream);
    } else {
        endDeflate();
        stream = new (std::nothrow) z_stream{};
        if (stream && deflateInit2(stream, m_level, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete stream;
            stream = nullptr;
        }
        m_deflate = stream;
        m_deflateLevel = m_level;
    }
    bool packed = false;
    if (stream) {
        stream->next_in = reinterpret_cast<Bytef*>(m_text);
        stream->avail_in = static_cast<uInt>(length);
        stream->next_out = reinterpret_cast<Bytef*>(m_output);
        stream->avail_out = static_cast<uInt>(m_bufferSize);
        packed = deflate(stream, Z_FINISH) == Z_STREAM_END;
    }
    if (packed) {
        m_outputLength = static_cast<std::int32_t>(stream->total_out);
        return;
    }
    std::memcpy(m_output, m_text, static_cast<std::size_t>(length) + 1);
    m_outputLength = length;
}

void WexoTelemetryBatchStore::endDeflate()
{
    auto* stream = static_cast<z_stream*>(m_deflate);
    if (stream) {
        deflateEnd(stream);
        delete stream;
    }
    m_deflate = nullptr;
}
