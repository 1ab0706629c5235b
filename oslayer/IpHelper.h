#pragma once
// IP Helper: the machine's network adapters.
//
// The adapters are the interfaces that have a hardware address, in interface index order;
// GetAdaptersInfo leaves out loopback. A test file "<root>/network-adapters" replaces the
// machine's list: one adapter a line, its MAC address ("0a:1b:..." or "0a-1b-..."), then
// optionally its kind ("ethernet" by default, "wifi", "loopback" or "tunnel") and "unaddressed"
// for an adapter without an address that DNS may use.

#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

using ULONG = std::uint32_t;
using BYTE = std::uint8_t;

constexpr unsigned MAX_ADAPTER_ADDRESS_LENGTH = 8;

// One adapter; the records of a list are chained through `Next` inside the caller's buffer. The
// record keeps the size the callers budget for (eight fit in 5184 bytes).
struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD Index;
    ULONG AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    char AdapterName[260];
    BYTE Reserved[640 - sizeof(void*) - sizeof(DWORD) - sizeof(ULONG) - MAX_ADAPTER_ADDRESS_LENGTH - 260];
};
static_assert(sizeof(IP_ADAPTER_INFO) == 640, "an adapter record counts 640 bytes");

// ERROR_SUCCESS with the list in `buffer`; ERROR_BUFFER_OVERFLOW (111) with the needed size in
// `size` when it does not fit; ERROR_NO_DATA when there is no adapter; ERROR_INVALID_PARAMETER
// for a null size.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* buffer, ULONG* size);

// Interface types of GetAdaptersAddresses.
constexpr DWORD IF_TYPE_OTHER = 1;
constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr DWORD IF_TYPE_IEEE80211 = 71;
constexpr DWORD IF_TYPE_TUNNEL = 131;
constexpr DWORD IP_ADAPTER_ADDRESS_DNS_ELIGIBLE = 0x01;

struct IP_ADAPTER_UNICAST_ADDRESS {
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    DWORD Flags;
};

// The subset of the record the callers read; `Unicast` is the storage FirstUnicastAddress points
// to (one entry standing for the adapter's addresses: DNS-eligible when it has an IPv4 or a
// global IPv6 address), null when the adapter has no address.
struct IP_ADAPTER_ADDRESSES {
    IP_ADAPTER_ADDRESSES* Next;
    DWORD IfIndex;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD PhysicalAddressLength;
    DWORD IfType;
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
    IP_ADAPTER_UNICAST_ADDRESS Unicast;
    char AdapterName[64];
};

// As GetAdaptersInfo, with loopback, for every family (`family` and `flags` are not used).
DWORD GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* buffer, ULONG* size);

} // namespace oslayer
