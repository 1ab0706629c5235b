#pragma once
// WaitOnAddress and WakeByAddressAll on a 32-bit value (a futex).

#include "oslayer/WinError.h"

#include <cstddef>

namespace oslayer {

constexpr DWORD INFINITE_WAIT = 0xFFFFFFFF;

// Waits while the 4-byte value at `address` equals `*compareAddress`, up to `milliseconds`
// (INFINITE_WAIT: no limit). True when woken or the value differed; false with ERROR_TIMEOUT.
// Only `size` 4 is supported (else false with ERROR_INVALID_PARAMETER).
bool WaitOnAddress(volatile void* address, const void* compareAddress, std::size_t size, DWORD milliseconds);
void WakeByAddressAll(volatile void* address);

} // namespace oslayer
