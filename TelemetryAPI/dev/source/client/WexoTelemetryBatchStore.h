#pragma once
// The JSON batch store the telemetry client embeds. It keeps telemetry events as records with a
// shared context, writes them as one JSON document, compresses it with gzip and posts it to
// "<server>:<port>/zunraEvents" with an HTTP client, retry rules and back-off of its own. It can
// write a snapshot of what it holds, and restore one into a second store that sends it
// independently. Nothing adds single events: they arrive only through a restored snapshot.

#include "netlib/WexoCrit.h"

#include <cstddef>
#include <cstdint>

struct WexoTelemetryRef;
struct WexoHttpRef;

namespace Yarro {
namespace Allocator {
class ICoreAllocator;
}
} // namespace Yarro

// Where the batches go (292 bytes).
struct WexoTelemetryConnectionHeader {
    char server[256]; // scheme and host
    std::uint32_t port;
    char environment[32];
};
static_assert(sizeof(WexoTelemetryConnectionHeader) == 292, "the connection header keeps its size");

// The fields every document's header carries (7,632 bytes).
struct WexoTelemetryDescriptiveHeader {
    char et[64];
    char v[64];
    char loc[8];
    char custom[4096]; // JSON
    char isMlu[8];
    char subs[1024]; // JSON
    char pidt[32];   // fallback of a context's empty "pidt"
    char pid[64];    // fallback of a context's empty "pid"
    char tidt[32];
    char tid[64];
    char rel[64];
    char plat[32];
    char mac[32];
    char clientIP[1024];
    char didm[1024]; // JSON
};
static_assert(sizeof(WexoTelemetryDescriptiveHeader) == 7632, "the descriptive header keeps its size");

enum class WexoTelemetryHeaderField : std::int32_t {
    Et, V, Loc, Custom, IsMlu, Subs, Pidt, Pid, Tidt, Tid, Rel, Plat, Mac, ClientIP, Didm, Count
};

// The context of events (8,504 bytes); the fields in the order of kWexoTelemetryContextFields.
struct WexoTelemetryContextRecord {
    char pid[64];
    char pidt[32];
    char tid[64];
    char tidt[32];
    char rel[64];
    char plat[32];
    char mac[32];
    char clientIP[1024];
    char didm[1024];
    char custom[4096];
    char lev[128];
    char levName[128];
    char dob[16];
    char exid[64];
    char pidm[256];
    char isMlu[8];
    char isPlayer[8];
    char isSess[8];
    char subs[1024];
    char gameMode[128];
    char gameType[16];
    char modeType[128];
    char map[128];
};
static_assert(sizeof(WexoTelemetryContextRecord) == 8504, "the context record keeps its size");

struct WexoTelemetryFieldInfo {
    const char* key;
    std::size_t offset;
    std::int32_t capacity;
    bool json; // written as it is, without quotes
};
constexpr std::int32_t kWexoTelemetryContextFieldCount = 23;
constexpr std::int32_t kWexoTelemetryContextCustom = 9;
extern const WexoTelemetryFieldInfo kWexoTelemetryContextFields[kWexoTelemetryContextFieldCount];
extern const WexoTelemetryFieldInfo kWexoTelemetryHeaderFields[static_cast<int>(WexoTelemetryHeaderField::Count)];

// One pending event. A snapshot stores it in 17,128 bytes at fixed offsets, the body's slot 0.
struct WexoTelemetryPendingEvent {
    char name[64];
    char time[24]; // "ts_event"
    char* body;    // a JSON fragment written after the core object, beginning with a comma
    std::int32_t bodyLength;
    std::int32_t s;
    std::int32_t priority; // 1: sent even while normal sending is off
    std::int64_t gid;
    std::int64_t sid;
    WexoTelemetryContextRecord context;
    WexoTelemetryContextRecord values; // per-event values of the context fields
};
constexpr std::int32_t kWexoTelemetryPendingEventSize = 17128;

// The checksum at the start of a snapshot, over everything behind it: h := h * 13 + byte, over
// signed bytes, in 32 bits.
std::uint32_t WexoTelemetrySnapshotChecksum(const char* bytes, std::int64_t length);

class WexoTelemetryBatchStore;
using WexoTelemetryBatchResultCallback = void (*)(WexoTelemetryBatchStore* store, std::int32_t result);
using WexoTelemetryBatchDataLossCallback = void (*)(WexoTelemetryBatchStore* store);

// What the client and a second store's parent see of a store.
class IWexoTelemetryBatchStore {
public:
    virtual ~IWexoTelemetryBatchStore() = default;
    virtual std::int32_t status(std::int32_t selector, void* buffer, std::int32_t length) = 0;
    virtual std::int32_t control(std::int32_t selector, std::int32_t value, void* pointer) = 0;
    virtual void setResultCallback(WexoTelemetryBatchResultCallback callback) = 0;
    virtual void setSnapshotCompleteCallback(WexoTelemetryBatchResultCallback callback) = 0;
    virtual void setDataLossCallback(WexoTelemetryBatchDataLossCallback callback) = 0;
    virtual void setCallbackValue(void* value) = 0;
    virtual WexoTelemetryRef* owner() const = 0;
    virtual std::int64_t sessionId() const = 0;
};

class WexoTelemetryBatchStore : public IWexoTelemetryBatchStore {
public:
    // Restore results.
    static constexpr std::int32_t kRestoreMissing = -1;
    static constexpr std::int32_t kRestoreRunning = -2;
    static constexpr std::int32_t kRestoreChecksum = -3;
    static constexpr std::int32_t kRestoreVersion = -4;
    static constexpr std::int32_t kRestoreIsSecond = -5;
    static constexpr std::int32_t kRestoreNoStore = -6;
    static constexpr std::int32_t kRestoreBadEvent = -7;
    // Snapshot flags.
    static constexpr std::int32_t kSnapshotEvents = 1;
    static constexpr std::int32_t kSnapshotBody = 2;

    WexoTelemetryBatchStore() = default;
    ~WexoTelemetryBatchStore() override;
    WexoTelemetryBatchStore(const WexoTelemetryBatchStore&) = delete;
    WexoTelemetryBatchStore& operator=(const WexoTelemetryBatchStore&) = delete;

    // With the client: its allocator, the client and the document buffer size it will ask for.
    void init(Yarro::Allocator::ICoreAllocator* allocator, WexoTelemetryRef* owner, std::int32_t bufferSize);
    void setEncodedBufferSize(std::int32_t size);
    // At connect: the buffers (at most 102,400 bytes each) and the HTTP client; -1 on failure.
    std::int32_t create(std::int32_t bufferSize);
    void connect();
    // Drops the HTTP clients of this store and of the second store; events and buffers stay.
    void disconnect();
    void update();
    // Frees events, buffers, the lock and the second store.
    void destroy();

    std::int32_t status(std::int32_t selector, void* buffer, std::int32_t length) override;
    std::int32_t control(std::int32_t selector, std::int32_t value, void* pointer) override;
    void setResultCallback(WexoTelemetryBatchResultCallback callback) override { m_resultCallback = callback; }
    void setSnapshotCompleteCallback(WexoTelemetryBatchResultCallback callback) override
    {
        m_snapshotCallback = callback;
    }
    void setDataLossCallback(WexoTelemetryBatchDataLossCallback callback) override { m_dataLossCallback = callback; }
    void setCallbackValue(void* value) override { m_callbackValue = value; }
    WexoTelemetryRef* owner() const override { return m_owner; }
    std::int64_t sessionId() const override { return m_sessionId; }
    void setSessionId(std::int64_t id);
    std::int64_t secondValue() const { return m_secondValue; }
    void setSecondValue(std::int64_t value) { m_secondValue = value; }

    void setConnectionHeader(const WexoTelemetryConnectionHeader& header);
    void setDescriptiveHeader(const WexoTelemetryDescriptiveHeader& header);
    // An empty "custom" or "pidm" becomes "{}".
    void setContextRecord(const WexoTelemetryContextRecord& record);
    const char* server() const { return m_connection.server; }
    void setServer(const char* text);
    std::uint32_t port() const { return m_connection.port; }
    void setPort(std::uint32_t port);
    const char* environment() const { return m_connection.environment; }
    void setEnvironment(const char* text);
    void markConnectionHeaderSet() { m_connectionSet = true; }

    const char* headerField(WexoTelemetryHeaderField field) const;
    void setHeaderField(WexoTelemetryHeaderField field, const char* text);
    const char* contextField(std::int32_t index) const;
    // The context's "custom" also gets the underage member.
    void setContextField(std::int32_t index, const char* text, bool include);

    std::int32_t pendingCount();
    void dropPending();
    // Copies event i without its body (body null, length kept); -1 when there is none.
    std::int32_t copyPending(std::int32_t index, WexoTelemetryPendingEvent* out);
    std::int32_t removePending(std::int32_t index);

    // The snapshot's size; with no buffer the size needed; -1 when the buffer is too small.
    std::int32_t writeSnapshot(std::int32_t flags, char* buffer, std::int32_t size);
    std::int32_t restoreSnapshot(const char* buffer, std::int32_t length);

    // The restored store, while one lives (for its owner's inspection).
    WexoTelemetryBatchStore* secondStore() const { return m_second; }
    std::int32_t failureCount() const { return m_failures; }
    std::uint32_t currentDelay() const { return m_currentDelay; }

private:
    // The benchmark times the document writer on its own.
    friend struct WexoTelemetryBatchStoreProbe;

    struct Node {
        Node* next;
        WexoTelemetryPendingEvent event;
    };
    struct Writer;

    // Sending policy and the pump.
    bool mayPost(bool& normal) const;
    bool uploadDue() const;
    bool takeLock(bool flushing);
    void handleReply();
    void passBodyOn();
    void failed(std::int32_t result, bool retryable, bool transport);
    void succeeded(std::int32_t code);
    void tellParent(std::int32_t code);
    void postBody();
    void emptyBuffers();
    // The document.
    bool writeDocument(bool priorityOnly);
    bool writeHeader(Writer& out);
    // Events written; -1 when the first did not fit and was dropped.
    std::int32_t writeEvents(Writer& out, bool priorityOnly);
    void writeContext(Writer& out, const WexoTelemetryPendingEvent& event, const WexoTelemetryPendingEvent* previous);
    void writeEvent(Writer& out, const WexoTelemetryPendingEvent& event);
    void writeField(Writer& out, std::int32_t index, const char* value);
    void writeCustom(Writer& out, const char* value);
    const char* underageText() const;
    void compress(std::int32_t length);
    void endDeflate();
    void makeSessionId();
    // Pending events.
    void append(Node* node);
    void freeNode(Node* node);
    void removeFirst(std::int32_t count);
    // Snapshots.
    std::int32_t makeSecondStore();
    std::int32_t copyEvents(const char* at, const char* end, std::int32_t count);
    void setRestoreDelay();

    Yarro::Allocator::ICoreAllocator* m_allocator = nullptr;
    WexoTelemetryRef* m_owner = nullptr;
    WexoTelemetryBatchStore* m_parent = nullptr;
    WexoTelemetryBatchStore* m_second = nullptr;
    std::int32_t m_bufferSize = 0;
    std::int32_t m_requestedSize = 0;
    std::int32_t m_encodedBufferSize = 0;

    WexoTelemetryConnectionHeader m_connection{};
    WexoTelemetryDescriptiveHeader m_header{};
    WexoTelemetryContextRecord m_context{};
    bool m_include[kWexoTelemetryContextFieldCount] = {};
    bool m_connectionSet = false;
    bool m_headerSet = false;
    std::int64_t m_sessionId = 0;
    std::int64_t m_secondValue = 0;
    char m_applicationId[512] = {};
    char m_taxonomy[32] = {};

    Node* m_first = nullptr;
    Node* m_last = nullptr;
    std::int32_t m_pendingCount = 0;
    std::int64_t m_pendingBytes = 0;

    char* m_text = nullptr;   // the JSON document ("tlpb")
    char* m_output = nullptr; // the body posted ("tlpb")
    std::int32_t m_outputLength = 0;
    bool m_compression = true;
    std::int32_t m_level = 1;
    // The gzip state, kept between documents: setting it up costs more than compressing one.
    void* m_deflate = nullptr;
    std::int32_t m_deflateLevel = 0;

    WexoHttpRef* m_http = nullptr;
    std::int32_t m_bytesSent = 0;
    bool m_inFlight = false;
    std::int32_t m_failures = 0;
    std::int32_t m_retryLimit = 6;
    std::int32_t m_thresholdPercent = 60;
    std::int64_t m_threshold = 0;
    std::uint32_t m_sendInterval = 15000;
    std::uint32_t m_currentDelay = 15000;
    std::uint32_t m_lastSend = 0;
    std::uint32_t m_outageStart = 0;
    bool m_outage = false;
    std::int64_t m_lastOutage = -1; // ms; -1 unknown
    bool m_flush = false;

    WexoCritT m_lock{};
    std::int32_t m_lockMisses = 0;

    bool m_restoreRunning = false;
    std::uint32_t m_restoreDelay = 0;
    std::int32_t m_snapshotCount = 0;
    std::uint32_t m_restoreTime = 0;

    WexoTelemetryBatchResultCallback m_resultCallback = nullptr;
    WexoTelemetryBatchResultCallback m_snapshotCallback = nullptr;
    WexoTelemetryBatchDataLossCallback m_dataLossCallback = nullptr;
    void* m_callbackValue = nullptr;
};
