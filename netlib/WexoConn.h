#pragma once
// The connection layer: the networking library's start and stop as a whole, and its status
// queries about the layer and the machine.
//
// Not part of this build yet: the layer never starts, so every query that needs a started layer
// fails as it does before start-up.

#include <cstdint>

// 0 started (also when already started), -2 no memory for the state, -3 the socket layer did not
// start, -4 the CA-certificate client did not start, -5 the TLS global state did not start, -6
// UPnP did not start. `parameters` ("-affinity=", "-servicename=", "-noupnp") may be null.
std::int32_t WexoConnStartup(const char* parameters);

// Answers the four-character `selector` (most significant byte first); -1 for a selector that
// needs a started layer while it is not started. "macx" with a buffer: the buffer's bytes are
// zeroed, then filled with the MAC address of the first Ethernet or Wi-Fi adapter (0, or a
// negative discovery code).
std::int32_t WexoConnStatus(std::int32_t selector, std::int32_t value, void* buffer, std::int32_t bufferLength);

// "$" and the 12 lower-case hexadecimal digits of the MAC address; empty when it cannot be read.
const char* WexoConnMachineId();
