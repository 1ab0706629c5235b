#pragma once
// Many HTTP requests over a small pool of HTTP clients: a caller allocates a handle, starts a
// request on it and polls it by handle; the manager picks the client (preferring a live
// connection to the same server), queues GETs to one server on one client and writes up to
// "maxp" of them at a time on its connection (pipelined), resends what a 408 or a lost pipeline
// left unanswered, grows a client's buffer when a header does not fit and keeps transfer
// statistics. One thread drives it.

#include <cstdint>

struct WexoHttpMgrRef;

// `poolSize` clients (1 to 64) of `bufferSize` bytes each; null on failure.
WexoHttpMgrRef* WexoHttpMgrCreate(std::int32_t bufferSize, std::int32_t poolSize);
void WexoHttpMgrDestroy(WexoHttpMgrRef* manager);

// A new handle id, or -1 when all 256 are in use.
std::int32_t WexoHttpMgrAlloc(WexoHttpMgrRef* manager);
// Releases the handle; a request of it still on the wire is aborted.
void WexoHttpMgrFree(WexoHttpMgrRef* manager, std::int32_t handle);

// A POST (PUT with `asPut`): the body bytes the client took (the caller passes on the rest with
// WexoHttpMgrSend), 0 when the request waits for its client (the manager keeps a copy of the body
// and sends all of it then), -1 for an unknown handle.
std::int32_t WexoHttpMgrPost(WexoHttpMgrRef* manager, std::int32_t handle, const char* url, const char* data,
                             std::int64_t length, std::int32_t asPut);
// A GET (HEAD with `headOnly`): the client's result when it was written at once, else 0 (with
// pipelining on it always waits for the update, which writes it in one batch with the GETs for the
// same server queued behind it); -1 for an unknown handle.
std::int32_t WexoHttpMgrGet(WexoHttpMgrRef* manager, std::int32_t handle, const char* url, std::int32_t headOnly);
std::int32_t WexoHttpMgrSend(WexoHttpMgrRef* manager, std::int32_t handle, const char* data, std::int32_t length);
// 0 before the request is active; -2 when it failed; else the client's WexoHttpRecv result.
std::int32_t WexoHttpMgrRecv(WexoHttpMgrRef* manager, std::int32_t handle, char* buffer, std::int32_t minimum,
                             std::int32_t maximum);
void WexoHttpMgrUpdate(WexoHttpMgrRef* manager);

// A handle of 0 or less addresses the manager.
std::int32_t WexoHttpMgrControl(WexoHttpMgrRef* manager, std::int32_t handle, std::int32_t selector, std::int32_t value,
                                std::int32_t value2, void* pointer);
std::int32_t WexoHttpMgrStatus(WexoHttpMgrRef* manager, std::int32_t handle, std::int32_t selector, void* buffer,
                               std::int32_t size);
