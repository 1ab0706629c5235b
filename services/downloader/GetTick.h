#pragma once
// The downloader's clocks: the time base of every statistic, time-out and throttle. Monotonic;
// their zero point has no meaning.

#include <QtGlobal>

namespace Velmar {
namespace Downloader {

// Milliseconds: GetTick_us() / 1000.
qint64 GetTick();

// Microseconds from the performance counter, or from the system tick when the counter cannot be
// used (one Warning, the first time only).
qint64 GetTick_us();

// Test clock: moves both clocks ahead by `microseconds` on top of real time, so that rules of one
// or two seconds are tested without waiting. The offset only ever adds.
void AdvanceTickForTesting(qint64 microseconds);

// Test clock: while frozen, real time stands still and only AdvanceTickForTesting moves the
// clocks, so that a rule of 999 against 1000 ms is decided by the test alone.
void FreezeTickForTesting(bool frozen);

// Forgets that the fall-back was already reported, so that a test sees its Warning again.
void ResetTickFallbackForTesting();

} // namespace Downloader
} // namespace Velmar
