#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"

#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

namespace VelmarTelemetry {

void HardwareSurveyConcrete::StartSurvey()
{
    // Left not started, so waiters return at once instead of timing out on a survey that never runs.
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logError("HardwareSurveyConcrete::StartSurvey() the hardware survey is not available; nothing is surveyed.");
}

} // namespace VelmarTelemetry
