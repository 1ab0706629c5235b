#include "TelemetryAPI/dev/source/SystemInformation.h"

#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

namespace NonQTVelmarServices {

SystemInformation& SystemInformation::instance()
{
    static SystemInformation information;
    return information;
}

SystemInformation::SystemInformation()
{
    if (VelmarTelemetry::TelemetryLogWriter* log = VelmarTelemetry::TelemetryLogWriter::getInstance())
        log->logError("SystemInformation: the machine identity is not available; its texts stay empty.");
}

} // namespace NonQTVelmarServices
