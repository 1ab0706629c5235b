#pragma once
// The library's HTTP/1.1 user agent: one request at a time over one connection (WexoSSL), polled
// and never blocking. It writes its own request header, parses the response header, decodes
// chunked bodies, follows redirects, keeps connections alive and can pipeline GET requests.

#include <cstdint>

struct WexoHttpRef;

// Request kinds: the index into "HEAD", "GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH",
// "CONNECT".
constexpr std::int32_t kWexoHttpHead = 0;
constexpr std::int32_t kWexoHttpGet = 1;
constexpr std::int32_t kWexoHttpPost = 2;
constexpr std::int32_t kWexoHttpPut = 3;
constexpr std::int32_t kWexoHttpDelete = 4;
constexpr std::int32_t kWexoHttpOptions = 5;
constexpr std::int32_t kWexoHttpPatch = 6;

struct WexoHttpWriteInfo {
    std::int32_t kind;
    std::int32_t status;
};

// Rewrites the request header in place before its closing empty line; returns its new length (0:
// measure the text; negative: abort the request with that result).
using WexoHttpCustomHeaderCallback = std::int32_t (*)(WexoHttpRef* http, char* header, std::int32_t capacity,
                                                      const char* data, std::int64_t dataLength, void* user);
using WexoHttpReceiveHeaderCallback = void (*)(WexoHttpRef* http, const char* header, std::int32_t length, void* user);
// Body pieces of at most 1024 bytes, then one call without data: length 1 (HEAD) or -1 when the
// request is done, -7 when it timed out, -2 when it failed.
using WexoHttpWriteCallback = void (*)(WexoHttpRef* http, const WexoHttpWriteInfo* info, const char* data,
                                       std::int32_t length, void* user);

// `bufferSize` is raised to 4096.
WexoHttpRef* WexoHttpCreate(std::int32_t bufferSize);
void WexoHttpDestroy(WexoHttpRef* http);
void WexoHttpSetCallbacks(WexoHttpRef* http, WexoHttpCustomHeaderCallback custom, WexoHttpReceiveHeaderCallback receive,
                          void* user);

// A null URL starts the GET requests queued while pipelining is on.
std::int32_t WexoHttpGet(WexoHttpRef* http, const char* url, std::int32_t headOnly);
// Returns the body bytes taken into the request (the rest goes through WexoHttpSend). Data with
// a length of 0 or less is text; no data with length -1 streams the body in chunks.
std::int32_t WexoHttpPost(WexoHttpRef* http, const char* url, const char* data, std::int64_t length, std::int32_t asPut);
std::int32_t WexoHttpPatch(WexoHttpRef* http, const char* url, const char* data, std::int64_t length);
std::int32_t WexoHttpDelete(WexoHttpRef* http, const char* url);
std::int32_t WexoHttpOptions(WexoHttpRef* http, const char* url);
std::int32_t WexoHttpRequest(WexoHttpRef* http, const char* url, const char* data, std::int64_t length,
                             std::int32_t kind, WexoHttpWriteCallback write, WexoHttpCustomHeaderCallback custom,
                             WexoHttpReceiveHeaderCallback receive, void* user);

std::int32_t WexoHttpSend(WexoHttpRef* http, const char* data, std::int32_t length);
// Bytes copied; 0 nothing that meets the minimum yet; -1 body complete; -2 failed; -3 no response
// header yet; -4 HEAD request; -6 a header did not fit; -7 timed out.
std::int32_t WexoHttpRecv(WexoHttpRef* http, char* buffer, std::int32_t minimum, std::int32_t maximum);
// The whole body, terminated; -3 not yet; -5 the buffer filled first; or another Recv code.
std::int32_t WexoHttpReceiveAll(WexoHttpRef* http, char* buffer, std::int32_t size);
void WexoHttpUpdate(WexoHttpRef* http);
void WexoHttpAbort(WexoHttpRef* http);
std::int32_t WexoHttpCanReuse(WexoHttpRef* http, const char* url);
// The "location" of a response header, made absolute against the client's server: with no
// buffer the size needed with the terminator; with one 0, or -1 when it does not fit or there is
// no location.
std::int32_t WexoHttpLocation(WexoHttpRef* http, const char* header, char* buffer, std::int32_t size, const char** end);

std::int32_t WexoHttpControl(WexoHttpRef* http, std::int32_t selector, std::int32_t value, std::int32_t value2,
                             void* pointer);
std::int32_t WexoHttpStatus(WexoHttpRef* http, std::int32_t selector, void* buffer, std::int32_t size);
