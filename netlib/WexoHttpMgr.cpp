#include "netlib/WexoHttpMgr.h"

#include "netlib/WexoConn.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibHttpText.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {

constexpr std::int32_t kTag = WexoLibTag('h', 'm', 'g', 'r');
constexpr int kPoolMax = 64;
constexpr int kHandles = 256;
constexpr int kQueue = 16;

enum : std::uint8_t {
    kAllocated = 0,
    kQueued = 1,
    kPipelined = 2,
    kActive = 3,
    kComplete = 4,
    kFailed = 5,
};

enum : std::uint8_t { kEntryIdle = 1, kEntryBusy = 2 };

// Statistics fields.
enum {
    kStatActive,
    kStatActivePeak,
    kStatWaiting,
    kStatWaitingPeak,
    kStatStarted,
    kStatReused,
    kStatPipelined,
    kStatWaitTotal,
    kStatWaitLongest,
    kStatReleaseTotal,
    kStatReleaseLongest,
    kStatUnused1,
    kStatBytesLow,
    kStatBytesHigh,
    kStatRequestTotal,
    kStatUnused2,
};

struct Handle;

struct PoolEntry {
    WexoHttpRef* client;
    Handle* queue[kQueue];
    std::int32_t lastUpdate;
    std::uint8_t state;
    std::uint8_t count;
    std::uint8_t batchIndex;
    // Requests written on the connection were taken back to be sent again: their answers may
    // still come on it and would be taken for the next requests', so it goes before the next write.
    std::uint8_t dropConnection;
};

struct Handle {
    WexoHttpMgrRef* manager;
    PoolEntry* entry;
    std::int32_t id;
    std::int32_t timeout;
    void* user;
    char* url;
    char* append;
    char* body; // the body of a request that waits for its client
    std::int64_t bodyLength;
    // Of a body written by the update (a request that waited, or one sent again): how much of it
    // the client has taken; the update passes on the rest, as the caller would have.
    std::int64_t bodySent;
    std::uint8_t updateSendsBody;
    std::int32_t lastReceive;
    std::int32_t requestedTick;
    std::int32_t sentTick;
    std::int32_t doneTick;
    std::int64_t bytes;
    std::uint8_t kind;
    std::uint8_t state;
    std::uint8_t live;
};

std::int32_t now()
{
    return static_cast<std::int32_t>(WexoLibTick());
}

} // namespace

struct WexoHttpMgrRef {
    std::int32_t groupId;
    void* groupUser;
    std::int32_t nextId;
    std::int32_t verbosity;
    std::int32_t stats[16];
    std::uint8_t pipelining;
    std::uint8_t pipelineWithoutKeepAlive;
    std::uint8_t copyUrls;
    std::uint8_t pipelineDepth;
    std::uint8_t automatic;
    std::int32_t poolSize;
    std::int32_t bufferSize;
    char* append;
    PoolEntry pool[kPoolMax];
    Handle handles[kHandles];
};

namespace {

char* copyText(WexoHttpMgrRef* manager, const char* text, std::int64_t length)
{
    if (length < 0)
        length = static_cast<std::int64_t>(std::strlen(text));
    if (length > 0x7FFFFFF0)
        return nullptr;
    auto* copy = static_cast<char*>(WexonetMemAlloc(static_cast<std::int32_t>(length) + 1, kTag, manager->groupId,
                                                    manager->groupUser));
    if (copy) {
        std::memcpy(copy, text, static_cast<size_t>(length));
        copy[length] = '\0';
    }
    return copy;
}

void freeText(WexoHttpMgrRef* manager, char*& text)
{
    WexonetMemFree(text, kTag, manager->groupId, manager->groupUser);
    text = nullptr;
}

// An appended header text: null or empty removes it; -1 when memory runs out.
std::int32_t setText(WexoHttpMgrRef* manager, char*& field, const void* pointer)
{
    freeText(manager, field);
    const char* text = static_cast<const char*>(pointer);
    if (text && text[0]) {
        field = copyText(manager, text, -1);
        if (!field)
            return -1;
    }
    return 0;
}

Handle* findHandle(WexoHttpMgrRef* manager, std::int32_t id)
{
    if (id <= 0)
        return nullptr;
    for (Handle& handle : manager->handles) {
        if (handle.id == id)
            return &handle;
    }
    return nullptr;
}

void statAdd(WexoHttpMgrRef* manager, int field, std::int32_t amount, int peakField = -1)
{
    manager->stats[field] += amount;
    if (peakField >= 0 && manager->stats[field] > manager->stats[peakField])
        manager->stats[peakField] = manager->stats[field];
}

void statLongest(WexoHttpMgrRef* manager, int total, int longest, std::int32_t value)
{
    manager->stats[total] += value;
    if (value > manager->stats[longest])
        manager->stats[longest] = value;
}

bool fetches(const Handle* handle)
{
    return handle->kind == kWexoHttpGet || handle->kind == kWexoHttpHead;
}

bool sameServer(const char* a, const char* b)
{
    char schemeA[32] = "";
    char schemeB[32] = "";
    char hostA[256] = "";
    char hostB[256] = "";
    std::int32_t portA = 0;
    std::int32_t portB = 0;
    std::int32_t secureA = 0;
    std::int32_t secureB = 0;
    WexoLibUrlSplit(a, schemeA, sizeof schemeA, hostA, sizeof hostA, &portA, &secureA);
    WexoLibUrlSplit(b, schemeB, sizeof schemeB, hostB, sizeof hostB, &portB, &secureB);
    return WexoLibStrICmp(schemeA, schemeB) == 0 && WexoLibStrICmp(hostA, hostB) == 0 && portA == portB
        && secureA == secureB;
}

void requeueFrom(PoolEntry* entry, int from)
{
    for (int i = from; i < entry->count; ++i) {
        Handle* handle = entry->queue[i];
        if (handle->state != kPipelined && handle->state != kActive)
            break;
        if (handle->state == kPipelined)
            entry->dropConnection = 1;
        handle->state = kQueued;
        handle->live = 0;
    }
}

void receiveHeader(WexoHttpRef* client, const char*, std::int32_t, void* user)
{
    auto* entry = static_cast<PoolEntry*>(user);
    const std::int32_t code = WexoHttpStatus(client, WexoLibSel("code"), nullptr, 0);
    int from = -1;
    if (code >= 300 && code <= 399)
        from = 1;
    else if (code == 408)
        from = 0;
    if (WexoHttpStatus(client, WexoLibSel("plst"), nullptr, 0)) {
        if ((code < 300 || code > 399) && entry->count > 0)
            entry->queue[0]->manager->pipelineWithoutKeepAlive = 0;
        // A 408 that also closes the pipeline still sends its own request again.
        if (from != 0)
            from = 1;
    }
    if (from >= 0)
        requeueFrom(entry, from);
    if (code == 408)
        entry->state = kEntryIdle; // the head request goes again on the next update
}

std::int32_t growBuffer(WexoHttpRef* client)
{
    const std::int32_t size = WexoHttpStatus(client, WexoLibSel("imax"), nullptr, 0);
    if (size <= 0)
        return -1;
    const std::int32_t overflow = WexoHttpStatus(client, WexoLibSel("iovr"), nullptr, 0);
    std::int64_t grown = size;
    while (grown < overflow)
        grown += size;
    if (grown > 0x40000000)
        return -1;
    return WexoHttpControl(client, WexoLibSel("ires"), static_cast<std::int32_t>(grown), 0, nullptr);
}

std::int32_t resizePool(WexoHttpMgrRef* manager, std::int32_t size)
{
    size = size < 1 ? 1 : size > kPoolMax ? kPoolMax : size;
    if (size > manager->poolSize) {
        WexoLibPushMemGroup(manager->groupId, manager->groupUser);
        std::int32_t result = 0;
        for (std::int32_t i = manager->poolSize; i < size; ++i) {
            PoolEntry& entry = manager->pool[i];
            entry = PoolEntry {};
            entry.client = WexoHttpCreate(manager->bufferSize);
            if (!entry.client) {
                for (std::int32_t j = manager->poolSize; j < i; ++j) {
                    WexoHttpDestroy(manager->pool[j].client);
                    manager->pool[j] = PoolEntry {};
                }
                result = -1;
                break;
            }
            WexoHttpControl(entry.client, WexoLibSel("spam"), 0, 0, nullptr);
            WexoHttpControl(entry.client, WexoLibSel("keep"), 1, 0, nullptr);
            WexoHttpControl(entry.client, WexoLibSel("pipe"), manager->pipelining, 0, nullptr);
            WexoHttpSetCallbacks(entry.client, nullptr, receiveHeader, &entry);
            WexoHttpControl(entry.client, WexoLibSel("spam"), manager->verbosity, 0, nullptr);
            entry.state = kEntryIdle;
            entry.lastUpdate = now();
        }
        WexoLibPopMemGroup();
        if (result < 0)
            return -1;
    } else {
        for (std::int32_t i = size; i < manager->poolSize; ++i) {
            PoolEntry& entry = manager->pool[i];
            for (int q = 0; q < entry.count; ++q) {
                entry.queue[q]->entry = nullptr;
                entry.queue[q]->state = kFailed;
            }
            WexoHttpDestroy(entry.client);
            entry = PoolEntry {};
        }
    }
    manager->poolSize = size;
    return 0;
}

// The entry whose last queued handle still waits for the same server, so that the handle can go
// out in one batch with it; null when none.
PoolEntry* pipelineEntry(WexoHttpMgrRef* manager, const Handle* handle)
{
    if (!manager->pipelining || !fetches(handle))
        return nullptr;
    for (std::int32_t i = 0; i < manager->poolSize; ++i) {
        PoolEntry& entry = manager->pool[i];
        if (entry.count == 0 || entry.count >= kQueue)
            continue;
        const Handle* last = entry.queue[entry.count - 1];
        if (last->state == kQueued && (last->live || manager->pipelineWithoutKeepAlive)
            && sameServer(last->url, handle->url))
            return &entry;
    }
    return nullptr;
}

// The entry that is to carry the handle, and whether it is placed on a live connection; null when
// every queue is full.
PoolEntry* chooseEntry(WexoHttpMgrRef* manager, const Handle* handle, bool* live)
{
    PoolEntry* chosen = pipelineEntry(manager, handle);
    *live = chosen != nullptr;
    if (chosen)
        return chosen;
    bool reusable[kPoolMax] = {};
    for (std::int32_t i = 0; i < manager->poolSize; ++i)
        reusable[i] = WexoHttpCanReuse(manager->pool[i].client, handle->url) != 0;
    // The tick wraps: the time since an entry's last update is taken as an unsigned difference.
    const auto tick = static_cast<std::uint32_t>(now());
    for (int length = 0; length < kQueue; ++length) {
        for (std::int32_t i = 0; i < manager->poolSize; ++i) {
            if (manager->pool[i].count == length && reusable[i]) {
                *live = true;
                return &manager->pool[i];
            }
        }
        std::uint32_t longest = 0;
        for (std::int32_t i = 0; i < manager->poolSize; ++i) {
            PoolEntry& entry = manager->pool[i];
            const std::uint32_t waited = tick - static_cast<std::uint32_t>(entry.lastUpdate);
            if (entry.count == length && (!chosen || waited > longest)) {
                chosen = &entry;
                longest = waited;
            }
        }
        if (chosen)
            return chosen;
    }
    return nullptr;
}

bool assign(WexoHttpMgrRef* manager, Handle* handle)
{
    bool live = false;
    PoolEntry* chosen = chooseEntry(manager, handle, &live);
    if (!chosen)
        return false;
    if (chosen->count > 0)
        statAdd(manager, kStatWaiting, 1, kStatWaitingPeak);
    if (live) {
        statAdd(manager, kStatReused, 1);
        handle->live = 1;
    }
    handle->entry = chosen;
    chosen->queue[chosen->count++] = handle;
    chosen->lastUpdate = handle->requestedTick;
    handle->state = kQueued;
    return true;
}

void countSent(WexoHttpMgrRef* manager, Handle* handle)
{
    statAdd(manager, kStatActive, 1, kStatActivePeak);
    handle->sentTick = now();
    statLongest(manager, kStatWaitTotal, kStatWaitLongest, handle->sentTick - handle->requestedTick);
    statAdd(manager, kStatStarted, 1);
}

// The handle's time-out (when it gives one) and appended header, or else the manager's, on its
// client before its request is written.
void prepareClient(WexoHttpMgrRef* manager, const Handle* handle, bool withTimeout)
{
    WexoHttpRef* client = handle->entry->client;
    if (withTimeout && handle->timeout != 0)
        WexoHttpControl(client, WexoLibSel("time"), handle->timeout, 0, nullptr);
    const char* append = handle->append ? handle->append : manager->append;
    WexoHttpControl(client, WexoLibSel("apnd"), 0, 0, const_cast<char*>(append ? append : ""));
}

// Writes one request into its client; the client's result, or -1 when it failed for good.
std::int32_t sendRequest(WexoHttpMgrRef* manager, Handle* handle, const char* data, std::int64_t length)
{
    PoolEntry* entry = handle->entry;
    WexoHttpRef* client = entry->client;
    prepareClient(manager, handle, true);
    entry->state = kEntryBusy;
    entry->batchIndex = 0;
    std::int32_t result = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        result = WexoHttpRequest(client, handle->url, data, length, handle->kind, nullptr, nullptr, nullptr, handle->user);
        if (result != -6 || growBuffer(client) != 0)
            break;
    }
    if (result < 0) {
        handle->state = kFailed;
        return result;
    }
    if (manager->pipelining && fetches(handle))
        WexoHttpGet(client, nullptr, 0);
    countSent(manager, handle);
    handle->state = kActive;
    return result;
}

// Writes the head handle and the GETs behind it for the same server (up to the pipeline depth)
// into the client and starts them as one; false when the head's header needed a larger buffer,
// which the single-request path then uses. A HEAD goes only as a batch of its own: the client can
// tell a bodiless answer only for the request it sent last.
bool writeBatch(WexoHttpMgrRef* manager, PoolEntry* entry)
{
    WexoHttpRef* client = entry->client;
    Handle* head = entry->queue[0];
    int written = 0;
    for (int i = 0; i < entry->count && written < (manager->pipelineDepth ? manager->pipelineDepth : 1); ++i) {
        Handle* handle = entry->queue[i];
        if (i > 0
            && (handle->state != kQueued || handle->kind != kWexoHttpGet || head->kind != kWexoHttpGet
                || !sameServer(handle->url, head->url)))
            break;
        entry->batchIndex = static_cast<std::uint8_t>(i);
        prepareClient(manager, handle, i == 0);
        const std::int32_t result =
            WexoHttpRequest(client, handle->url, nullptr, 0, handle->kind, nullptr, nullptr, nullptr, handle->user);
        if (result < 0) {
            if (i > 0)
                break;
            entry->batchIndex = 0;
            if (result == -6 && growBuffer(client) == 0)
                return false;
            entry->state = kEntryBusy;
            handle->state = kFailed;
            return true;
        }
        countSent(manager, handle);
        if (i == 0) {
            handle->state = kActive;
            entry->state = kEntryBusy;
        } else {
            handle->state = kPipelined;
            statAdd(manager, kStatPipelined, 1);
        }
        ++written;
    }
    entry->batchIndex = 0;
    WexoHttpGet(client, nullptr, 0);
    return true;
}

void checkCompletion(WexoHttpMgrRef* manager, Handle* handle)
{
    if (handle->state != kActive)
        return;
    WexoHttpRef* client = handle->entry->client;
    const std::int32_t done = WexoHttpStatus(client, WexoLibSel("done"), nullptr, 0);
    if (done == 0)
        return;
    // A HEAD's answer names the length of a body that never comes: it is complete once answered.
    if (done == 1 && handle->kind != kWexoHttpHead) {
        std::int64_t body = 0;
        WexoHttpStatus(client, WexoLibSel("body"), &body, 8);
        if (body != handle->bytes)
            return;
    }
    handle->doneTick = now();
    handle->state = kComplete;
    const std::int32_t head = WexoHttpStatus(client, WexoLibSel("head"), nullptr, 0);
    if (head < 0) {
        manager->pipelineWithoutKeepAlive = 0;
        requeueFrom(handle->entry, 1);
    } else {
        handle->bytes += head;
    }
    std::uint64_t total = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(manager->stats[kStatBytesHigh])) << 32)
        | static_cast<std::uint32_t>(manager->stats[kStatBytesLow]);
    total += static_cast<std::uint64_t>(handle->bytes);
    manager->stats[kStatBytesLow] = static_cast<std::int32_t>(total & 0xFFFFFFFF);
    manager->stats[kStatBytesHigh] = static_cast<std::int32_t>(total >> 32);
    manager->stats[kStatRequestTotal] += handle->doneTick - handle->requestedTick;
}

void removeFromQueue(WexoHttpMgrRef* manager, Handle* handle)
{
    PoolEntry* entry = handle->entry;
    int at = 0;
    while (at < entry->count && entry->queue[at] != handle)
        ++at;
    if (at == entry->count)
        return;
    const bool wasOnTheWire = handle->state == kActive || handle->state == kPipelined;
    for (int i = at; i + 1 < entry->count; ++i)
        entry->queue[i] = entry->queue[i + 1];
    entry->queue[--entry->count] = nullptr;
    if (entry->count > 0 && manager->stats[kStatWaiting] > 0)
        --manager->stats[kStatWaiting];
    // Every handle that was written counted as active.
    if (handle->state == kActive || handle->state == kPipelined || handle->state == kComplete) {
        if (manager->stats[kStatActive] > 0)
            --manager->stats[kStatActive];
    }
    Handle* next = entry->count > entry->batchIndex ? entry->queue[entry->batchIndex] : nullptr;
    if (at == entry->batchIndex && next && next->state == kPipelined) {
        if (handle->state == kComplete) {
            next->state = kActive;
            WexoHttpControl(entry->client, WexoLibSel("pnxt"), 0, 0, nullptr);
        } else {
            requeueFrom(entry, entry->batchIndex);
            entry->state = kEntryIdle;
        }
    }
    if (entry->count == 0 || entry->queue[0]->state == kQueued)
        entry->state = kEntryIdle;
    // Only a request of this handle that is still on the wire is cut off; an answer still to come
    // for a pipelined one would be taken for the next handle's, so its connection goes too. With
    // the connection go the requests written on it: they are sent again, except an active one
    // whose body the caller has partly taken, which fails.
    const bool pipelined = handle->state == kPipelined;
    if (wasOnTheWire && (pipelined || WexoHttpStatus(entry->client, WexoLibSel("done"), nullptr, 0) == 0)) {
        WexoHttpAbort(entry->client);
        Handle* first = entry->count > 0 ? entry->queue[0] : nullptr;
        int from = 0;
        if (first && first->state == kActive && first->bytes > 0) {
            first->state = kFailed;
            from = 1;
        } else if (first && first->state != kActive && first->state != kPipelined) {
            from = 1;
        }
        requeueFrom(entry, from);
        entry->dropConnection = 0;
        if (entry->count == 0 || entry->queue[0]->state == kQueued)
            entry->state = kEntryIdle;
    }
}

void idleUpdate(void* user)
{
    auto* manager = static_cast<WexoHttpMgrRef*>(user);
    if (manager->automatic)
        WexoHttpMgrUpdate(manager);
}

} // namespace

WexoHttpMgrRef* WexoHttpMgrCreate(std::int32_t bufferSize, std::int32_t poolSize)
{
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* manager = static_cast<WexoHttpMgrRef*>(
        WexonetMemAlloc(static_cast<std::int32_t>(sizeof(WexoHttpMgrRef)), kTag, groupId, groupUser));
    if (!manager)
        return nullptr;
    std::memset(manager, 0, sizeof *manager);
    manager->groupId = groupId;
    manager->groupUser = groupUser;
    manager->nextId = 1;
    manager->verbosity = 1;
    manager->pipelining = 1;
    manager->pipelineWithoutKeepAlive = 1;
    manager->copyUrls = 1;
    manager->pipelineDepth = 4;
    manager->automatic = 1;
    manager->bufferSize = bufferSize;
    if (resizePool(manager, poolSize > kPoolMax ? kPoolMax : poolSize) != 0) {
        WexoHttpMgrDestroy(manager);
        return nullptr;
    }
    WexoConnIdleAdd(idleUpdate, manager);
    return manager;
}

void WexoHttpMgrDestroy(WexoHttpMgrRef* manager)
{
    if (!manager)
        return;
    WexoConnIdleDel(idleUpdate, manager);
    freeText(manager, manager->append);
    for (std::int32_t i = 0; i < manager->poolSize; ++i) {
        PoolEntry& entry = manager->pool[i];
        for (int q = 0; q < entry.count; ++q) {
            entry.queue[q]->entry = nullptr;
            entry.queue[q]->state = kFailed;
        }
        WexoHttpDestroy(entry.client);
        entry = PoolEntry {};
    }
    for (Handle& handle : manager->handles) {
        if (handle.id != 0)
            WexoHttpMgrFree(manager, handle.id);
    }
    WexonetMemFree(manager, kTag, manager->groupId, manager->groupUser);
}

std::int32_t WexoHttpMgrAlloc(WexoHttpMgrRef* manager)
{
    for (Handle& handle : manager->handles) {
        if (handle.id == 0) {
            handle = Handle {};
            handle.manager = manager;
            handle.id = manager->nextId;
            manager->nextId = (manager->nextId + 1) & 0x7FFFFFFF;
            if (manager->nextId == 0)
                manager->nextId = 1;
            return handle.id;
        }
    }
    return -1;
}

void WexoHttpMgrFree(WexoHttpMgrRef* manager, std::int32_t id)
{
    Handle* handle = findHandle(manager, id);
    if (!handle)
        return;
    if (handle->entry)
        removeFromQueue(manager, handle);
    if (handle->state == kComplete)
        statLongest(manager, kStatReleaseTotal, kStatReleaseLongest, now() - handle->doneTick);
    if (manager->copyUrls)
        freeText(manager, handle->url);
    freeText(manager, handle->append);
    freeText(manager, handle->body);
    *handle = Handle {};
}

namespace {

// Starts a request of any kind on the handle: the result of its writing, or 0 when it waits.
std::int32_t startRequest(WexoHttpMgrRef* manager, std::int32_t id, const char* url, const char* data,
                          std::int64_t length, std::uint8_t kind)
{
    Handle* handle = findHandle(manager, id);
    if (!handle || !url)
        return -1;
    handle->requestedTick = now();
    handle->kind = kind;
    if (manager->copyUrls) {
        freeText(manager, handle->url);
        handle->url = copyText(manager, url, -1);
        if (!handle->url)
            return -1;
    } else {
        handle->url = const_cast<char*>(url);
    }
    if (data && length <= 0)
        length = static_cast<std::int64_t>(std::strlen(data));
    // The handle keeps its own copy of the body: a request that waits for its client, and one
    // sent again after a 408, go with it.
    freeText(manager, handle->body);
    if (data && length > 0) {
        handle->body = copyText(manager, data, length);
        if (!handle->body)
            return -1;
    }
    handle->bodyLength = data ? length : (length < 0 ? length : 0);
    if (!assign(manager, handle))
        return 0;
    // Written at once only on a client of its own, another request there would be cut off; a GET
    // or HEAD with pipelining on waits for the update, which writes it with those queued behind.
    if (handle->entry->count == 1 && !(manager->pipelining && fetches(handle)))
        return sendRequest(manager, handle, handle->body, handle->bodyLength);
    return 0;
}

} // namespace

std::int32_t WexoHttpMgrPost(WexoHttpMgrRef* manager, std::int32_t id, const char* url, const char* data,
                             std::int64_t length, std::int32_t asPut)
{
    return startRequest(manager, id, url, data, length, static_cast<std::uint8_t>(asPut ? kWexoHttpPut : kWexoHttpPost));
}

std::int32_t WexoHttpMgrGet(WexoHttpMgrRef* manager, std::int32_t id, const char* url, std::int32_t headOnly)
{
    return startRequest(manager, id, url, nullptr, 0, static_cast<std::uint8_t>(headOnly ? kWexoHttpHead : kWexoHttpGet));
}

std::int32_t WexoHttpMgrSend(WexoHttpMgrRef* manager, std::int32_t id, const char* data, std::int32_t length)
{
    Handle* handle = findHandle(manager, id);
    if (!handle)
        return -1;
    if (handle->state != kActive)
        return 0;
    return WexoHttpSend(handle->entry->client, data, length);
}

std::int32_t WexoHttpMgrRecv(WexoHttpMgrRef* manager, std::int32_t id, char* buffer, std::int32_t minimum,
                             std::int32_t maximum)
{
    Handle* handle = findHandle(manager, id);
    if (!handle)
        return -1;
    if (handle->state == kFailed)
        return -2;
    if (handle->state < kActive || !handle->entry)
        return 0;
    WexoHttpRef* client = handle->entry->client;
    WexoHttpUpdate(client);
    // The answer that just came (a 408, or a pipeline the server closed) sent the request back to
    // wait: what the client holds is not this handle's answer.
    if (handle->state < kActive)
        return 0;
    std::int32_t result = WexoHttpRecv(client, buffer, minimum, maximum);
    if (result > 0)
        handle->bytes += result;
    if (result == -6 && growBuffer(client) == 0)
        result = 0;
    handle->lastReceive = result;
    checkCompletion(manager, handle);
    handle->entry->lastUpdate = now();
    return result;
}

void WexoHttpMgrUpdate(WexoHttpMgrRef* manager)
{
    for (Handle& handle : manager->handles) {
        if (handle.id != 0 && handle.url && handle.state == kAllocated && !handle.entry) {
            if (!assign(manager, &handle))
                break;
        }
    }
    for (std::int32_t i = 0; i < manager->poolSize; ++i) {
        PoolEntry& entry = manager->pool[i];
        if (entry.state == kEntryIdle && entry.count > 0 && entry.queue[0]->state == kQueued) {
            Handle* head = entry.queue[0];
            if (entry.dropConnection) {
                WexoHttpAbort(entry.client);
                entry.dropConnection = 0;
            }
            const bool batch = manager->pipelining && fetches(head)
                && (manager->pipelineWithoutKeepAlive || WexoHttpCanReuse(entry.client, head->url));
            if (!batch || !writeBatch(manager, &entry)) {
                const std::int32_t taken = sendRequest(manager, head, head->body, head->bodyLength);
                head->bodySent = taken > 0 ? taken : 0;
                head->updateSendsBody = taken >= 0 && head->body ? 1 : 0;
            }
        }
        if (entry.count > 0 && entry.queue[0]->state == kActive && entry.queue[0]->updateSendsBody) {
            Handle* head = entry.queue[0];
            const std::int64_t rest = head->bodyLength - head->bodySent;
            const std::int32_t sent = rest > 0 ? WexoHttpSend(entry.client, head->body + head->bodySent,
                                                             static_cast<std::int32_t>(rest < 0x40000000 ? rest : 0x40000000))
                                               : -1;
            if (sent > 0)
                head->bodySent += sent;
            else if (sent < 0)
                head->updateSendsBody = 0;
        }
        const std::int32_t before = now();
        WexoHttpUpdate(entry.client);
        entry.lastUpdate = before;
        if (entry.count > 0)
            checkCompletion(manager, entry.queue[0]);
    }
}

std::int32_t WexoHttpMgrControl(WexoHttpMgrRef* manager, std::int32_t id, std::int32_t selector, std::int32_t value,
                                std::int32_t value2, void* pointer)
{
    if (id > 0) {
        Handle* handle = findHandle(manager, id);
        if (!handle)
            return -1;
        const bool started = handle->state != kAllocated || handle->entry;
        if (selector == WexoLibSel("apnd"))
            return setText(manager, handle->append, pointer);
        if (selector == WexoLibSel("cbup") && !started) {
            handle->user = pointer;
            return 0;
        }
        if (selector == WexoLibSel("time") && !started) {
            handle->timeout = value;
            return 0;
        }
        return handle->entry ? WexoHttpControl(handle->entry->client, selector, value, value2, pointer) : -1;
    }
    switch (selector) {
    case WexoLibSel("apnd"):
        return setText(manager, manager->append, pointer);
    case WexoLibSel("auto"):
        manager->automatic = value != 0;
        return 0;
    case WexoLibSel("copy"):
        manager->copyUrls = value != 0;
        return 0;
    case WexoLibSel("maxp"):
        manager->pipelineDepth = static_cast<std::uint8_t>(value & 0xFF);
        return 0;
    case WexoLibSel("pipe"):
        manager->pipelining = value != 0;
        for (std::int32_t i = 0; i < manager->poolSize; ++i)
            WexoHttpControl(manager->pool[i].client, selector, value, value2, pointer);
        return 0;
    case WexoLibSel("pool"):
        return resizePool(manager, value);
    case WexoLibSel("pwka"):
        manager->pipelineWithoutKeepAlive = value != 0;
        return 0;
    case WexoLibSel("spam"):
        manager->verbosity = value;
        for (std::int32_t i = 0; i < manager->poolSize && value > 0; ++i)
            WexoHttpControl(manager->pool[i].client, selector, value - 1, value2, pointer);
        return 0;
    case WexoLibSel("stcl"):
        std::memset(manager->stats, 0, sizeof manager->stats);
        return 0;
    default:
        for (std::int32_t i = 0; i < manager->poolSize; ++i)
            WexoHttpControl(manager->pool[i].client, selector, value, value2, pointer);
        return 0;
    }
}

std::int32_t WexoHttpMgrStatus(WexoHttpMgrRef* manager, std::int32_t id, std::int32_t selector, void* buffer,
                               std::int32_t size)
{
    if (id > 0) {
        Handle* handle = findHandle(manager, id);
        if (!handle)
            return -1;
        if (selector == WexoLibSel("href")) {
            if (!handle->entry || !buffer || size != static_cast<std::int32_t>(sizeof(void*)))
                return -1;
            std::memcpy(buffer, &handle->entry->client, sizeof(void*));
            return 0;
        }
        if (selector == WexoLibSel("urls")) {
            if (buffer && size > 0)
                WexoLibStrCopy(static_cast<char*>(buffer), handle->url ? handle->url : "", size);
            return 0;
        }
        if (handle->state == kFailed && !handle->entry)
            return selector == WexoLibSel("done") ? -1 : -1;
        if (handle->state >= kActive && handle->entry)
            return WexoHttpStatus(handle->entry->client, selector, buffer, size);
        if (selector == WexoLibSel("data") || selector == WexoLibSel("done") || selector == WexoLibSel("time"))
            return 0;
        return -1;
    }
    switch (selector) {
    case WexoLibSel("busy"): {
        std::int32_t busy = 0;
        for (std::int32_t i = 0; i < manager->poolSize; ++i)
            busy += manager->pool[i].state == kEntryBusy ? 1 : 0;
        return busy;
    }
    case WexoLibSel("hndl"): {
        if (!buffer || size != static_cast<std::int32_t>(sizeof(void*)))
            return -1;
        WexoHttpRef* client = nullptr;
        std::memcpy(&client, buffer, sizeof client);
        for (std::int32_t i = 0; i < manager->poolSize; ++i) {
            PoolEntry& entry = manager->pool[i];
            if (entry.client == client && entry.count > entry.batchIndex)
                return entry.queue[entry.batchIndex]->id;
        }
        return -1;
    }
    case WexoLibSel("stat"):
        if (!buffer)
            return 0;
        if (size != 64)
            return -1;
        std::memcpy(buffer, manager->stats, 64);
        return 0;
    default:
        return -1;
    }
}
