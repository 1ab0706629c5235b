// Snapshots of a batch store: what it holds as one block of bytes, and the second store that a
// restored snapshot becomes. Every number is stored little-endian; the pending event keeps the
// offsets of its 32-bit form, with its body pointer's slot written as 0.

#include "TelemetryAPI/dev/source/client/WexoTelemetryBatchStore.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "support/allocator/ICoreAllocator.h"

#include "netlib/WexoLib.h"
#include "netlib/WexoLibString.h"

#include <cstring>
#include <new>

using namespace WexoTelemetryInternal;

namespace {

constexpr std::int32_t kSnapshotVersion = 1;
constexpr std::int32_t kHeaderAt = 8;
constexpr std::int32_t kContextAt = kHeaderAt + 7632;
constexpr std::int32_t kApplicationAt = kContextAt + 8504; // 16,144
constexpr std::uint32_t kLongestRestoreDelay = 60000;

// The pending event's fields in a snapshot.
constexpr std::int32_t kEventName = 0;
constexpr std::int32_t kEventTime = 64;
constexpr std::int32_t kEventBodySlot = 88;
constexpr std::int32_t kEventBodyLength = 92;
constexpr std::int32_t kEventS = 96;
constexpr std::int32_t kEventPriority = 100;
constexpr std::int32_t kEventGid = 104;
constexpr std::int32_t kEventSid = 112;
constexpr std::int32_t kEventContext = 120;
constexpr std::int32_t kEventValues = kEventContext + 8504;
static_assert(kEventValues + 8504 == kWexoTelemetryPendingEventSize, "the pending event keeps its size");

void put32(char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put64(char* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get32(const char* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

std::uint64_t get64(const char* at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

void terminateRecord(void* record, const WexoTelemetryFieldInfo* fields, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        static_cast<char*>(record)[fields[i].offset + static_cast<std::size_t>(fields[i].capacity) - 1] = '\0';
}

void putEvent(char* at, const WexoTelemetryPendingEvent& event)
{
    std::memcpy(at + kEventName, event.name, sizeof event.name);
    std::memcpy(at + kEventTime, event.time, sizeof event.time);
    put32(at + kEventBodySlot, 0);
    put32(at + kEventBodyLength, static_cast<std::uint32_t>(event.bodyLength));
    put32(at + kEventS, static_cast<std::uint32_t>(event.s));
    put32(at + kEventPriority, static_cast<std::uint32_t>(event.priority));
    put64(at + kEventGid, static_cast<std::uint64_t>(event.gid));
    put64(at + kEventSid, static_cast<std::uint64_t>(event.sid));
    std::memcpy(at + kEventContext, &event.context, sizeof event.context);
    std::memcpy(at + kEventValues, &event.values, sizeof event.values);
}

void getEvent(const char* at, WexoTelemetryPendingEvent& event)
{
    std::memcpy(event.name, at + kEventName, sizeof event.name);
    event.name[sizeof event.name - 1] = '\0';
    std::memcpy(event.time, at + kEventTime, sizeof event.time);
    event.time[sizeof event.time - 1] = '\0';
    event.s = static_cast<std::int32_t>(get32(at + kEventS));
    event.priority = static_cast<std::int32_t>(get32(at + kEventPriority));
    event.gid = static_cast<std::int64_t>(get64(at + kEventGid));
    event.sid = static_cast<std::int64_t>(get64(at + kEventSid));
    std::memcpy(&event.context, at + kEventContext, sizeof event.context);
    std::memcpy(&event.values, at + kEventValues, sizeof event.values);
    terminateRecord(&event.context, kWexoTelemetryContextFields, kWexoTelemetryContextFieldCount);
    terminateRecord(&event.values, kWexoTelemetryContextFields, kWexoTelemetryContextFieldCount);
}

} // namespace

// h := h * 13 + byte over the signed bytes, in 32 bits.
std::uint32_t WexoTelemetrySnapshotChecksum(const char* bytes, std::int64_t length)
{
    std::uint32_t h = 0;
    for (std::int64_t i = 0; i < length; ++i)
        h = h * 13u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i])));
    return h;
}

std::int32_t WexoTelemetryBatchStore::writeSnapshot(std::int32_t flags, char* buffer, std::int32_t size)
{
    WexoCritGuard guard(&m_lock);
    const bool events = (flags & kSnapshotEvents) != 0;
    const bool body = (flags & kSnapshotBody) != 0 && m_outputLength > 0;
    const std::int64_t application = static_cast<std::int64_t>(std::strlen(m_applicationId)) + 1;
    std::int64_t needed = kApplicationAt + 4 + application + 8 + 8 + 4;
    if (events)
        for (const Node* node = m_first; node; node = node->next)
            needed += 4 + kWexoTelemetryPendingEventSize + node->event.bodyLength;
    needed += 4 + (body ? m_outputLength + 1 : 0);
    if (needed > 0x7FFFFFFF)
        return -1;
    if (!buffer)
        return static_cast<std::int32_t>(needed);
    if (size < needed)
        return -1;

    char* at = buffer;
    put32(at + 4, kSnapshotVersion);
    std::memcpy(at + kHeaderAt, &m_header, sizeof m_header);
    std::memcpy(at + kContextAt, &m_context, sizeof m_context);
    at += kApplicationAt;
    put32(at, static_cast<std::uint32_t>(application));
    std::memcpy(at + 4, m_applicationId, static_cast<std::size_t>(application));
    at += 4 + application;
    put64(at, static_cast<std::uint64_t>(m_sessionId));
    put64(at + 8, static_cast<std::uint64_t>(m_secondValue));
    put32(at + 16, static_cast<std::uint32_t>(events ? m_pendingCount : 0));
    at += 20;
    if (events) {
        for (const Node* node = m_first; node; node = node->next) {
            const WexoTelemetryPendingEvent& event = node->event;
            put32(at, static_cast<std::uint32_t>(event.bodyLength));
            putEvent(at + 4, event);
            at += 4 + kWexoTelemetryPendingEventSize;
            if (event.bodyLength > 0)
                std::memcpy(at, event.body, static_cast<std::size_t>(event.bodyLength));
            at += event.bodyLength;
        }
    }
    put32(at, static_cast<std::uint32_t>(body ? m_outputLength + 1 : 0));
    at += 4;
    if (body) {
        std::memcpy(at, m_output, static_cast<std::size_t>(m_outputLength));
        at[m_outputLength] = '\0';
    }
    put32(buffer, WexoTelemetrySnapshotChecksum(buffer + 4, needed - 4));
    m_snapshotCount = m_snapshotCount < 0 ? 1 : m_snapshotCount + 1;
    return static_cast<std::int32_t>(needed);
}

// A finished second store is reused rather than freed: the snapshot-complete callback, which may
// well restore the next snapshot, runs inside that store's own update.
std::int32_t WexoTelemetryBatchStore::makeSecondStore()
{
    WexoTelemetryBatchStore* second = m_second;
    if (second) {
        second->removeFirst(second->m_pendingCount);
        second->emptyBuffers();
        second->m_failures = 0;
        second->m_applicationId[0] = '\0';
    } else {
        void* block = allocBlock(m_allocator, sizeof(WexoTelemetryBatchStore), "zunra telemetry snapshot");
        if (!block)
            return kRestoreNoStore;
        second = new (block) WexoTelemetryBatchStore();
        second->init(m_allocator, m_owner, m_requestedSize);
        second->m_parent = this;
        if (!second->m_lock.record || second->create(m_requestedSize) != 0) {
            second->~WexoTelemetryBatchStore();
            freeBlock(m_allocator, block, sizeof(WexoTelemetryBatchStore));
            return kRestoreNoStore;
        }
        m_second = second;
    }
    second->m_resultCallback = m_resultCallback;
    second->m_dataLossCallback = m_dataLossCallback;
    second->m_callbackValue = m_callbackValue;
    second->m_connection = m_connection;
    second->m_connectionSet = m_connectionSet;
    WexoLibStrCopy(second->m_taxonomy, m_taxonomy, sizeof second->m_taxonomy);
    second->m_compression = m_compression;
    second->m_level = m_level;
    second->m_retryLimit = m_retryLimit;
    second->m_thresholdPercent = m_thresholdPercent;
    second->m_threshold = static_cast<std::int64_t>(100 - m_thresholdPercent) * second->m_bufferSize / 100;
    second->m_sendInterval = m_sendInterval;
    second->m_currentDelay = m_sendInterval;
    return second->m_output ? 0 : kRestoreNoStore;
}

// Copies `count` events from [at, end) into the second store; the position behind them, or null
// when one of them does not lie within the snapshot or cannot be allocated.
std::int32_t WexoTelemetryBatchStore::copyEvents(const char* at, const char* end, std::int32_t count)
{
    const char* start = at;
    for (std::int32_t i = 0; i < count; ++i) {
        if (end - at < 4 + kWexoTelemetryPendingEventSize)
            return -1;
        const std::uint32_t bodyLength = get32(at);
        at += 4;
        if (bodyLength > 0x7FFFFFFEu
            || static_cast<std::uint64_t>(end - at) < kWexoTelemetryPendingEventSize + static_cast<std::uint64_t>(bodyLength))
            return -1;
        auto* node = static_cast<Node*>(allocBlock(m_allocator, sizeof(Node), "tlpb snapshot"));
        if (!node)
            return -1;
        getEvent(at, node->event);
        at += kWexoTelemetryPendingEventSize;
        node->event.bodyLength = static_cast<std::int32_t>(bodyLength);
        node->event.body = static_cast<char*>(allocBlock(m_allocator, bodyLength + 1, "tlpb snapshot"));
        if (!node->event.body) {
            node->event.bodyLength = 0;
            freeNode(node);
            return -1;
        }
        std::memcpy(node->event.body, at, bodyLength);
        at += bodyLength;
        m_second->append(node);
    }
    return static_cast<std::int32_t>(at - start);
}

void WexoTelemetryBatchStore::setRestoreDelay()
{
    m_restoreDelay = 0;
    if (m_snapshotCount > 0 && m_lastOutage >= 0) {
        const std::uint64_t spread = static_cast<std::uint64_t>(m_lastOutage) * 2;
        const std::uint32_t random = WexoLibRandom(spread > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(spread));
        const std::uint64_t delay = random / static_cast<std::uint32_t>(m_snapshotCount) + 1000;
        m_restoreDelay = delay > kLongestRestoreDelay ? kLongestRestoreDelay : static_cast<std::uint32_t>(delay);
        --m_snapshotCount;
    }
    m_restoreTime = WexoLibTick();
}

std::int32_t WexoTelemetryBatchStore::restoreSnapshot(const char* buffer, std::int32_t length)
{
    if (!buffer || length < 1)
        return kRestoreMissing;
    if (m_restoreRunning)
        return kRestoreRunning;
    if (length < 8 || get32(buffer) != WexoTelemetrySnapshotChecksum(buffer + 4, length - 4))
        return kRestoreChecksum;
    if (static_cast<std::int32_t>(get32(buffer + 4)) != kSnapshotVersion)
        return kRestoreVersion;
    if (m_parent)
        return kRestoreIsSecond;
    const std::int32_t made = makeSecondStore();
    if (made < 0)
        return made;

    WexoTelemetryBatchStore& second = *m_second;
    const char* end = buffer + length;
    const char* at = buffer + kApplicationAt;
    // Each length is checked against the bytes that are left before it is believed.
    const auto bad = [&second] {
        second.removeFirst(second.m_pendingCount);
        return kRestoreBadEvent;
    };
    if (end - at < 4)
        return bad();
    std::memcpy(&second.m_header, buffer + kHeaderAt, sizeof second.m_header);
    terminateRecord(&second.m_header, kWexoTelemetryHeaderFields, static_cast<std::int32_t>(WexoTelemetryHeaderField::Count));
    std::memcpy(&second.m_context, buffer + kContextAt, sizeof second.m_context);
    terminateRecord(&second.m_context, kWexoTelemetryContextFields, kWexoTelemetryContextFieldCount);
    second.m_headerSet = true;
    // The application id's length counts its terminator: a field without room for it holds no id,
    // and the byte in the terminator's place is never taken for a character (the id written back
    // then needs no more room than its field had).
    const std::uint32_t application = get32(at);
    at += 4;
    if (application < 1 || application > static_cast<std::uint64_t>(end - at)
        || static_cast<std::uint64_t>(end - at) - application < 20)
        return bad();
    WexoLibStrCopySub(second.m_applicationId, sizeof second.m_applicationId, at,
                      static_cast<std::int32_t>(application - 1 < sizeof second.m_applicationId ? application - 1
                                                                                               : sizeof second.m_applicationId - 1));
    at += application;
    second.m_sessionId = static_cast<std::int64_t>(get64(at));
    second.m_secondValue = static_cast<std::int64_t>(get64(at + 8));
    const std::uint32_t count = get32(at + 16);
    at += 20;
    if (count > static_cast<std::uint64_t>(end - at) / (4 + kWexoTelemetryPendingEventSize))
        return bad();
    const std::int32_t copied = copyEvents(at, end, static_cast<std::int32_t>(count));
    if (copied < 0)
        return bad();
    at += copied;
    if (end - at < 4)
        return bad();
    const std::uint32_t waiting = get32(at);
    at += 4;
    if (waiting > static_cast<std::uint64_t>(end - at) || waiting > static_cast<std::uint32_t>(second.m_bufferSize))
        return bad();
    if (waiting > 1) {
        std::memcpy(second.m_output, at, waiting - 1);
        second.m_output[waiting - 1] = '\0';
        second.m_outputLength = static_cast<std::int32_t>(waiting - 1);
    }
    setRestoreDelay();
    // A snapshot without anything to send is done at once and keeps no restore running.
    m_restoreRunning = second.status(WexoLibSel("done"), nullptr, 0) != 1;
    return 0;
}
