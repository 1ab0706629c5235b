#include "TelemetryAPI/dev/source/TelemetrySenderFactory.h"

#include "TelemetryAPI/dev/source/KairoTelemetryServerIO.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

namespace VelmarTelemetry {

namespace {

std::shared_ptr<ITelemetrySender> unavailable(const char* message)
{
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logError(message);
    return nullptr;
}

} // namespace

std::shared_ptr<ITelemetrySender> createSorvelTelemetrySender(Velmar::ILogger*)
{
    return unavailable("SorvelTelemetrySender is not available in this build; sampled events are not sent.");
}

std::shared_ptr<ITelemetrySender> createKairoTelemetryServerIO(Velmar::ILogger*)
{
    return std::make_shared<KairoTelemetryServerIO>();
}

} // namespace VelmarTelemetry
