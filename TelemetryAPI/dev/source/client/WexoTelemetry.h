#pragma once
// The telemetry client: plain functions over one opaque state record per client. The caller
// creates it, authenticates it (a signed authentication text), connects it (its HTTP clients),
// submits events and pumps it with WexoTelemetryUpdate, which decides when to upload, posts the
// encoded "WXT3" lines to "<server>:<port>/hdLegacyEvents" and handles the answers. The client has
// no thread of its own; submitting may run on one thread while another pumps.

#include <cstdint>

namespace Yarro {
namespace Allocator {
class ICoreAllocator;
}
} // namespace Yarro

struct WexoTelemetryRef;

// Result codes.
constexpr std::int32_t TELEMETRY_ERROR_UNKNOWN = -1; // a general failure, out of memory
constexpr std::int32_t TC_MISSING_PARAM = -2;
constexpr std::int32_t TELEMETRY_ERROR_FULL = -3;         // no room: pump and try again
constexpr std::int32_t TELEMETRY_ERROR_NOBUFFER = -4;     // no encoded-event buffer
constexpr std::int32_t TELEMETRY_ERROR_BADCODE = -5;      // a code or attribute key of other characters
constexpr std::int32_t TELEMETRY_ERROR_NOCLIENT = -6;     // no client or a missing argument
constexpr std::int32_t TELEMETRY_ERROR_FILTERED = -7;
constexpr std::int32_t TELEMETRY_ERROR_NOTCONNECTED = -9;
constexpr std::int32_t TELEMETRY_ERROR_TOOLONG = -10;     // can never be sent
constexpr std::int32_t TELEMETRY_ERROR_RUNNING = -11;     // WexoTelemetryUpdate re-entered
constexpr std::int32_t TELEMETRY_ERROR_RESERVED = -12;    // the key "hip_"

// Longest encoded line and the sum of the lines of one upload.
constexpr std::int32_t kWexoTelemetryMaxLine = 8381;

// An event: three four-character codes and its attributes as tag-field text.
struct WexoTelemetryEvent3 {
    std::int32_t module;
    std::int32_t group;
    std::int32_t string;
    char attributes[256];
    std::uint8_t reserved[4];
};
static_assert(sizeof(WexoTelemetryEvent3) == 272, "the event record keeps its size");

// Types of the extra attributes of WexoTelemetrySubmitEvent3Ex: each is passed as a triple of key
// (a four-character code as int32), type and value.
constexpr std::int32_t kWexoTelemetryAttrChar = 1;   // value: int
constexpr std::int32_t kWexoTelemetryAttrInt = 2;    // value: int32
constexpr std::int32_t kWexoTelemetryAttrInt64 = 3;  // value: int64
constexpr std::int32_t kWexoTelemetryAttrFloat = 4;  // value: double
constexpr std::int32_t kWexoTelemetryAttrString = 5; // value: const char*

using WexoTelemetryResultCallback = void (*)(WexoTelemetryRef* client, std::int32_t result);
using WexoTelemetryDataLossCallback = void (*)(WexoTelemetryRef* client);
using WexoTelemetryChainCallback = void (*)(WexoTelemetryRef* client, void* user);

WexoTelemetryRef* WexoTelemetryCreate(std::int32_t bufferSize, Yarro::Allocator::ICoreAllocator* allocator);
// `slots` 0 gives 64; `unused` has no effect; a buffer size of 5 or less gives no encoded-event
// buffer (every submission then fails with -4).
WexoTelemetryRef* WexoTelemetryCreateEx(std::int32_t slots, std::int32_t unused, std::int32_t bufferSize,
                                        Yarro::Allocator::ICoreAllocator* allocator);
void WexoTelemetryDestroy(WexoTelemetryRef* client);

// Builds and signs the authentication text and marks the client anonymous. 0; -1 empty server
// address; -2 client, server address or product text missing. The server address is the scheme
// and host ("http://127.0.0.1"); the port comes separately.
std::int32_t WexoTelemetryAuthentAnonymousEx(WexoTelemetryRef* client, const char* server, std::uint32_t port,
                                             std::int32_t locale, const char* product, std::uint32_t number,
                                             const char* user, const char* second, std::int64_t userValue);
// 1 connected (also when it was), 0 failed, -6 no client.
std::int32_t WexoTelemetryConnect(WexoTelemetryRef* client);
// Starts a last upload of what is queued, then drops the HTTP clients.
std::int32_t WexoTelemetryDisconnect(WexoTelemetryRef* client);

std::int32_t WexoTelemetryControl(WexoTelemetryRef* client, std::int32_t selector, std::int32_t value, void* pointer);
std::int32_t WexoTelemetryStatus(WexoTelemetryRef* client, std::int32_t selector, void* buffer, std::int32_t length);

void WexoTelemetrySetProductInfo(WexoTelemetryRef* client, std::int32_t pji, std::int32_t releaseType,
                                 const char* version, std::int32_t pid);
void WexoTelemetrySetFilter(WexoTelemetryRef* client, const char* rules);
std::int32_t WexoTelemetrySetSession(WexoTelemetryRef* client, std::uint64_t session);
WexoTelemetryRef* WexoTelemetrySetDataLossCallback(WexoTelemetryRef* client, WexoTelemetryDataLossCallback callback);
WexoTelemetryRef* WexoTelemetrySetResultCallback(WexoTelemetryRef* client, WexoTelemetryResultCallback callback);
WexoTelemetryRef* WexoTelemetrySetChainCallback(WexoTelemetryRef* client, WexoTelemetryChainCallback callback);

std::int32_t WexoTelemetryInitEvent3(WexoTelemetryEvent3* event, std::int32_t module, std::int32_t group,
                                     std::int32_t string);
std::int32_t WexoTelemetryEventSetInt(WexoTelemetryEvent3* event, std::int32_t key, std::int32_t value);
std::int32_t WexoTelemetryEventSetInt64(WexoTelemetryEvent3* event, std::int32_t key, std::int64_t value);
std::int32_t WexoTelemetryEventSetString(WexoTelemetryEvent3* event, std::int32_t key, const char* text);

// Encodes the event and queues its line: the line's length, or a negative code.
std::int32_t WexoTelemetrySubmitEvent3Ex(WexoTelemetryRef* client, const WexoTelemetryEvent3* event,
                                         std::int32_t count, ...);

std::int32_t WexoTelemetryUpdate(WexoTelemetryRef* client);
