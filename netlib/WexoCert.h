#pragma once
// The CA-certificate client: fetches the issuers of untrusted certificate chains from the maker's
// certificate service named by "snam" and hands them to the TLS client's trusted list. One per
// process, driven by the library's idle thread.

#include "netlib/WexoSSLCert.h"

#include <cstdint>

// 0; -1 already created; -2 base URL not prepared; -3 no memory; -4 HTTP client not created.
std::int32_t WexoCertCreate();
// 0; -1 not created.
std::int32_t WexoCertDestroy();
// "prld" (preload on/off), "snam" (service name from the text), "time" (time-out in ms); 0, or -1
// for an unknown selector or without the client.
std::int32_t WexoCertControl(std::int32_t selector, std::int32_t value, std::int32_t value2, void* pointer);
// "snam": copies the service name (when a buffer is given); 0 when one is set, else -1.
std::int32_t WexoCertStatus(std::int32_t selector, void* buffer, std::int32_t size);
// A lookup of the issuer `issuer` for the server `host`:`port`: its id 1..16; -1 without the
// client or with all slots taken; -2 without a service name.
std::int32_t WexoCertRequest(const SslCertInfo* issuer, const char* host, std::int32_t port);
// 1 done, 0 running, -4 failed, -3 slot not in use, -2 id outside 1..16, -1 no client.
std::int32_t WexoCertRequestState(std::int32_t id);
// 1 when the last reference went, 0 when others remain, -3, -2, -1 as above.
std::int32_t WexoCertRequestFree(std::int32_t id);
// Queues the one-time fetch of the service's default set unless one is queued or running.
void WexoCertPreload(const char* serviceName);

// Gives each certificate element of a reply ("enc" "base64" ones decoded first) to the trusted
// list; the buffers hold one element's text and its decoded form.
void WexoCertAddReplyCertificates(const char* response, char* certificate, std::int32_t certificateSize, char* decoded,
                                  std::int32_t decodedSize);
