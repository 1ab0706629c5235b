#pragma once
// The connection layer: the networking library's start and stop as a whole (the socket layer, the
// CA-certificate client, the secure side's global state and UPnP), its status queries about the
// layer and the machine, its idle list, its clock and its sleep.

#include <cstdint>

// 0 started (also when already started: the start is counted); -2 no memory for the state; -3
// the socket layer did not start; -4 the CA-certificate client did not start; -5 the secure side
// did not start; -6 UPnP did not start. A failed start undoes what it had started. `parameters`
// ("-affinity=<hex>", "-servicename=<name>", "-noupnp") may be null.
std::int32_t WexoConnStartup(const char* parameters);
// 0 stopped; -1 still held by other starts; -2 not started.
std::int32_t WexoConnShutdown(std::int32_t unused);

// Answers the four-character `selector` (most significant byte first). "open" and "vers" are
// answered always, every other selector only while started (-1 before). "macx" with a buffer:
// the buffer's bytes are zeroed, then filled with the MAC address of the first Ethernet or Wi-Fi
// adapter (a non-zero value asks for one with an address DNS may use); 0, or -1 (list size), -2
// (memory), -3 (no such adapter), -4 (list not read).
std::int32_t WexoConnStatus(std::int32_t selector, std::int32_t value, void* buffer, std::int32_t bufferLength);

// "$" and the 12 lower-case hexadecimal digits of the MAC address; empty while it cannot be read
// (a later call tries again).
const char* WexoConnMachineId();

using WexoConnIdleFunction = void (*)(void* userData);
// 0 added; -1 the pair is listed (before the first free entry); -2 the list is full.
std::int32_t WexoConnIdleAdd(WexoConnIdleFunction function, void* userData);
// 0 removed; -1 not listed.
std::int32_t WexoConnIdleDel(WexoConnIdleFunction function, void* userData);

// The library's millisecond tick.
std::uint32_t WexoConnElapsed();
// Blocks the calling thread; 0 gives up the rest of the time slice.
void WexoConnSleep(std::uint32_t milliseconds);
