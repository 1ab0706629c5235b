// The batch store's life, its controls and statuses, its fields, the pending events, and the
// pump: when to post, the post itself and the answers with their back-off.

#include "TelemetryAPI/dev/source/client/WexoTelemetryBatchStore.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "support/allocator/ICoreAllocator.h"

#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace WexoTelemetryInternal;

#define WEXO_FIELD(Record, member, key, json)                                                                          \
    {                                                                                                                  \
        key, offsetof(Record, member), static_cast<std::int32_t>(sizeof(Record::member)), json                        \
    }

const WexoTelemetryFieldInfo kWexoTelemetryContextFields[kWexoTelemetryContextFieldCount] = {
    WEXO_FIELD(WexoTelemetryContextRecord, pid, "pid", false),
    WEXO_FIELD(WexoTelemetryContextRecord, pidt, "pidt", false),
    WEXO_FIELD(WexoTelemetryContextRecord, tid, "tid", false),
    WEXO_FIELD(WexoTelemetryContextRecord, tidt, "tidt", false),
    WEXO_FIELD(WexoTelemetryContextRecord, rel, "rel", false),
    WEXO_FIELD(WexoTelemetryContextRecord, plat, "plat", false),
    WEXO_FIELD(WexoTelemetryContextRecord, mac, "mac", false),
    WEXO_FIELD(WexoTelemetryContextRecord, clientIP, "clientIP", false),
    WEXO_FIELD(WexoTelemetryContextRecord, didm, "didm", true),
    WEXO_FIELD(WexoTelemetryContextRecord, custom, "custom", true),
    WEXO_FIELD(WexoTelemetryContextRecord, lev, "lev", false),
    WEXO_FIELD(WexoTelemetryContextRecord, levName, "lev_name", false),
    WEXO_FIELD(WexoTelemetryContextRecord, dob, "dob", false),
    WEXO_FIELD(WexoTelemetryContextRecord, exid, "exid", false),
    WEXO_FIELD(WexoTelemetryContextRecord, pidm, "pidm", true),
    WEXO_FIELD(WexoTelemetryContextRecord, isMlu, "is_mlu", false),
    WEXO_FIELD(WexoTelemetryContextRecord, isPlayer, "is_player", false),
    WEXO_FIELD(WexoTelemetryContextRecord, isSess, "is_sess", false),
    WEXO_FIELD(WexoTelemetryContextRecord, subs, "subs", true),
    WEXO_FIELD(WexoTelemetryContextRecord, gameMode, "game_mode", false),
    WEXO_FIELD(WexoTelemetryContextRecord, gameType, "game_type", false),
    WEXO_FIELD(WexoTelemetryContextRecord, modeType, "mode_type", false),
    WEXO_FIELD(WexoTelemetryContextRecord, map, "map", false),
};

const WexoTelemetryFieldInfo kWexoTelemetryHeaderFields[static_cast<int>(WexoTelemetryHeaderField::Count)] = {
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, et, "et", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, v, "v", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, loc, "loc", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, custom, "custom", true),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, isMlu, "is_mlu", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, subs, "subs", true),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, pidt, "pidt", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, pid, "pid", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, tidt, "tidt", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, tid, "tid", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, rel, "rel", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, plat, "plat", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, mac, "mac", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, clientIP, "clientIP", false),
    WEXO_FIELD(WexoTelemetryDescriptiveHeader, didm, "didm", true),
};

#undef WEXO_FIELD

namespace {

constexpr std::int32_t kLargestBuffer = 102400;
constexpr std::uint32_t kLongestDelay = 300000;
constexpr std::int32_t kLockMissLimit = 3;

// Copies at most the field's capacity and always terminates; a null text leaves the field.
void copyField(char* field, std::int32_t capacity, const char* text)
{
    if (text)
        WexoLibStrCopy(field, text, capacity);
}

// A record handed in whole may carry anything after its texts: each field ends inside itself.
void terminateFields(void* record, const WexoTelemetryFieldInfo* fields, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        static_cast<char*>(record)[fields[i].offset + static_cast<std::size_t>(fields[i].capacity) - 1] = '\0';
}

// Header values come from snapshots too: a line break would start a header of its own.
void headerValue(const char* text, char* out, std::int32_t size)
{
    WexoLibStrCopy(out, text, size);
    for (char* p = out; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            *p = '_';
}

std::uint32_t backOff(std::uint32_t steps)
{
    const std::uint64_t delay = static_cast<std::uint64_t>(steps + 1) * 500;
    return delay > kLongestDelay ? kLongestDelay : static_cast<std::uint32_t>(delay);
}

std::uint32_t failureSpread(std::int32_t failures)
{
    return failures >= 31 ? 0x7FFFFFFFu : (1u << failures) - 1;
}

} // namespace

WexoTelemetryBatchStore::~WexoTelemetryBatchStore()
{
    destroy();
}

void WexoTelemetryBatchStore::init(Yarro::Allocator::ICoreAllocator* allocator, WexoTelemetryRef* owner,
                                   std::int32_t bufferSize)
{
    m_allocator = allocator;
    m_owner = owner;
    m_requestedSize = bufferSize;
    for (bool& mark : m_include)
        mark = true;
    WexoLibStrCopy(m_taxonomy, "1.3", sizeof m_taxonomy);
    if (!m_lock.record)
        WexoCritInit(&m_lock, "mutx");
}

void WexoTelemetryBatchStore::setEncodedBufferSize(std::int32_t size)
{
    m_encodedBufferSize = size;
}

std::int32_t WexoTelemetryBatchStore::create(std::int32_t bufferSize)
{
    m_bufferSize = bufferSize > kLargestBuffer ? kLargestBuffer : bufferSize;
    m_threshold = static_cast<std::int64_t>(100 - m_thresholdPercent) * m_bufferSize / 100;
    bool ok = m_bufferSize > 0;
    if (ok && !m_http) {
        m_http = WexoHttpCreate(m_bufferSize);
        if (m_http) {
            if (m_owner && m_owner->debugLevel >= 0)
                WexoHttpControl(m_http, WexoLibSel("spam"), m_owner->debugLevel, 0, nullptr);
            WexoHttpControl(m_http, WexoLibSel("xhtp"), 1, 0, nullptr);
        }
        ok = m_http != nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(m_bufferSize);
    if (ok && !m_output)
        ok = (m_output = static_cast<char*>(allocBlock(m_allocator, size, "tlpb"))) != nullptr;
    if (ok && !m_text)
        ok = (m_text = static_cast<char*>(allocBlock(m_allocator, size, "tlpb"))) != nullptr;
    if (ok && m_second)
        ok = m_second->create(bufferSize) == 0;
    if (ok)
        return 0;
    if (m_http)
        WexoHttpDestroy(m_http);
    m_http = nullptr;
    freeBlock(m_allocator, m_output, size);
    freeBlock(m_allocator, m_text, size);
    m_output = nullptr;
    m_text = nullptr;
    m_outputLength = 0;
    m_bufferSize = 0;
    return -1;
}

void WexoTelemetryBatchStore::connect()
{
    create(m_requestedSize);
}

void WexoTelemetryBatchStore::disconnect()
{
    if (m_http)
        WexoHttpDestroy(m_http);
    m_http = nullptr;
    // A body cut off in flight stays and goes out whole after the next connect.
    m_inFlight = false;
    m_bytesSent = 0;
    if (m_second)
        m_second->disconnect();
}

void WexoTelemetryBatchStore::destroy()
{
    if (m_second) {
        WexoTelemetryBatchStore* second = m_second;
        m_second = nullptr;
        second->~WexoTelemetryBatchStore();
        freeBlock(m_allocator, second, sizeof(WexoTelemetryBatchStore));
    }
    if (m_http)
        WexoHttpDestroy(m_http);
    m_http = nullptr;
    while (m_first) {
        Node* next = m_first->next;
        freeNode(m_first);
        m_first = next;
    }
    m_last = nullptr;
    m_pendingCount = 0;
    m_pendingBytes = 0;
    freeBlock(m_allocator, m_output, static_cast<std::size_t>(m_bufferSize));
    freeBlock(m_allocator, m_text, static_cast<std::size_t>(m_bufferSize));
    m_output = nullptr;
    m_text = nullptr;
    m_outputLength = 0;
    endDeflate();
    if (m_lock.record)
        WexoCritKill(&m_lock);
}

std::int32_t WexoTelemetryBatchStore::control(std::int32_t selector, std::int32_t value, void* pointer)
{
    const char* text = static_cast<const char*>(pointer);
    std::int32_t result = 0;
    switch (selector) {
    case WexoLibSel("apid"): copyField(m_applicationId, sizeof m_applicationId, text); break;
    case WexoLibSel("coml"): m_level = value; result = -1; break;
    case WexoLibSel("comp"): {
        WexoCritGuard guard(&m_lock);
        m_compression = value > 0;
        result = -1;
        break;
    }
    case WexoLibSel("dbht"): break; // kept by the maker's store, without effect
    case WexoLibSel("flsh"): m_flush = true; break;
    case WexoLibSel("mrsd"): m_retryLimit = value < 0 ? 0 : (value > 10 ? 10 : value); break;
    case WexoLibSel("spam"):
        if (m_http)
            WexoHttpControl(m_http, selector, value, 0, nullptr);
        break;
    case WexoLibSel("taxv"): copyField(m_taxonomy, sizeof m_taxonomy, text); break;
    case WexoLibSel("thrp"):
        m_thresholdPercent = value;
        m_threshold = static_cast<std::int64_t>(100 - value) * m_bufferSize / 100;
        break;
    case WexoLibSel("timp"): m_sendInterval = static_cast<std::uint32_t>(value); break;
    default: result = -1; break;
    }
    if (m_second)
        m_second->control(selector, value, pointer);
    return result;
}

std::int32_t WexoTelemetryBatchStore::status(std::int32_t selector, void* buffer, std::int32_t length)
{
    switch (selector) {
    case WexoLibSel("bbfp"): return m_outputLength > 0 ? 1 : 0;
    case WexoLibSel("done"):
        if (m_pendingCount > 0 || m_outputLength > 0)
            return 0;
        return !m_second || m_second->status(selector, nullptr, 0) == 1 ? 1 : 0;
    case WexoLibSel("nump"): return pendingCount();
    case WexoLibSel("taxv"):
        if (buffer && length > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), m_taxonomy, length);
        return 1;
    default: return -1;
    }
}

void WexoTelemetryBatchStore::setSessionId(std::int64_t id)
{
    m_sessionId = id;
}

void WexoTelemetryBatchStore::setConnectionHeader(const WexoTelemetryConnectionHeader& header)
{
    m_connection = header;
    m_connection.server[sizeof m_connection.server - 1] = '\0';
    m_connection.environment[sizeof m_connection.environment - 1] = '\0';
    m_connectionSet = true;
}

void WexoTelemetryBatchStore::setDescriptiveHeader(const WexoTelemetryDescriptiveHeader& header)
{
    m_header = header;
    terminateFields(&m_header, kWexoTelemetryHeaderFields, static_cast<std::int32_t>(WexoTelemetryHeaderField::Count));
    m_headerSet = true;
}

void WexoTelemetryBatchStore::setContextRecord(const WexoTelemetryContextRecord& record)
{
    m_context = record;
    terminateFields(&m_context, kWexoTelemetryContextFields, kWexoTelemetryContextFieldCount);
    if (!m_context.custom[0])
        WexoLibStrCopy(m_context.custom, "{}", sizeof m_context.custom);
    if (!m_context.pidm[0])
        WexoLibStrCopy(m_context.pidm, "{}", sizeof m_context.pidm);
}

void WexoTelemetryBatchStore::setServer(const char* text)
{
    copyField(m_connection.server, sizeof m_connection.server, text);
}

void WexoTelemetryBatchStore::setPort(std::uint32_t port)
{
    if (port)
        m_connection.port = port;
}

void WexoTelemetryBatchStore::setEnvironment(const char* text)
{
    copyField(m_connection.environment, sizeof m_connection.environment, text);
}

const char* WexoTelemetryBatchStore::headerField(WexoTelemetryHeaderField field) const
{
    const auto index = static_cast<std::int32_t>(field);
    if (index < 0 || index >= static_cast<std::int32_t>(WexoTelemetryHeaderField::Count))
        return "";
    return reinterpret_cast<const char*>(&m_header) + kWexoTelemetryHeaderFields[index].offset;
}

void WexoTelemetryBatchStore::setHeaderField(WexoTelemetryHeaderField field, const char* text)
{
    const auto index = static_cast<std::int32_t>(field);
    if (index < 0 || index >= static_cast<std::int32_t>(WexoTelemetryHeaderField::Count))
        return;
    const WexoTelemetryFieldInfo& info = kWexoTelemetryHeaderFields[index];
    copyField(reinterpret_cast<char*>(&m_header) + info.offset, info.capacity, text);
}

const char* WexoTelemetryBatchStore::contextField(std::int32_t index) const
{
    if (index < 0 || index >= kWexoTelemetryContextFieldCount)
        return "";
    return reinterpret_cast<const char*>(&m_context) + kWexoTelemetryContextFields[index].offset;
}

std::int32_t WexoTelemetryBatchStore::pendingCount()
{
    WexoCritGuard guard(&m_lock);
    return m_pendingCount;
}

void WexoTelemetryBatchStore::dropPending()
{
    WexoCritGuard guard(&m_lock);
    removeFirst(m_pendingCount);
}

std::int32_t WexoTelemetryBatchStore::copyPending(std::int32_t index, WexoTelemetryPendingEvent* out)
{
    WexoCritGuard guard(&m_lock);
    Node* node = m_first;
    for (std::int32_t i = 0; node && i < index; ++i)
        node = node->next;
    if (index < 0 || !node || !out)
        return -1;
    *out = node->event;
    out->body = nullptr;
    return 0;
}

std::int32_t WexoTelemetryBatchStore::removePending(std::int32_t index)
{
    WexoCritGuard guard(&m_lock);
    Node* previous = nullptr;
    Node* node = m_first;
    for (std::int32_t i = 0; node && i < index; ++i) {
        previous = node;
        node = node->next;
    }
    if (index < 0 || !node)
        return -1;
    (previous ? previous->next : m_first) = node->next;
    if (m_last == node)
        m_last = previous;
    --m_pendingCount;
    m_pendingBytes -= node->event.bodyLength;
    freeNode(node);
    return 0;
}

void WexoTelemetryBatchStore::append(Node* node)
{
    node->next = nullptr;
    (m_last ? m_last->next : m_first) = node;
    m_last = node;
    ++m_pendingCount;
    m_pendingBytes += node->event.bodyLength;
}

void WexoTelemetryBatchStore::freeNode(Node* node)
{
    freeBlock(m_allocator, node->event.body, static_cast<std::size_t>(node->event.bodyLength) + 1);
    freeBlock(m_allocator, node, sizeof(Node));
}

void WexoTelemetryBatchStore::removeFirst(std::int32_t count)
{
    for (; count > 0 && m_first; --count) {
        Node* node = m_first;
        m_first = node->next;
        --m_pendingCount;
        m_pendingBytes -= node->event.bodyLength;
        freeNode(node);
    }
    if (!m_first)
        m_last = nullptr;
}

// Sending: the client may send, or the first event is a priority one and the client is allowed
// and authenticated. `normal` tells whether events without the priority mark may go.
bool WexoTelemetryBatchStore::mayPost(bool& normal) const
{
    normal = false;
    if (!m_owner)
        return false;
    const bool authenticated = m_owner->authText[0] || m_owner->authenticated;
    const bool allowed = !m_owner->countryBanned;
    normal = !(m_owner->ringFlags & kRingHalted) && allowed && authenticated && !m_owner->sendingBlocked;
    const bool priority = m_first && m_first->event.priority == 1;
    return normal || (priority && allowed && authenticated);
}

bool WexoTelemetryBatchStore::uploadDue() const
{
    if (m_failures == 0 && m_pendingCount > 0 && m_pendingBytes >= m_threshold)
        return true;
    if (WexoLibTick() - m_lastSend > m_currentDelay)
        return true;
    return m_flush || (m_first && m_first->event.priority == 1);
}

bool WexoTelemetryBatchStore::takeLock(bool flushing)
{
    if (m_lockMisses > kLockMissLimit || flushing) {
        m_lockMisses = 0;
        WexoCritEnter(&m_lock);
        return true;
    }
    if (WexoCritTry(&m_lock))
        return true;
    ++m_lockMisses;
    return false;
}

void WexoTelemetryBatchStore::update()
{
    if (m_connectionSet && m_headerSet && m_http) {
        WexoHttpUpdate(m_http);
        char discard[512];
        while (WexoHttpRecv(m_http, discard, 1, sizeof discard) > 0) {
        }
        handleReply();
        // The pending list is looked at only under the lock: other threads may change it.
        if (!m_inFlight && takeLock(m_flush)) {
            bool normal = false;
            if (mayPost(normal) && uploadDue() && (m_pendingCount > 0 || m_outputLength > 0)) {
                m_flush = false;
                if (m_failures == 0 && m_outputLength == 0)
                    writeDocument(!normal);
                if (m_outputLength > 0)
                    postBody();
            }
            WexoCritLeave(&m_lock);
        }
    }
    if (m_second && WexoLibTick() - m_restoreTime >= m_restoreDelay) {
        m_restoreDelay = 0;
        m_second->update();
    }
}

void WexoTelemetryBatchStore::postBody()
{
    char url[300];
    WexoLibPrintf(url, sizeof url, "%s:%u/%s", m_connection.server, m_connection.port, "zunraEvents");
    char tid[64];
    char tidt[32];
    char taxonomy[32];
    char environment[32];
    headerValue(m_header.tid, tid, sizeof tid);
    headerValue(m_header.tidt, tidt, sizeof tidt);
    headerValue(m_taxonomy, taxonomy, sizeof taxonomy);
    headerValue(m_connection.environment, environment, sizeof environment);
    char headers[1400];
    std::int32_t length = WexoLibPrintf(headers, sizeof headers,
                                        "Content-Type: application/json; charset=UTF-8\r\nx-yarro-game-id:%s\r\n"
                                        "x-yarro-game-id-type:%s\r\nx-yarro-taxv:%s\r\nx-yarro-env:%s\r\n",
                                        tid, tidt, taxonomy, environment);
    const auto appendHeader = [&](const char* format, const char* a, const char* b) {
        if (length < static_cast<std::int32_t>(sizeof headers))
            length += WexoLibPrintf(headers + length, static_cast<std::int32_t>(sizeof headers) - length, format, a, b);
    };
    if (m_output[0] != '{')
        appendHeader("%s%s", "Content-Encoding: gzip\r\n", "");
    if (m_applicationId[0]) {
        char application[512];
        headerValue(m_applicationId, application, sizeof application);
        appendHeader("%s:%s\r\n", "application-id", application);
    }
    if (m_owner && m_owner->privacyAddress[0])
        appendHeader("%s:%s\r\n", "x-yarro-privacy-ipad", m_owner->privacyAddress);
    else if (m_owner && m_owner->privacyFlag > 0)
        appendHeader("%s:%s\r\n", "x-yarro-privacy-tcip", "1");
    WexoHttpControl(m_http, WexoLibSel("apnd"), 0, 0, headers);
    WexoHttpControl(m_http, WexoLibSel("keep"), m_owner ? static_cast<std::int32_t>(m_owner->keepAlive) : 1, 0, nullptr);
    const std::int32_t taken = WexoHttpPost(m_http, url, m_output, m_outputLength, 0);
    m_lastSend = WexoLibTick();
    if (taken < 0) {
        failed(taken, true, true);
        return;
    }
    m_bytesSent = taken;
    m_inFlight = true;
}

void WexoTelemetryBatchStore::passBodyOn()
{
    if (m_bytesSent >= m_outputLength)
        return;
    const std::int32_t sent = WexoHttpSend(m_http, m_output + m_bytesSent, m_outputLength - m_bytesSent);
    if (sent >= 0) {
        m_bytesSent += sent;
        return;
    }
    WexoHttpAbort(m_http);
    m_inFlight = false;
    m_bytesSent = 0;
    failed(-8, true, true);
}

void WexoTelemetryBatchStore::handleReply()
{
    if (!m_inFlight)
        return;
    const std::int32_t done = WexoHttpStatus(m_http, WexoLibSel("done"), nullptr, 0);
    if (done == 0) {
        passBodyOn();
        return;
    }
    m_inFlight = false;
    m_bytesSent = 0;
    if (done < 0) {
        failed(done, true, true);
        return;
    }
    const std::int32_t code = WexoHttpStatus(m_http, WexoLibSel("code"), nullptr, 0);
    m_currentDelay = m_sendInterval;
    if (code >= 200 && code <= 299)
        succeeded(code);
    else
        failed(code, code == 0 || code == 429 || code == 500 || code == 503, false);
}

void WexoTelemetryBatchStore::succeeded(std::int32_t code)
{
    if (m_resultCallback)
        m_resultCallback(this, code);
    if (m_outage) {
        m_lastOutage = static_cast<std::int64_t>(WexoLibTick() - m_outageStart);
        m_outage = false;
    }
    emptyBuffers();
    m_failures = 0;
    tellParent(code);
}

void WexoTelemetryBatchStore::failed(std::int32_t result, bool retryable, bool transport)
{
    if (m_resultCallback)
        m_resultCallback(this, result);
    ++m_failures;
    const std::uint32_t spread = failureSpread(m_failures);
    const std::uint32_t steps =
        transport ? static_cast<std::uint32_t>(std::rand()) % spread : WexoLibRandom(spread);
    m_currentDelay = backOff(steps);
    if (m_failures < m_retryLimit && retryable)
        return;
    // Given up: the batch is lost.
    m_failures = 0;
    m_currentDelay = m_sendInterval;
    if (!m_outage) {
        m_outage = true;
        m_outageStart = WexoLibTick();
    }
    if (m_dataLossCallback)
        m_dataLossCallback(this);
    emptyBuffers();
    tellParent(result);
}

void WexoTelemetryBatchStore::emptyBuffers()
{
    m_outputLength = 0;
    if (m_output)
        m_output[0] = '\0';
    if (m_text)
        m_text[0] = '\0';
}

void WexoTelemetryBatchStore::tellParent(std::int32_t code)
{
    if (!m_parent || status(WexoLibSel("done"), nullptr, 0) != 1)
        return;
    m_parent->m_restoreRunning = false;
    if (m_parent->m_snapshotCallback)
        m_parent->m_snapshotCallback(m_parent, code);
}
