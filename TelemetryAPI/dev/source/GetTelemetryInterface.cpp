#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"

#include "TelemetryAPI/dev/source/KairoTelemetryAPIConcrete.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

KairoTelemetryAPI* GetTelemetryInterface()
{
    return TelemetryAPIManager::instance(VelmarTelemetry::getInitLogger())->getApi();
}
