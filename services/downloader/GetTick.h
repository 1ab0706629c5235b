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

// Test clock: while frozen, real time does not move either clock (only AdvanceTickForTesting
// does), so a rule can be checked at its exact boundary. Thawing jumps to real time again, which
// never goes back.
void FreezeTickForTesting(bool frozen);

// Forgets that the fall-back was already reported, so that a test sees its Warning again.
void ResetTickFallbackForTesting();

} // namespace Downloader
} // namespace Velmar
