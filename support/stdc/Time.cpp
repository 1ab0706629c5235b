#include "support/stdc/Time.h"

#include "support/stdc/Stopwatch.h"

#include "oslayer/CRuntime.h"
#include "oslayer/SystemTime.h"

#include <x86intrin.h>

namespace Yarro {
namespace StdC {

namespace {

// The wall clock once, then the stopwatch started at once after it: the zone set-up that comes
// first can take milliseconds, and a stopwatch started before it would put every later reading
// ahead of the wall clock by that much.
struct ProcessClock {
    std::uint64_t baseNanoseconds = readBase();
    Stopwatch stopwatch {Stopwatch::kUnitsNanoseconds, true};

    static std::uint64_t readBase()
    {
        oslayer::TIME_ZONE_INFORMATION zone;
        oslayer::GetTimeZoneInformation(&zone); // sets up the run-time library's zone data once
        std::uint64_t fileTime = 0;
        oslayer::GetSystemTimeAsFileTime(&fileTime);
        return (fileTime - 116444736000000000ull) / 10 * 1000;
    }
};

} // namespace

std::uint64_t GetTimeNanoseconds()
{
    // Built once, safely for concurrent first callers; afterwards only read.
    static const ProcessClock clock;
    return clock.baseNanoseconds + clock.stopwatch.GetElapsedTime();
}

std::int64_t GetTimeZoneOffsetSeconds()
{
    oslayer::TIME_ZONE_INFORMATION zone;
    oslayer::GetTimeZoneInformation(&zone);
    return static_cast<std::int64_t>(zone.Bias) * -60;
}

bool GetTimeZoneName(char* buffer, std::size_t capacity, bool daylight)
{
    std::size_t length = 0;
    return oslayer::_get_tzname(&length, buffer, capacity, daylight ? 1 : 0) == 0;
}

void FillBytesFromCycleCounter(void* buffer, std::size_t length)
{
    const std::uint64_t count = __rdtsc();
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(count >> (8 * (i % 8)));
}

} // namespace StdC
} // namespace Yarro
