#include "support/stdc/Stopwatch.h"

#include "oslayer/PerformanceCounter.h"

#include <atomic>
#include <x86intrin.h>

namespace Yarro {
namespace StdC {

namespace {

// Library-wide timing data. Reached through a function-local static so that calibration at start-up
// works whatever order the static initialisers of the program run in. Written by calibration before
// other threads exist, or again while still unknown; atomics keep later readers well defined.
struct TimingData {
    std::atomic<std::int64_t> frequency {0};
    std::atomic<float> factors[5] {}; // units 2 to 6
    std::atomic<std::uint64_t> overhead {0};
};

TimingData& timing()
{
    static TimingData data;
    return data;
}

std::uint64_t readPerformanceCounter()
{
    std::int64_t count = 0;
    oslayer::QueryPerformanceCounter(&count);
    return static_cast<std::uint64_t>(count);
}

float factorFor(int units)
{
    if (units >= Stopwatch::kUnitsNanoseconds && units <= Stopwatch::kUnitsMinutes)
        return timing().factors[units - Stopwatch::kUnitsNanoseconds].load(std::memory_order_relaxed);
    return 1.0f;
}

// Runs at program start (before main and before other threads).
const bool calibratedAtStart = (CalibrateStopwatch(), true);

} // namespace

void CalibrateStopwatch()
{
    TimingData& data = timing();
    // 1. Frequency.
    std::int64_t frequency = 0;
    oslayer::QueryPerformanceFrequency(&frequency);
    // 2. Unit factors in single precision; a frequency of 0 leaves them as the division gives them.
    const float f = static_cast<float>(frequency);
    const float factors[5] = {1e9f / f, 1e6f / f, 1000.0f / f, 1.0f / f, (1.0f / 60.0f) / f};
    for (int i = 0; i < 5; ++i)
        data.factors[i].store(factors[i], std::memory_order_relaxed);
    // 3. Read overhead: the smallest of eight back-to-back differences.
    std::uint64_t overhead = ~std::uint64_t {0};
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t first = readPerformanceCounter();
        const std::uint64_t second = readPerformanceCounter();
        if (second - first < overhead)
            overhead = second - first;
    }
    data.overhead.store(overhead, std::memory_order_relaxed);
    data.frequency.store(frequency, std::memory_order_release);
}

Stopwatch::Stopwatch(int units, bool start)
{
    (void)calibratedAtStart;
    mfFactor = 1.0f;
    SetUnits(units);
    if (timing().frequency.load(std::memory_order_acquire) <= 1)
        CalibrateStopwatch();
    if (start)
        Start();
}

void Stopwatch::SetUnits(int units)
{
    mnUnits = units;
    mfFactor = factorFor(units);
}

void Stopwatch::Start()
{
    mnStartCount = ReadCounter();
}

std::uint64_t Stopwatch::ReadCounter() const
{
    return mnUnits == kUnitsCycles ? __rdtsc() : readPerformanceCounter();
}

std::uint64_t Stopwatch::GetElapsedTime() const
{
    // 1. Counts gathered before.
    std::uint64_t counts = mnTotalCount;
    // 2. The current run, less the cost of reading the counter.
    if (mnStartCount != 0) {
        const std::uint64_t d = ReadCounter() - mnStartCount;
        const std::uint64_t overhead = timing().overhead.load(std::memory_order_relaxed);
        counts += d > overhead ? d - overhead : 1;
    }
    // 3. Units set before calibration take their factor now.
    const float factor = mfFactor != 0.0f ? mfFactor : factorFor(mnUnits);
    // 4. Single precision, as the factors are.
    return static_cast<std::uint64_t>(static_cast<float>(counts) * factor + 0.49999f);
}

} // namespace StdC
} // namespace Yarro
