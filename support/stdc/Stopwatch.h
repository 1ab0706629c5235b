#pragma once
// A high-resolution stopwatch over the performance counter, or over the processor's time-stamp
// counter for kUnitsCycles. An object is not locked: it belongs to one thread.

#include <cstdint>

namespace Yarro {
namespace StdC {

class Stopwatch {
public:
    enum Units {
        kUnitsTicks = 0,        // performance-counter counts
        kUnitsCycles = 1,       // time-stamp counter cycles
        kUnitsNanoseconds = 2,
        kUnitsMicroseconds = 3,
        kUnitsMilliseconds = 4,
        kUnitsSeconds = 5,
        kUnitsMinutes = 6,
    };

    explicit Stopwatch(int units = kUnitsTicks, bool start = false);

    void SetUnits(int units);
    int GetUnits() const { return mnUnits; }
    bool IsRunning() const { return mnStartCount != 0; }

    // The elapsed time in the units. Its float conversion keeps 24 significant bits.
    std::uint64_t GetElapsedTime() const;

private:
    void Start();
    std::uint64_t ReadCounter() const;

    std::uint64_t mnStartCount = 0;
    std::uint64_t mnTotalCount = 0;
    int mnUnits = kUnitsTicks;
    float mfFactor = 0.0f;
};

// Reads the counter frequency, the unit factors and the counter's read overhead. Runs once at
// program start and again from a Stopwatch constructor while the frequency is unknown.
void CalibrateStopwatch();

} // namespace StdC
} // namespace Yarro
