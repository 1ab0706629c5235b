#include "TelemetryAPI/dev/source/TelemetrySenderFactory.h"

#include "TelemetryAPI/dev/source/KairoTelemetryServerIO.h"
#include "TelemetryAPI/dev/source/SorvelTelemetrySender.h"

namespace VelmarTelemetry {

std::shared_ptr<ITelemetrySender> createSorvelTelemetrySender(Velmar::ILogger*)
{
    return std::make_shared<SorvelTelemetrySender>();
}

std::shared_ptr<ITelemetrySender> createKairoTelemetryServerIO(Velmar::ILogger*)
{
    return std::make_shared<KairoTelemetryServerIO>();
}

} // namespace VelmarTelemetry
