#pragma once
// The words event texts are censored with: the user's account name, held by the telemetry
// manager. Events ask for a copy on every text they censor. With no words, texts pass uncensored.

#include "support/allocator/YarroSTL.h"

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

using CensorWords = YarroSTL::vector<YarroSTL::string16>;

// A copy of the telemetry manager's words. An event built before telemetry started (outside the
// metric methods, which start it) finds no words.
CensorWords getTelemetryCensorWords(Velmar::ILogger* logger);

// Replaces the manager's words, starting telemetry when it has not started.
void setTelemetryCensorWords(const CensorWords& words);

} // namespace VelmarTelemetry
