#include "TelemetryAPI/dev/source/TelemetryCensorWords.h"

#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"

namespace VelmarTelemetry {

CensorWords getTelemetryCensorWords(Velmar::ILogger*)
{
    // Building telemetry from inside an event would start it from any event a tool builds.
    const TelemetryAPIManager* manager = TelemetryAPIManager::existingInstance();
    return manager ? manager->getCensorWords() : CensorWords();
}

void setTelemetryCensorWords(const CensorWords& words)
{
    TelemetryAPIManager::instance(nullptr)->setCensorWords(words);
}

} // namespace VelmarTelemetry
