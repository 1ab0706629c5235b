#pragma once
// The socket layer's state, shared by the socket operations and the address side (look-ups, the
// address map, the host-name cache). Internal to the networking library.

#include "netlib/Socket.h"
#include "netlib/SocketAddress.h"
#include "netlib/WexoCrit.h"

#include "oslayer/WinSock.h"

#include <atomic>
#include <cstdint>

constexpr std::int32_t kSocketTag = ('w' << 24) | ('x' << 16) | ('s' << 8) | 'k';

struct PacketSlot {
    std::int32_t length;
    unsigned char source[16];
    std::int32_t arrival;
    unsigned char data[kSocketMaxPacket];
};

struct PacketQueue {
    std::int32_t groupId;
    void* groupUser;
    std::int16_t count;
    std::int16_t capacity;
    std::int16_t head;
    std::int16_t tail;
    std::int32_t latency;
    std::int32_t deviation;
    std::int32_t loss;
    std::int32_t dropped;
    std::int32_t highWater;
    std::int32_t jitter;
    PacketSlot slots[1]; // `capacity` of them
};

struct RateWindow {
    std::int32_t limit;
    std::int32_t rate;
    std::int32_t conservative;
    std::int32_t lastUpdate;
    std::int32_t bucketStart;
    std::int32_t starts[16];
    std::int32_t bytes[16];
    std::uint8_t updates[16];
    std::uint8_t current;
};

struct SocketRef {
    SocketRef* next;
    SocketRef* closedNext;
    oslayer::SOCKET handle;
    std::int32_t family;
    std::int32_t type;
    std::int32_t protocol;
    std::int8_t openState;
    std::uint8_t isVirtual;
    std::int32_t lastResult;
    std::uint16_t virtualPort;
    std::uint8_t asyncReceive;
    std::uint8_t verbosity;
    std::uint8_t sendHandlersOn;
    std::uint8_t streamEnded; // the receive thread saw the peer's close of an asynchronous stream
    std::uint8_t bound;       // bound or connected: a posted receive can be outstanding (Windows fails one before)
    std::uint8_t isClosed;    // SocketClose ran: every further operation is refused
    std::uint8_t workPending; // SocketSetWorkPending: read and written atomically
    RateWindow sendRate;
    RateWindow receiveRate;
    WexoCritT receiveLock; // "recvthread"
    std::uint8_t receivePending;
    unsigned char lastSource[16];
    std::int32_t deferredQueueSize;
    PacketQueue* queue;
};

struct Ipv6MapEntry {
    std::int32_t uses;
    std::uint32_t virtualAddress;
    unsigned char address[28];
};

struct Ipv6AddressMap {
    std::int32_t capacity;
    std::uint32_t nextVirtual;
    Ipv6MapEntry* entries;
};

struct HostnameCacheEntry {
    char name[256];
    std::uint32_t address;
    std::int32_t tick;
};

struct HostnameCache {
    std::int32_t count;
    WexoCritT lock; // "HostnameCache"
    HostnameCacheEntry entries[16];
};

struct SendHandlerSlot {
    SocketSendHandler function;
    void* user;
};

struct SocketLayerState {
    SocketRef* open;
    SocketRef* closed;
    SocketLookupRef* lookups;
    std::uint16_t virtualPorts[32];
    std::int32_t maxPacket;
    std::int32_t family;
    std::int32_t groupId;
    void* groupUser;
    std::uint16_t winsockVersion;
    std::int32_t verbosity;
    std::atomic<std::uint32_t> localAddress;
    std::atomic<std::int32_t> receiveThreadState;
    oslayer::SocketEvent* receiveEvent;
    WexoCritT receiveEventLock; // "recv-event-crit"
    Ipv6AddressMap map;         // under the global critical section
    HostnameCache* cache;
    SendHandlerSlot sendHandlers[8];
};

// The layer, or null before SocketCreate and after SocketDestroy.
SocketLayerState* SocketLayer();

void* SocketAlloc(SocketLayerState* layer, std::int32_t size);
void SocketFree(SocketLayerState* layer, void* block);

// Address side, SocketAddress.cpp. The map functions take the global critical section.
void SocketAddressMapInit(SocketLayerState* layer);
void SocketAddressMapFree(SocketLayerState* layer);
// The 32-bit (host-order) form of an IPv4 or IPv6 socket address, adding a map use for a plain
// IPv6 one; 0 when not usable.
std::uint32_t SocketAddressForm(SocketLayerState* layer, const void* address, std::int32_t length, bool addUse);
// Caller's IPv4 form to what a socket of `family` takes; returns the length written to `out`
// (28 bytes of room).
std::int32_t SocketTranslateOut(SocketLayerState* layer, std::int32_t family, const void* address,
                                std::int32_t length, unsigned char* out);
// An IPv6 source (28 bytes) to IPv4 form in place; the length becomes 16.
void SocketTranslateIn(SocketLayerState* layer, unsigned char* address, std::int32_t* length);
std::int32_t SocketMapRelease(SocketLayerState* layer, const void* address, std::int32_t length);
std::int32_t SocketMapReplace(SocketLayerState* layer, const void* oldAddress, const void* newAddress,
                              std::int32_t length);
// 1 with the IPv6 address in `out` (when not null) for a virtual address in the map, else 0.
std::int32_t SocketMapFind(SocketLayerState* layer, std::uint32_t address, void* out);

std::int32_t SocketHostnameCacheCreate(SocketLayerState* layer);
void SocketHostnameCacheFree(SocketLayerState* layer);
// Frees the look-ups with no reference left; under the global critical section.
void SocketLookupsReap(SocketLayerState* layer);
bool SocketLookupsAllFinished(SocketLayerState* layer);

// The arrival stamp, most significant byte first, at bytes 8-11 of an IPv4-form address.
void SocketStampArrival(unsigned char* address, std::uint32_t tick);
