#pragma once
// The address side of the socket layer: host-name look-ups on threads of their own ("SocketLookup")
// behind a 16-entry cache whose answers live 30 seconds, the machine's local address and the route
// toward a destination. Text forms are in SocketAddrText.h.

#include "netlib/SocketAddrText.h"

#include <atomic>
#include <cstdint>

struct SocketLookupRef;
using SocketLookupDoneFunction = std::int32_t (*)(SocketLookupRef* lookup);
using SocketLookupFreeFunction = void (*)(SocketLookupRef* lookup);

// One look-up. Poll `Done` (or read `state`); read `address` once the state is 1; call `Free`
// exactly once. The look-up thread writes state and address before it sets `finished`.
struct SocketLookupRef {
    std::atomic<std::int32_t> state; // 0 pending, 1 done, -1 failed
    std::atomic<std::uint32_t> address; // host order: IPv4 or virtual; 0 when none was usable
    SocketLookupDoneFunction Done;
    SocketLookupFreeFunction Free;
    char name[256];
    std::atomic<std::int32_t> finished;
    SocketLookupRef* next;
    std::int32_t references; // under the global critical section
};

// Null when the time-out is negative (it plays no other part) or the layer is not started.
SocketLookupRef* SocketLookup(const char* name, std::int32_t timeoutMs);

// The local IPv4 address (host order) toward 192.168.1.1; 0 when none is found.
std::uint32_t SocketLocalAddress();
// 0; -1 when the lengths differ; -3 (result zeroed) when the destination is not IPv4.
std::int32_t SocketRouteAddress(void* result, std::int32_t resultLength, const void* destination,
                                std::int32_t destinationLength);
