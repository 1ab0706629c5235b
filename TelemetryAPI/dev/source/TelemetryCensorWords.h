#pragma once
// The words event texts are censored with: the user's account name. Events ask for a copy on
// every text they censor. The telemetry manager will own this list once it exists; until then it
// is kept here and whoever starts telemetry sets it. With no words, texts pass uncensored.

#include "support/allocator/YarroSTL.h"

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

using CensorWords = YarroSTL::vector<YarroSTL::string16>;

// A copy of the current words.
CensorWords getTelemetryCensorWords(Velmar::ILogger* logger);

// Replaces the words.
void setTelemetryCensorWords(const CensorWords& words);

} // namespace VelmarTelemetry
