#pragma once
// The two senders the telemetry manager starts.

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
