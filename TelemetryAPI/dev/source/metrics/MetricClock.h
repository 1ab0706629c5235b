#pragma once
// Now, in the units the events carry, from the support library's clock.

#include "support/stdc/Time.h"

#include <cstdint>

namespace VelmarTelemetry {

inline std::uint64_t MetricNowMilliseconds()
{
    return Yarro::StdC::GetTimeNanoseconds() / 1000000u;
}

inline std::uint64_t MetricNowSeconds()
{
    return Yarro::StdC::GetTimeNanoseconds() / 1000000000u;
}

} // namespace VelmarTelemetry
