#pragma once
// The system's millisecond tick: 32 bits that wrap after about 49.7 days, as every caller of the
// tick must expect.

#include "oslayer/WinError.h"

namespace oslayer {

// GetTickCount: milliseconds of CLOCK_MONOTONIC, cut to 32 bits.
DWORD GetTickCount();

// timeGetTime: the multimedia timer, the same count as GetTickCount (and moved with it).
DWORD timeGetTime();

// Moves the tick so that it reads `value` now and runs on from there, so that tests can start
// just before the wrap instead of waiting 49.7 days.
void SetTickCountForTesting(DWORD value);
// The tick follows the monotonic clock again, as it does before any SetTickCountForTesting.
void ResetTickCountForTesting();

} // namespace oslayer
