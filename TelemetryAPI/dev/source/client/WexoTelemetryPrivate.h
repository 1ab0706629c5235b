#pragma once
// The telemetry client's state record and the helpers its source files share.

#include "TelemetryAPI/dev/source/client/WexoTelemetry.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryBatchStore.h"

#include "netlib/WexoCrit.h"
#include "netlib/WexoLib.h"

#include <cstddef>
#include <cstdint>

struct WexoHttpRef;
struct WexoHttpMgrRef;

namespace WexoTelemetryInternal {

constexpr std::int32_t kMaxRules = 32;
constexpr std::int32_t kBodyHeaderSize = 1172;
constexpr std::int32_t kLegacyListSize = 1024;
constexpr std::int32_t kRingSlotSize = 32;
constexpr std::int32_t kAnyCode = WexoLibTag('*', '*', '*', '*');

struct FilterRule {
    std::int32_t action; // +1 allow, -1 refuse
    std::int32_t module;
    std::int32_t group;
    std::int32_t string;
    char condition[257];
};

// A queued WXT3 line, allocated with its text in one block ("tl3b").
struct QueuedLine {
    QueuedLine* prev;
    QueuedLine* next;
    std::uint8_t withProduct;
    std::int32_t module;
    std::int32_t group;
    std::int32_t string;
    std::int32_t length; // without the terminator
    std::size_t blockSize;
    char text[1];
};

struct LineQueue {
    QueuedLine* head;
    QueuedLine* tail;
    std::int32_t count;
    std::int32_t bytes;
};

// Allocations of the client: a zeroed block under a name, and its release.
void* allocBlock(Yarro::Allocator::ICoreAllocator* allocator, std::size_t size, const char* name);
void freeBlock(Yarro::Allocator::ICoreAllocator* allocator, void* block, std::size_t size);

bool isCodeChar(char c);
bool validCode(std::int32_t code);
// Attribute keys also take "_": the catalogue's keys ("boi_", "url_") and the reserved "hip_" use it.
bool validAttributeKey(std::int32_t key);
// The four characters of a code, most significant first, terminated.
void codeText(std::int32_t code, char out[5]);

} // namespace WexoTelemetryInternal

struct WexoTelemetryRef {
    WexoTelemetryBatchStore batchStore;
    WexoHttpRef* uploadHttp;
    WexoHttpRef* transactionHttp;
    std::uint32_t transactionBodySize;
    Yarro::Allocator::ICoreAllocator* allocator;
    std::size_t blockSize;
    WexoCritT lock;
    WexoTelemetryInternal::LineQueue* queue;
    std::int32_t memGroupId;
    void* memGroupUser;

    char authText[512];
    char server[256];
    std::uint32_t port;
    std::int32_t connected;
    char localeCountry[3];
    char systemCountry[3];
    char countryBanList[1024];
    std::uint32_t countryBanned;
    std::uint32_t sendingBlocked;
    char subscriber[5];

    std::uint32_t tickBase;
    std::uint32_t secondsCounter;
    std::uint32_t lastTickSeconds;
    std::uint32_t lastUploadTick;

    // The encoded-event area: lines moved out of the queue for the next upload.
    char* area;
    std::int32_t areaSize;
    std::int32_t areaLength;
    std::int32_t linesMoved;
    char* legacyList;
    // The upload body: header part, "WXT3=" and the area's text, envelope.
    char* body;
    std::int32_t bodySize;
    std::int32_t bodyLength; // 0: no body waiting
    std::int32_t bytesSent;
    std::int32_t hasEncodedBuffer;
    std::int32_t bufferSize;

    char logClass;
    std::uint8_t authenticated;
    std::uint8_t anonymous;
    std::int32_t debugLevel;
    std::uint32_t keepAlive;
    std::int32_t ruleCount;
    WexoTelemetryInternal::FilterRule rules[WexoTelemetryInternal::kMaxRules];
    char privacyAddress[65];
    std::int32_t privacyFlag;

    std::int32_t ringSlots;
    std::uint32_t ringHead;
    std::uint32_t ringTail;
    std::uint32_t ringFlags; // bit 0 empty, bit 1 full, bit 2 halted
    std::uint8_t* ring;
    std::uint32_t ringThreshold;
    std::uint32_t bufferThreshold;
    std::int32_t sendInterval;

    std::uint64_t session;
    std::uint32_t authSeconds;
    std::uint32_t failedUploads;
    std::int32_t failureLimit;
    std::int32_t lockMissLimit;
    std::uint32_t lockMisses;
    std::int32_t totalLockMisses;
    std::uint8_t flushRequested;
    std::uint8_t updateRunning;

    WexoTelemetryResultCallback resultCallback;
    WexoTelemetryChainCallback chainCallback;
    WexoTelemetryDataLossCallback dataLossCallback;

    std::uint8_t productInfoSet;
    std::int32_t txv;
    std::int32_t pji;
    char rel;
    char ver[65];
    std::int32_t pid;
    std::uint64_t gameSession;
    std::uint32_t lineSequence;
    std::uint8_t noProductInfoAllowed;
    std::uint8_t cannotUploadLatch;
    std::uint8_t uploadInFlight;
    std::int32_t httpBufferSize;
    std::uint32_t largestUpload;
    std::int32_t httpTimeout;
    // After control "mang": uploads go through this manager (the shared one when sharedManager is
    // set) on a handle of their own, 0 while none is in flight.
    WexoHttpMgrRef* httpManager;
    std::uint8_t sharedManager;
    std::int32_t uploadHandle;
    std::int32_t transactionHandle;
    std::uint8_t underageValue;
    std::uint8_t underageSet;
};

namespace WexoTelemetryInternal {

constexpr std::uint32_t kRingEmpty = 1;
constexpr std::uint32_t kRingFull = 2;
constexpr std::uint32_t kRingHalted = 4;

bool sendingEnabled(const WexoTelemetryRef* client);
std::uint32_t clientSeconds(WexoTelemetryRef* client);
void countryCheck(WexoTelemetryRef* client);
std::int32_t freeSpace(const WexoTelemetryRef* client);
// The filter's verdict: +1 allowed, else refused.
std::int32_t filterCheck(const WexoTelemetryRef* client, std::int32_t module, std::int32_t group, std::int32_t string,
                         const char* attributes);
void parseRules(WexoTelemetryRef* client, const char* rules);
// The upload step; the lock is held.
std::int32_t uploadStep(WexoTelemetryRef* client);
void freeQueue(WexoTelemetryRef* client);

} // namespace WexoTelemetryInternal
