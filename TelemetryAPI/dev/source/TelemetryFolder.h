#pragma once
// The telemetry folder that holds the machine-identity and survey cache files: the user's roaming
// application-data folder followed by the configuration's telemetry folder ("Velmar\Telemetry\").

#include "support/allocator/YarroSTL.h"

namespace VelmarTelemetry {

// Creates the folder with its missing parents and returns it, ending with a separator. With
// `sharedFallback`, a user without an application-data folder gets the machine-wide one instead.
// Empty when no folder can be had.
YarroSTL::string16 MakeTelemetryFolder(bool sharedFallback);

} // namespace VelmarTelemetry
