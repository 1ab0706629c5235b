#include "TelemetryAPI/dev/source/TelemetrySession.h"

#include "TelemetryAPI/dev/source/metrics/MetricClock.h"

#include "support/stdc/Time.h"

namespace VelmarTelemetry {

TelemetrySession::TelemetrySession(const YarroSTL::string8& contentId)
    : startTime(static_cast<std::uint32_t>(MetricNowSeconds())), contentId(contentId)
{
    std::uint8_t bytes[8];
    Yarro::StdC::FillBytesFromCycleCounter(bytes, sizeof bytes);
    for (int i = 7; i >= 0; --i)
        sessionId = sessionId << 8 | bytes[i];
}

} // namespace VelmarTelemetry
