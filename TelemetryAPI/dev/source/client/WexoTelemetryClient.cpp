// The client's record, its allocator, connect and disconnect, controls, statuses, the country
// check, the seconds clock and the update pump.

#include "TelemetryAPI/dev/source/client/WexoTagField.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "support/allocator/ICoreAllocator.h"

#include "netlib/WexoConn.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoHttpMgr.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexonetMem.h"

#include <cstring>
#include <limits>
#include <new>

using namespace WexoTelemetryInternal;

namespace {

constexpr std::int32_t kMemTag = WexoLibTag('t', 'e', 'l', 'm');
constexpr std::int32_t kDefaultHttpBuffer = 16384;
constexpr std::uint32_t kDefaultLargestUpload = 131072;

// Allocations through the networking library's hooks, in the memory group that was current at
// the first of them, so that every free carries what its allocation carried.
class DefaultAllocator : public Yarro::Allocator::ICoreAllocator {
public:
    void* allocateAligned(std::size_t size, const char* name, unsigned flags, unsigned, unsigned) override
    {
        return allocate(size, name, flags);
    }
    void* allocate(std::size_t size, const char*, unsigned) override
    {
        if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return nullptr;
        if (!m_groupKnown) {
            WexoLibGetMemGroup(&m_groupId, &m_groupUser);
            m_groupKnown = true;
        }
        return WexonetMemAlloc(static_cast<std::int32_t>(size), kMemTag, m_groupId, m_groupUser);
    }
    void deallocate(void* block, std::size_t) override { WexonetMemFree(block, kMemTag, m_groupId, m_groupUser); }

private:
    bool m_groupKnown = false;
    std::int32_t m_groupId = 0;
    void* m_groupUser = nullptr;
};

DefaultAllocator g_defaultAllocator;
Yarro::Allocator::ICoreAllocator* g_componentAllocator = nullptr;
// The manager that clients share after "mang" without one of their own, and how many use it.
WexoHttpMgrRef* g_sharedManager = nullptr;
std::int32_t g_sharedManagerUsers = 0;
constexpr std::int32_t kSharedManagerBuffer = 131072;
constexpr std::int32_t kSharedManagerPool = 64;

void freeUploadHandle(WexoTelemetryRef* client)
{
    if (client->httpManager && client->uploadHandle > 0)
        WexoHttpMgrFree(client->httpManager, client->uploadHandle);
    client->uploadHandle = 0;
}

void releaseManager(WexoTelemetryRef* client)
{
    freeUploadHandle(client);
    if (client->sharedManager && --g_sharedManagerUsers == 0) {
        WexoHttpMgrDestroy(g_sharedManager);
        g_sharedManager = nullptr;
    }
    client->httpManager = nullptr;
    client->sharedManager = 0;
}

// Control "mang": a given manager, the shared one (made on first use), or none.
std::int32_t useManager(WexoTelemetryRef* client, std::int32_t value, void* pointer)
{
    if (client->connected)
        return -1;
    if (value <= 0) {
        releaseManager(client);
        return 0;
    }
    if (pointer) {
        releaseManager(client);
        client->httpManager = static_cast<WexoHttpMgrRef*>(pointer);
        return 0;
    }
    if (client->sharedManager)
        return 0;
    if (!g_sharedManager) {
        WexoLibPushMemGroup(client->memGroupId, client->memGroupUser);
        g_sharedManager = WexoHttpMgrCreate(kSharedManagerBuffer, kSharedManagerPool);
        WexoLibPopMemGroup();
        if (!g_sharedManager)
            return -1;
    }
    releaseManager(client);
    client->httpManager = g_sharedManager;
    client->sharedManager = 1;
    ++g_sharedManagerUsers;
    return 0;
}

constexpr std::size_t align16(std::size_t n)
{
    return (n + 15) & ~static_cast<std::size_t>(15);
}

bool equalsIgnoringCase(const char* a, const char* b)
{
    return a[0] && b[0] && WexoLibStrNICmp(a, b, 2) == 0 && a[1] && b[1];
}

// The last two characters of a locale code ("enUS" -> "US").
void countryOfCode(std::int32_t code, char out[3])
{
    char text[5];
    codeText(code, text);
    out[0] = text[2];
    out[1] = text[3];
    out[2] = '\0';
}

// The upload request's answer so far, its "done" and "code", through the manager or the client.
std::int32_t uploadStatus(WexoTelemetryRef* client, std::int32_t selector)
{
    if (client->httpManager)
        return client->uploadHandle > 0
                   ? WexoHttpMgrStatus(client->httpManager, client->uploadHandle, selector, nullptr, 0)
                   : 0;
    return WexoHttpStatus(client->uploadHttp, selector, nullptr, 0);
}

void pumpUploadAnswer(WexoTelemetryRef* client)
{
    char discard[512];
    if (client->httpManager) {
        for (const std::int32_t handle : {client->uploadHandle, client->transactionHandle}) {
            while (handle > 0 && WexoHttpMgrRecv(client->httpManager, handle, discard, 1, sizeof discard) > 0) {
            }
        }
    } else {
        while (WexoHttpRecv(client->uploadHttp, discard, 1, sizeof discard) > 0) {
        }
    }
    if (!client->uploadInFlight)
        return;
    const std::int32_t done = uploadStatus(client, WexoLibSel("done"));
    if (done > 0) {
        const std::int32_t code = uploadStatus(client, WexoLibSel("code"));
        freeUploadHandle(client);
        client->uploadInFlight = 0;
        client->bytesSent = 0;
        if (code >= 200 && code <= 299) {
            if (client->resultCallback)
                client->resultCallback(client, 1);
            client->bodyLength = 0;
            client->failedUploads = 0;
        } else {
            if (client->resultCallback)
                client->resultCallback(client, code);
            ++client->failedUploads;
        }
        return;
    }
    if (done < 0) {
        if (client->resultCallback)
            client->resultCallback(client, done);
        freeUploadHandle(client);
        client->uploadInFlight = 0;
        client->bytesSent = 0;
        ++client->failedUploads;
        return;
    }
    if (client->bytesSent < client->bodyLength) {
        const char* rest = client->body + client->bytesSent;
        const std::int32_t length = client->bodyLength - client->bytesSent;
        const std::int32_t sent = client->httpManager
                                      ? WexoHttpMgrSend(client->httpManager, client->uploadHandle, rest, length)
                                      : WexoHttpSend(client->uploadHttp, rest, length);
        if (sent < 0) {
            if (client->httpManager)
                freeUploadHandle(client);
            else
                WexoHttpAbort(client->uploadHttp);
            if (client->resultCallback)
                client->resultCallback(client, sent);
            client->uploadInFlight = 0;
            client->bytesSent = 0;
            ++client->failedUploads;
        } else {
            client->bytesSent += sent;
        }
    }
}

bool takeLock(WexoTelemetryRef* client, bool& flushing)
{
    flushing = client->flushRequested != 0;
    if (static_cast<std::int32_t>(client->lockMisses) > client->lockMissLimit || flushing) {
        client->lockMisses = 0;
        client->flushRequested = 0;
        WexoCritEnter(&client->lock);
        return true;
    }
    if (WexoCritTry(&client->lock))
        return true;
    ++client->lockMisses;
    ++client->totalLockMisses;
    return false;
}

bool uploadDue(const WexoTelemetryRef* client, bool flushing)
{
    const std::uint32_t queued = client->ringFlags & kRingEmpty ? 0 : (client->ringHead - client->ringTail);
    if (client->failedUploads == 0 && queued >= client->ringThreshold && !(client->ringFlags & kRingEmpty))
        return true;
    if (client->failedUploads == 0 && client->hasEncodedBuffer
        && static_cast<std::uint32_t>(freeSpace(client)) <= client->bufferThreshold)
        return true;
    if (static_cast<std::int32_t>(WexoLibTick() - client->lastUploadTick) > client->sendInterval)
        return true;
    return flushing;
}

bool somethingToSend(const WexoTelemetryRef* client)
{
    return !(client->ringFlags & kRingEmpty) || (client->queue && client->queue->count > 0) || client->areaLength > 0
           || client->bodyLength > 0;
}

// Decides on an upload and runs it; a negative result of the upload step is returned.
std::int32_t uploadDecision(WexoTelemetryRef* client)
{
    bool flushing = false;
    if (!takeLock(client, flushing))
        return 0;
    if (uploadDue(client, flushing) && somethingToSend(client) && !client->uploadInFlight) {
        if (client->productInfoSet || client->noProductInfoAllowed) {
            const std::int32_t result = uploadStep(client);
            if (result < 0) {
                WexoCritLeave(&client->lock);
                return result;
            }
        } else {
            client->cannotUploadLatch = 1;
        }
    }
    WexoCritLeave(&client->lock);
    return 0;
}

// After the failure limit the waiting body is dropped: its events are lost.
void dropAfterFailures(WexoTelemetryRef* client)
{
    if (client->failedUploads == 0 || client->failedUploads < static_cast<std::uint32_t>(client->failureLimit))
        return;
    client->failedUploads = 0;
    if (client->dataLossCallback)
        client->dataLossCallback(client);
    client->bodyLength = 0;
}

void destroyHttp(WexoTelemetryRef* client)
{
    if (client->uploadHttp)
        WexoHttpDestroy(client->uploadHttp);
    if (client->transactionHttp)
        WexoHttpDestroy(client->transactionHttp);
    client->uploadHttp = nullptr;
    client->transactionHttp = nullptr;
}

std::int32_t setThresholds(WexoTelemetryRef* client, std::int32_t percent)
{
    if (percent < 0 || percent > 100)
        return 0;
    client->ringThreshold = static_cast<std::uint32_t>(client->ringSlots * percent / 100);
    client->bufferThreshold =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(100 - percent) * client->bufferSize / 100);
    if (!client->ringThreshold)
        client->ringThreshold = 1;
    if (!client->bufferThreshold)
        client->bufferThreshold = 1;
    return 0;
}

std::int32_t setPrivacyAddress(WexoTelemetryRef* client, const char* text)
{
    WexoLibStrCopy(client->privacyAddress, text, sizeof client->privacyAddress);
    bool replaced = false;
    for (char* p = client->privacyAddress; *p; ++p) {
        if (!isCodeChar(*p) && !std::strchr("./+-=_~", *p)) {
            *p = '_';
            replaced = true;
        }
    }
    return replaced ? -1 : 0;
}

std::int32_t setLogClass(WexoTelemetryRef* client, std::int32_t value)
{
    if (value == 0) {
        client->logClass = 0;
        return 0;
    }
    const char c = static_cast<char>(value & 0xFF);
    if (isCodeChar(c) || std::strchr("+-~=", c)) {
        client->logClass = c;
        return 0;
    }
    return -1;
}

void setSubscriber(WexoTelemetryRef* client, const char* text)
{
    std::int32_t n = 0;
    if (text)
        for (; n < 4 && isCodeChar(text[n]); ++n)
            client->subscriber[n] = text[n];
    client->subscriber[n] = '\0';
}

// The selectors of the client itself; `handled` false hands back the batch store's answer.
std::int32_t clientControl(WexoTelemetryRef* client, std::int32_t selector, std::int32_t value, void* pointer,
                           bool& handled)
{
    handled = true;
    const char* text = static_cast<const char*>(pointer);
    switch (selector) {
    case WexoLibSel("anon"): client->anonymous = static_cast<std::uint8_t>(value != 0); return 0;
    case WexoLibSel("auth"): client->authenticated = static_cast<std::uint8_t>(value != 0); return 0;
    case WexoLibSel("cdbl"):
        if (!text)
            break;
        WexoLibStrCopy(client->countryBanList, text, sizeof client->countryBanList);
        countryCheck(client);
        return 0;
    case WexoLibSel("cryp"): return -1;
    case WexoLibSel("flsh"):
        if (!sendingEnabled(client))
            return -1;
        client->flushRequested = 1;
        client->batchStore.control(selector, value, pointer);
        return 1;
    case WexoLibSel("halt"):
        client->ringFlags = value ? (client->ringFlags | kRingHalted) : (client->ringFlags & ~kRingHalted);
        return 0;
    case WexoLibSel("hbuf"): client->httpBufferSize = value > 0 ? value : kDefaultHttpBuffer; return 0;
    case WexoLibSel("hlck"): client->lockMissLimit = value; return 0;
    case WexoLibSel("htme"):
        if (value <= 0)
            break;
        client->httpTimeout = value;
        if (client->httpManager && client->uploadHandle > 0)
            WexoHttpMgrControl(client->httpManager, client->uploadHandle, WexoLibSel("time"), value, 0, nullptr);
        if (client->uploadHttp) {
            const std::int32_t result = WexoHttpControl(client->uploadHttp, WexoLibSel("time"), value, 0, nullptr);
            if (result >= 0 && client->transactionHttp)
                WexoHttpControl(client->transactionHttp, WexoLibSel("time"), value, 0, nullptr);
            return result;
        }
        return 0;
    case WexoLibSel("ipad"):
        if (!text)
            break;
        return setPrivacyAddress(client, text);
    case WexoLibSel("keep"): client->keepAlive = value > 0 ? 1 : 0; return 0;
    case WexoLibSel("logc"): return setLogClass(client, value);
    case WexoLibSel("mang"): return useManager(client, value, pointer);
    case WexoLibSel("mrsd"): client->failureLimit = value >= 0 ? value : 3; return 0;
    case WexoLibSel("msnd"): client->largestUpload = value > 0 ? static_cast<std::uint32_t>(value) : kDefaultLargestUpload; return 0;
    case WexoLibSel("noaq"): client->noProductInfoAllowed = static_cast<std::uint8_t>(value > 0); return 0;
    case WexoLibSel("rtry"):
        if (value >= 0)
            return -1;
        break;
    case WexoLibSel("spam"):
        if (value < 0)
            break;
        client->debugLevel = value;
        if (client->uploadHttp)
            WexoHttpControl(client->uploadHttp, selector, value, 0, nullptr);
        if (client->transactionHttp)
            WexoHttpControl(client->transactionHttp, selector, value, 0, nullptr);
        if (client->httpManager)
            WexoHttpMgrControl(client->httpManager, 0, selector, value, 0, nullptr);
        client->batchStore.control(selector, value, pointer);
        return 0;
    case WexoLibSel("subd"): setSubscriber(client, text); return 0;
    case WexoLibSel("tcip"): client->privacyFlag = value > 0 ? value : 0; return 0;
    case WexoLibSel("thrs"): return setThresholds(client, value);
    case WexoLibSel("time"):
        if (value >= 0)
            client->sendInterval = value;
        return 0;
    case WexoLibSel("txsz"):
        if (value > 0) {
            // The envelope's prefix: ANON or AUTH with the Base64 authentication text.
            const std::uint32_t prefix = 32 + 4 * ((static_cast<std::uint32_t>(std::strlen(client->authText)) + 2) / 3);
            client->transactionBodySize = prefix + 4 * ((static_cast<std::uint32_t>(value) + 2) / 3) + 3;
        }
        return 0;
    case WexoLibSel("uage"):
        client->underageSet = 1;
        client->underageValue = value > 0 ? static_cast<std::uint8_t>(value & 0xFF) : 0;
        return 0;
    case WexoLibSel("unbl"): client->sendingBlocked = value <= 0 ? 1 : 0; return 0;
    default: break;
    }
    handled = false;
    return 0;
}

} // namespace

namespace WexoTelemetryInternal {

void* allocBlock(Yarro::Allocator::ICoreAllocator* allocator, std::size_t size, const char* name)
{
    void* block = allocator->allocate(size, name, 0);
    if (block)
        std::memset(block, 0, size);
    return block;
}

void freeBlock(Yarro::Allocator::ICoreAllocator* allocator, void* block, std::size_t size)
{
    if (block)
        allocator->deallocate(block, size);
}

bool sendingEnabled(const WexoTelemetryRef* client)
{
    return !(client->ringFlags & kRingHalted) && !client->countryBanned && !client->sendingBlocked;
}

std::uint32_t clientSeconds(WexoTelemetryRef* client)
{
    const std::uint32_t now = WexoLibTick() / 1000;
    if (now < client->lastTickSeconds)
        client->secondsCounter += 4294967u;
    client->lastTickSeconds = now;
    return now - client->tickBase + client->secondsCounter;
}

void countryCheck(WexoTelemetryRef* client)
{
    if (!client->localeCountry[0]) {
        const std::int32_t code = WexoConnStatus(WexoLibSel("locl"), 0, nullptr, 0);
        if (code > 0)
            countryOfCode(code, client->localeCountry);
    }
    if (!client->systemCountry[0]) {
        const std::int32_t code = WexoConnStatus(WexoLibSel("locn"), 0, nullptr, 0);
        if (code > 0 && code != WexoLibSel("zzZZ"))
            countryOfCode(code, client->systemCountry);
    }
    client->countryBanned = 0;
    const char* list = client->countryBanList;
    const std::size_t length = std::strlen(list);
    for (std::size_t at = 0; at < length; at += 3) {
        char code[3];
        WexoTagFieldGetValue(list + at, code, sizeof code, nullptr);
        if (equalsIgnoringCase(code, client->localeCountry) || equalsIgnoringCase(code, client->systemCountry)) {
            client->countryBanned = 1;
            return;
        }
    }
}

std::int32_t freeSpace(const WexoTelemetryRef* client)
{
    return client->bufferSize - (client->queue ? client->queue->bytes : 0);
}

void freeQueue(WexoTelemetryRef* client)
{
    if (!client->queue)
        return;
    for (QueuedLine* line = client->queue->head; line;) {
        QueuedLine* next = line->next;
        freeBlock(client->allocator, line, line->blockSize);
        line = next;
    }
    freeBlock(client->allocator, client->queue, sizeof(LineQueue));
    client->queue = nullptr;
}

} // namespace WexoTelemetryInternal

WexoTelemetryRef* WexoTelemetryCreate(std::int32_t bufferSize, Yarro::Allocator::ICoreAllocator* allocator)
{
    return WexoTelemetryCreateEx(0, 0, bufferSize, allocator);
}

WexoTelemetryRef* WexoTelemetryCreateEx(std::int32_t slots, std::int32_t, std::int32_t bufferSize,
                                        Yarro::Allocator::ICoreAllocator* allocator)
{
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    Yarro::Allocator::ICoreAllocator* chosen = allocator ? allocator : &g_defaultAllocator;
    g_componentAllocator = chosen;

    if (slots <= 0)
        slots = 64;
    const bool encoded = bufferSize > 5;
    if (!encoded)
        bufferSize = 0;
    const std::size_t recordSize = align16(sizeof(WexoTelemetryRef));
    const std::size_t bodySize = align16(static_cast<std::size_t>(kBodyHeaderSize) + (encoded ? 5 + bufferSize : 0) + 1);
    const std::size_t areaSize = encoded ? align16(static_cast<std::size_t>(bufferSize) + 1) : 0;
    const std::size_t total = recordSize + kLegacyListSize + bodySize + areaSize
                              + static_cast<std::size_t>(slots) * kRingSlotSize;
    void* block = allocBlock(chosen, total, "Telem14");
    if (!block)
        return nullptr;

    auto* client = new (block) WexoTelemetryRef();
    client->allocator = chosen;
    client->blockSize = total;
    client->memGroupId = groupId;
    client->memGroupUser = groupUser;
    client->batchStore.init(chosen, client, 16384);
    client->batchStore.setEncodedBufferSize(bufferSize);

    char* areas = static_cast<char*>(block) + recordSize;
    client->legacyList = areas;
    client->body = areas + kLegacyListSize;
    client->bodySize = static_cast<std::int32_t>(bodySize);
    client->area = encoded ? client->body + bodySize : nullptr;
    client->areaSize = encoded ? bufferSize : 0;
    client->ring = reinterpret_cast<std::uint8_t*>(areas + kLegacyListSize + bodySize + areaSize);
    client->hasEncodedBuffer = encoded ? 1 : 0;
    client->bufferSize = bufferSize;

    client->ringSlots = slots;
    client->ringThreshold = static_cast<std::uint32_t>(slots * 60 / 100);
    client->bufferThreshold = static_cast<std::uint32_t>(static_cast<std::int64_t>(bufferSize) * 40 / 100);
    client->ringFlags = kRingEmpty | kRingHalted;
    client->sendInterval = 15000;
    client->failureLimit = 3;
    client->lockMissLimit = 3;
    client->debugLevel = -1;
    client->keepAlive = 1;
    client->httpBufferSize = kDefaultHttpBuffer;
    client->largestUpload = kDefaultLargestUpload;
    client->rel = 'p';
    client->pid = 48;
    client->tickBase = WexoLibTick() / 1000;
    client->lastTickSeconds = client->tickBase;
    client->lastUploadTick = WexoLibTick();

    client->queue = static_cast<LineQueue*>(allocBlock(chosen, sizeof(LineQueue), "e3ls"));
    if (!client->queue || WexoCritInit(&client->lock, "mutx") != 0) {
        WexoTelemetryDestroy(client);
        return nullptr;
    }
    return client;
}

void WexoTelemetryDestroy(WexoTelemetryRef* client)
{
    if (!client)
        return;
    if (client->connected)
        WexoTelemetryDisconnect(client);
    destroyHttp(client);
    releaseManager(client);
    freeQueue(client);
    if (client->lock.record)
        WexoCritKill(&client->lock);
    client->batchStore.destroy();
    Yarro::Allocator::ICoreAllocator* allocator = client->allocator;
    const std::size_t size = client->blockSize;
    client->~WexoTelemetryRef();
    freeBlock(allocator, client, size);
}

std::int32_t WexoTelemetryConnect(WexoTelemetryRef* client)
{
    if (!client)
        return TELEMETRY_ERROR_NOCLIENT;
    if (client->connected)
        return 1;
    WexoLibPushMemGroup(client->memGroupId, client->memGroupUser);
    client->uploadHttp = WexoHttpCreate(client->httpBufferSize);
    client->transactionHttp = WexoHttpCreate(client->httpBufferSize);
    client->batchStore.connect();
    WexoLibPopMemGroup();
    if (!client->uploadHttp || !client->transactionHttp) {
        destroyHttp(client);
        return 0;
    }
    if (client->httpManager) {
        if (client->debugLevel >= 0)
            WexoHttpMgrControl(client->httpManager, 0, WexoLibSel("spam"), client->debugLevel, 0, nullptr);
        WexoHttpMgrControl(client->httpManager, 0, WexoLibSel("xhtp"), 1, 0, nullptr);
    }
    WexoHttpRef* both[] = {client->uploadHttp, client->transactionHttp};
    for (WexoHttpRef* http : both) {
        if (client->debugLevel >= 0)
            WexoHttpControl(http, WexoLibSel("spam"), client->debugLevel, 0, nullptr);
        WexoHttpControl(http, WexoLibSel("time"), 60000, 0, nullptr);
        WexoHttpControl(http, WexoLibSel("xhtp"), 1, 0, nullptr);
    }
    client->connected = 1;
    WexoHttpControl(client->uploadHttp, WexoLibSel("apnd"), 0, 0,
                    const_cast<char*>("Content-Type: text/plain; charset=UTF-8\r\n"));
    return 1;
}

std::int32_t WexoTelemetryDisconnect(WexoTelemetryRef* client)
{
    if (!client)
        return 0;
    client->lastUploadTick = WexoLibTick() - static_cast<std::uint32_t>(client->sendInterval) - 1;
    WexoTelemetryUpdate(client);
    freeUploadHandle(client);
    client->uploadInFlight = 0;
    client->bytesSent = 0;
    client->connected = 0;
    destroyHttp(client);
    client->batchStore.disconnect();
    return 0;
}

std::int32_t WexoTelemetryControl(WexoTelemetryRef* client, std::int32_t selector, std::int32_t value, void* pointer)
{
    if (!client)
        return -1;
    std::int32_t result = client->batchStore.control(selector, value, pointer);
    if (result == -1)
        result = 0;
    bool handled = false;
    const std::int32_t own = clientControl(client, selector, value, pointer, handled);
    return handled ? own : result;
}

std::int32_t WexoTelemetryStatus(WexoTelemetryRef* client, std::int32_t selector, void* buffer, std::int32_t length)
{
    if (!client)
        return -1;
    switch (selector) {
    case WexoLibSel("bbuf"): return client->bodyLength > 0 ? 1 : 0;
    case WexoLibSel("cdbl"):
        if (!buffer || length <= 0)
            return -1;
        WexoLibStrCopy(static_cast<char*>(buffer), client->countryBanList, length);
        return static_cast<std::int32_t>(std::strlen(client->countryBanList)) < length ? 0 : -1;
    case WexoLibSel("ctry"): return client->countryBanned ? 0 : 1;
    case WexoLibSel("done"): {
        std::int32_t queued = 0;
        {
            WexoCritGuard guard(&client->lock);
            queued = client->queue ? client->queue->count : 0;
        }
        const bool empty = (client->ringFlags & kRingEmpty) && queued == 0 && client->areaLength == 0
                           && client->bodyLength == 0 && !client->uploadInFlight;
        return empty && client->batchStore.status(selector, nullptr, 0) == 1 ? 1 : 0;
    }
    case WexoLibSel("cryp"):
    case WexoLibSel("rtry"):
    case WexoLibSel("stim"): return 0;
    case WexoLibSel("evth"): return static_cast<std::int32_t>(client->ringHead);
    case WexoLibSel("evtt"): return static_cast<std::int32_t>(client->ringTail);
    case WexoLibSel("full"): return client->ringFlags & kRingFull ? 1 : 0;
    case WexoLibSel("halt"): return client->ringFlags & kRingHalted ? 1 : 0;
    case WexoLibSel("mpty"): return client->ringFlags & kRingEmpty ? 1 : 0;
    case WexoLibSel("ismg"): return client->httpManager ? 1 : 0;
    case WexoLibSel("isv3"): return client->hasEncodedBuffer;
    case WexoLibSel("lckf"): return client->totalLockMisses;
    case WexoLibSel("locl"):
        if (!buffer || !client->localeCountry[0])
            return -1;
        WexoLibStrCopy(static_cast<char*>(buffer), client->localeCountry, length);
        return 0;
    case WexoLibSel("maxe"): return client->ringSlots;
    case WexoLibSel("mflt"): return kMaxRules;
    case WexoLibSel("nabl"): return sendingEnabled(client) ? 1 : 0;
    case WexoLibSel("nflt"): return client->ruleCount;
    case WexoLibSel("num3"): {
        WexoCritGuard guard(&client->lock);
        return client->queue ? client->queue->count : 0;
    }
    case WexoLibSel("nume"): return 0;
    case WexoLibSel("ssiz"): return kRingSlotSize * client->ringSlots + 12;
    case WexoLibSel("time"): return client->sendInterval;
    case WexoLibSel("uage"): return client->underageValue;
    default: return client->batchStore.status(selector, buffer, length);
    }
}

std::int32_t WexoTelemetrySetSession(WexoTelemetryRef* client, std::uint64_t session)
{
    if (!client || !session)
        return TELEMETRY_ERROR_NOCLIENT;
    client->session = session;
    return 0;
}

WexoTelemetryRef* WexoTelemetrySetDataLossCallback(WexoTelemetryRef* client, WexoTelemetryDataLossCallback callback)
{
    if (client)
        client->dataLossCallback = callback;
    return client;
}

WexoTelemetryRef* WexoTelemetrySetResultCallback(WexoTelemetryRef* client, WexoTelemetryResultCallback callback)
{
    if (client)
        client->resultCallback = callback;
    return client;
}

WexoTelemetryRef* WexoTelemetrySetChainCallback(WexoTelemetryRef* client, WexoTelemetryChainCallback callback)
{
    if (client)
        client->chainCallback = callback;
    return client;
}

void WexoTelemetrySetFilter(WexoTelemetryRef* client, const char* rules)
{
    if (!client)
        return;
    WexoCritGuard guard(&client->lock);
    parseRules(client, rules);
}

std::int32_t WexoTelemetryUpdate(WexoTelemetryRef* client)
{
    if (!client)
        return TELEMETRY_ERROR_NOCLIENT;
    if (client->updateRunning)
        return TELEMETRY_ERROR_RUNNING;
    client->updateRunning = 1;
    if (!client->connected || !client->uploadHttp) {
        client->updateRunning = 0;
        return TELEMETRY_ERROR_NOTCONNECTED;
    }
    client->batchStore.update();
    if (client->httpManager)
        WexoHttpMgrUpdate(client->httpManager);
    WexoHttpUpdate(client->uploadHttp);
    pumpUploadAnswer(client);
    if (client->transactionHttp)
        WexoHttpUpdate(client->transactionHttp);
    std::int32_t result = 0;
    if (sendingEnabled(client)) {
        // The limit is checked before the next upload is decided: a body given up here must not
        // go out once more (its loss already reported) while this call empties it.
        dropAfterFailures(client);
        result = uploadDecision(client);
    }
    client->updateRunning = 0;
    return result;
}
