#pragma once
// The two senders the telemetry manager starts. The sampled JSON sender is not part of this build
// yet: its factory writes an error entry to the telemetry log and yields none.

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
