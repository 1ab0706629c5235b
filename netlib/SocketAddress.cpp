#include "netlib/SocketAddress.h"

#include "netlib/SocketLayer.h"
#include "netlib/WexoConn.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibThread.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The library's global critical section for the scope.
struct GlobalLock : WexoCritGuard {
    GlobalLock()
        : WexoCritGuard(nullptr)
    {
    }
};

constexpr std::int32_t kCacheLifetimeMs = 30000;

std::uint16_t familyOf(const void* address)
{
    std::uint16_t family = 0;
    std::memcpy(&family, address, sizeof family);
    return family;
}

std::uint32_t ipv4Of(const unsigned char* address)
{
    return (static_cast<std::uint32_t>(address[4]) << 24) | (static_cast<std::uint32_t>(address[5]) << 16)
        | (static_cast<std::uint32_t>(address[6]) << 8) | address[7];
}

void setIpv4(unsigned char* address, std::uint32_t value)
{
    address[4] = static_cast<unsigned char>(value >> 24);
    address[5] = static_cast<unsigned char>(value >> 16);
    address[6] = static_cast<unsigned char>(value >> 8);
    address[7] = static_cast<unsigned char>(value);
}

bool isVirtualAddress(std::uint32_t address)
{
    return address != 0 && (address >> 24) == 0;
}

// The 16 address bytes of an IPv6 socket address.
const unsigned char* ipv6Bytes(const void* address)
{
    return static_cast<const unsigned char*>(address) + 8;
}

bool isMappedOrZero(const unsigned char* bytes)
{
    static const unsigned char kMapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
    static const unsigned char kZero[16] = {};
    return std::memcmp(bytes, kMapped, 12) == 0 || std::memcmp(bytes, kZero, 16) == 0;
}

Ipv6MapEntry* findByVirtual(Ipv6AddressMap& map, std::uint32_t address)
{
    for (std::int32_t i = 0; i < map.capacity; ++i) {
        if (map.entries[i].uses > 0 && map.entries[i].virtualAddress == address)
            return &map.entries[i];
    }
    return nullptr;
}

Ipv6MapEntry* findByIpv6(Ipv6AddressMap& map, const void* address)
{
    for (std::int32_t i = 0; i < map.capacity; ++i) {
        if (map.entries[i].uses > 0 && std::memcmp(map.entries[i].address + 8, ipv6Bytes(address), 16) == 0)
            return &map.entries[i];
    }
    return nullptr;
}

// A new entry (one use) for the address, growing the array by 8; null when it cannot grow.
Ipv6MapEntry* addEntry(SocketLayerState* layer, const void* address)
{
    Ipv6AddressMap& map = layer->map;
    Ipv6MapEntry* entry = nullptr;
    for (std::int32_t i = 0; i < map.capacity && !entry; ++i) {
        if (map.entries[i].uses == 0)
            entry = &map.entries[i];
    }
    if (!entry) {
        const std::int32_t capacity = map.capacity + 8;
        auto* grown = static_cast<Ipv6MapEntry*>(
            SocketAlloc(layer, static_cast<std::int32_t>(sizeof(Ipv6MapEntry)) * capacity));
        if (!grown)
            return nullptr;
        std::memset(grown, 0, sizeof(Ipv6MapEntry) * static_cast<size_t>(capacity));
        if (map.entries)
            std::memcpy(grown, map.entries, sizeof(Ipv6MapEntry) * static_cast<size_t>(map.capacity));
        SocketFree(layer, map.entries);
        entry = &grown[map.capacity];
        map.entries = grown;
        map.capacity = capacity;
    }
    // Never 0 as a whole, so the entry's address is always a virtual one.
    do {
        map.nextVirtual = (map.nextVirtual + 1) & 0xFFFFFF;
    } while (map.nextVirtual == 0 || findByVirtual(map, map.nextVirtual));
    entry->uses = 1;
    entry->virtualAddress = map.nextVirtual;
    std::memcpy(entry->address, address, 28);
    return entry;
}

// Look-ups.

std::int32_t lookupDone(SocketLookupRef* lookup)
{
    return lookup->state.load();
}

void lookupRelease(SocketLookupRef* lookup)
{
    GlobalLock lock;
    --lookup->references;
}

std::uint32_t cacheFind(HostnameCache* cache, const char* name)
{
    WexoCritEnter(&cache->lock);
    const std::int32_t now = static_cast<std::int32_t>(WexoLibTick());
    std::uint32_t address = 0;
    for (HostnameCacheEntry& entry : cache->entries) {
        if (entry.address == 0)
            continue;
        if (now - entry.tick > kCacheLifetimeMs) {
            entry = HostnameCacheEntry {};
            continue;
        }
        if (address == 0 && std::strcmp(entry.name, name) == 0)
            address = entry.address;
    }
    WexoCritLeave(&cache->lock);
    return address;
}

void cacheAdd(HostnameCache* cache, const char* name, std::uint32_t address)
{
    if (address == 0)
        return;
    WexoCritEnter(&cache->lock);
    bool known = false;
    HostnameCacheEntry* free = nullptr;
    for (HostnameCacheEntry& entry : cache->entries) {
        if (entry.address != 0 && std::strcmp(entry.name, name) == 0)
            known = true;
        if (entry.address == 0 && !free)
            free = &entry;
    }
    if (!known && free) {
        std::strncpy(free->name, name, sizeof free->name - 1);
        free->name[sizeof free->name - 1] = '\0';
        free->address = address;
        free->tick = static_cast<std::int32_t>(WexoLibTick());
    }
    WexoCritLeave(&cache->lock);
}

void lookupThread(void* argument)
{
    auto* lookup = static_cast<SocketLookupRef*>(argument);
    SocketLayerState* layer = SocketLayer();
    std::vector<oslayer::WsaAddress> addresses;
    if (oslayer::GetAddrInfo(lookup->name, addresses) != 0) {
        lookup->state.store(-1);
    } else {
        std::uint32_t address = 0;
        for (const oslayer::WsaAddress& entry : addresses) {
            if (familyOf(entry.bytes) == kWexoFamilyIpv4) {
                address = ipv4Of(entry.bytes);
                break;
            }
        }
        for (const oslayer::WsaAddress& entry : addresses) {
            if (address != 0)
                break;
            address = SocketAddressForm(layer, entry.bytes, entry.length, true);
        }
        lookup->address.store(address);
        lookup->state.store(1);
        cacheAdd(layer->cache, lookup->name, address);
    }
    lookupRelease(lookup);
    lookup->finished.store(1);
}

} // namespace

void SocketAddressMapInit(SocketLayerState* layer)
{
    GlobalLock lock;
    layer->map.capacity = 0;
    layer->map.entries = nullptr;
    layer->map.nextVirtual = WexoLibTick() & 0xFFFFFF;
}

void SocketAddressMapFree(SocketLayerState* layer)
{
    GlobalLock lock;
    SocketFree(layer, layer->map.entries);
    layer->map.entries = nullptr;
    layer->map.capacity = 0;
}

std::uint32_t SocketAddressForm(SocketLayerState* layer, const void* address, std::int32_t length, bool addUse)
{
    if (!address)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(address);
    const std::uint16_t family = familyOf(address);
    if (family == kWexoFamilyIpv4 && length >= 8)
        return ipv4Of(bytes);
    if (family != kWexoFamilyIpv6 || length < 28)
        return 0;
    const unsigned char* ip = ipv6Bytes(address);
    if (isMappedOrZero(ip))
        return (static_cast<std::uint32_t>(ip[12]) << 24) | (static_cast<std::uint32_t>(ip[13]) << 16)
            | (static_cast<std::uint32_t>(ip[14]) << 8) | ip[15];
    GlobalLock lock;
    if (Ipv6MapEntry* entry = findByIpv6(layer->map, address)) {
        if (addUse)
            ++entry->uses;
        return entry->virtualAddress;
    }
    if (!addUse)
        return 0;
    Ipv6MapEntry* entry = addEntry(layer, address);
    return entry ? entry->virtualAddress : 0;
}

std::int32_t SocketTranslateOut(SocketLayerState* layer, std::int32_t family, const void* address,
                                std::int32_t length, unsigned char* out)
{
    const auto* bytes = static_cast<const unsigned char*>(address);
    const std::uint16_t given = familyOf(address);
    if (family != kWexoFamilyIpv6 || given == kWexoFamilyIpv6) {
        const std::int32_t n = given == kWexoFamilyIpv6 ? 28 : 16;
        std::memcpy(out, address, static_cast<size_t>(n < length ? n : length));
        return n < length ? n : length;
    }
    const std::uint32_t ipv4 = ipv4Of(bytes);
    if (isVirtualAddress(ipv4)) {
        GlobalLock lock;
        if (Ipv6MapEntry* entry = findByVirtual(layer->map, ipv4)) {
            std::memcpy(out, entry->address, 28);
            out[2] = bytes[2];
            out[3] = bytes[3];
            return 28;
        }
        std::memcpy(out, address, 16);
        return 16;
    }
    std::memset(out, 0, 28);
    const std::uint16_t ipv6 = kWexoFamilyIpv6;
    std::memcpy(out, &ipv6, 2);
    out[2] = bytes[2];
    out[3] = bytes[3];
    out[18] = 0xFF;
    out[19] = 0xFF;
    std::memcpy(out + 20, bytes + 4, 4);
    return 28;
}

void SocketTranslateIn(SocketLayerState* layer, unsigned char* address, std::int32_t* length)
{
    if (familyOf(address) != kWexoFamilyIpv6 || *length < 28)
        return;
    const unsigned char* ip = ipv6Bytes(address);
    std::uint32_t ipv4 = 0;
    bool known = false;
    if (isMappedOrZero(ip)) {
        ipv4 = (static_cast<std::uint32_t>(ip[12]) << 24) | (static_cast<std::uint32_t>(ip[13]) << 16)
            | (static_cast<std::uint32_t>(ip[14]) << 8) | ip[15];
        known = true;
    } else {
        GlobalLock lock;
        if (Ipv6MapEntry* entry = findByIpv6(layer->map, address)) {
            ipv4 = entry->virtualAddress;
            known = true;
        }
    }
    if (known) {
        unsigned char port[2] = { address[2], address[3] };
        std::memset(address, 0, 16);
        const std::uint16_t family = kWexoFamilyIpv4;
        std::memcpy(address, &family, 2);
        address[2] = port[0];
        address[3] = port[1];
        setIpv4(address, ipv4);
    }
    *length = 16;
}

std::int32_t SocketMapRelease(SocketLayerState* layer, const void* address, std::int32_t length)
{
    if (!address || length < 28 || familyOf(address) != kWexoFamilyIpv6)
        return -1;
    GlobalLock lock;
    Ipv6MapEntry* entry = findByIpv6(layer->map, address);
    if (!entry)
        return -2;
    if (--entry->uses <= 0)
        *entry = Ipv6MapEntry {};
    return 0;
}

std::int32_t SocketMapReplace(SocketLayerState* layer, const void* oldAddress, const void* newAddress,
                              std::int32_t length)
{
    if (!newAddress)
        return -1;
    if (familyOf(newAddress) == kWexoFamilyIpv4)
        return static_cast<std::int32_t>(ipv4Of(static_cast<const unsigned char*>(newAddress)));
    if (familyOf(newAddress) != kWexoFamilyIpv6 || length < 28)
        return -1;
    {
        GlobalLock lock;
        Ipv6MapEntry* entry = oldAddress && familyOf(oldAddress) == kWexoFamilyIpv6 ? findByIpv6(layer->map, oldAddress)
                                                                                    : nullptr;
        if (entry) {
            std::memcpy(entry->address, newAddress, 28);
            return static_cast<std::int32_t>(entry->virtualAddress);
        }
    }
    const std::uint32_t form = SocketAddressForm(layer, newAddress, length, true);
    return form ? static_cast<std::int32_t>(form) : -1;
}

std::int32_t SocketMapFind(SocketLayerState* layer, std::uint32_t address, void* out)
{
    if (!isVirtualAddress(address))
        return 0;
    GlobalLock lock;
    Ipv6MapEntry* entry = findByVirtual(layer->map, address);
    if (!entry)
        return 0;
    if (out)
        std::memcpy(out, entry->address, 28);
    return 1;
}

std::int32_t SocketHostnameCacheCreate(SocketLayerState* layer)
{
    void* block = SocketAlloc(layer, static_cast<std::int32_t>(sizeof(HostnameCache)));
    if (!block)
        return -1;
    std::memset(block, 0, sizeof(HostnameCache));
    auto* cache = static_cast<HostnameCache*>(block);
    cache->count = 16;
    WexoCritInit(&cache->lock, "HostnameCache");
    layer->cache = cache;
    return 0;
}

void SocketHostnameCacheFree(SocketLayerState* layer)
{
    if (!layer->cache)
        return;
    WexoCritKill(&layer->cache->lock);
    SocketFree(layer, layer->cache);
    layer->cache = nullptr;
}

void SocketLookupsReap(SocketLayerState* layer)
{
    SocketLookupRef** link = &layer->lookups;
    while (*link) {
        SocketLookupRef* lookup = *link;
        if (lookup->references <= 0 && lookup->finished.load()) {
            *link = lookup->next;
            lookup->~SocketLookupRef();
            SocketFree(layer, lookup);
        } else {
            link = &lookup->next;
        }
    }
}

bool SocketLookupsAllFinished(SocketLayerState* layer)
{
    for (SocketLookupRef* lookup = layer->lookups; lookup; lookup = lookup->next) {
        if (!lookup->finished.load())
            return false;
    }
    return true;
}

SocketLookupRef* SocketLookup(const char* name, std::int32_t timeoutMs)
{
    SocketLayerState* layer = SocketLayer();
    if (timeoutMs < 0 || !layer || !name)
        return nullptr;
    void* block = SocketAlloc(layer, static_cast<std::int32_t>(sizeof(SocketLookupRef)));
    if (!block)
        return nullptr;
    std::memset(block, 0, sizeof(SocketLookupRef));
    auto* lookup = new (block) SocketLookupRef();
    lookup->Done = lookupDone;
    lookup->Free = lookupRelease;
    std::strncpy(lookup->name, name, sizeof lookup->name - 1);
    {
        GlobalLock lock;
        for (SocketLookupRef* pending = layer->lookups; pending; pending = pending->next) {
            if (pending->state.load() == 0 && std::strcmp(pending->name, lookup->name) == 0) {
                ++pending->references;
                lookup->~SocketLookupRef();
                SocketFree(layer, lookup);
                return pending;
            }
        }
        lookup->references = 1;
        lookup->next = layer->lookups;
        layer->lookups = lookup;
        std::uint32_t address = SocketTextToIpv4(lookup->name);
        if (address == 0)
            address = cacheFind(layer->cache, lookup->name);
        if (address != 0) {
            lookup->address.store(address);
            lookup->state.store(1);
            lookup->finished.store(1);
            return lookup;
        }
        ++lookup->references; // the thread's
    }
    const WexoLibThreadParams params { 0, WexoConnStatus(WexoLibTag('a', 'f', 'f', 'n'), 0, nullptr, 0),
                                       "SocketLookup", layer->verbosity - 1 };
    if (WexoLibCreateThread(lookupThread, lookup, &params) != 0) {
        GlobalLock lock;
        --lookup->references;
        lookup->state.store(-1);
        lookup->finished.store(1);
    }
    return lookup;
}

std::int32_t SocketRouteAddress(void* result, std::int32_t resultLength, const void* destination,
                                std::int32_t destinationLength)
{
    if (resultLength != destinationLength)
        return -1;
    auto* out = static_cast<unsigned char*>(result);
    if (familyOf(destination) != kWexoFamilyIpv4) {
        std::memset(out, 0, static_cast<size_t>(resultLength));
        return -3;
    }
    std::memcpy(out, destination, static_cast<size_t>(resultLength));
    SocketLayerState* layer = SocketLayer();
    const std::uint32_t configured = layer ? layer->localAddress.load() : 0;
    if (configured != 0) {
        setIpv4(out, configured);
        return 0;
    }
    setIpv4(out, 0);
    // The query is a connected datagram socket's own address on this system.
    unsigned char local[28] = {};
    int localLength = sizeof local;
    if (oslayer::RoutingInterfaceQuery(destination, 16, local, &localLength) == 0 && familyOf(local) == kWexoFamilyIpv4) {
        std::uint32_t address = ipv4Of(local);
        if (address == 0x7F000001)
            address = ipv4Of(static_cast<const unsigned char*>(destination));
        setIpv4(out, address);
    }
    if (ipv4Of(out) == 0) {
        char host[256] = {};
        std::vector<oslayer::WsaAddress> addresses;
        if (oslayer::GetHostName(host, sizeof host) == 0 && oslayer::GetAddrInfo(host, addresses) == 0) {
            for (const oslayer::WsaAddress& entry : addresses) {
                if (familyOf(entry.bytes) == kWexoFamilyIpv4) {
                    setIpv4(out, ipv4Of(entry.bytes));
                    break;
                }
            }
        }
    }
    return 0;
}

std::uint32_t SocketLocalAddress()
{
    unsigned char destination[16] = {};
    const std::uint16_t family = kWexoFamilyIpv4;
    std::memcpy(destination, &family, 2);
    destination[3] = 79;
    setIpv4(destination, 0xC0A80101);
    unsigned char result[16] = {};
    SocketRouteAddress(result, 16, destination, 16);
    return ipv4Of(result);
}
