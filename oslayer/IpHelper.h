#pragma once
// IP Helper: the machine's network adapters.
//
// The adapters are the interfaces other than loopback that have a hardware address, in interface
// index order. A test file "<root>/network-adapters" (one MAC address a line, "0a:1b:..." or
// "0a-1b-...") replaces the machine's list.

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

} // namespace oslayer
