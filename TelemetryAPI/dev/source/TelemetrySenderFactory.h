#pragma once
// The two senders the telemetry manager starts. Neither is part of this build yet: both
// factories write an error entry to the telemetry log and yield none, so nothing leaves the
// machine and queued events stay in memory.

#include "TelemetryAPI/dev/source/ITelemetrySender.h"

#include <memory>

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

// The sampled JSON sender ("SorvelTelemetrySender").
std::shared_ptr<ITelemetrySender> createSorvelTelemetrySender(Velmar::ILogger* logger);
// The primary sender ("KairoTelemetryServerIO").
std::shared_ptr<ITelemetrySender> createKairoTelemetryServerIO(Velmar::ILogger* logger);

} // namespace VelmarTelemetry
