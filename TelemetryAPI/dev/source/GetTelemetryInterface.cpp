#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"

#include "TelemetryAPI/dev/source/KairoTelemetryAPIConcrete.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

#include <atomic>

namespace {

// Read on every metric, from any thread (the crash path included): a plain atomic, no lock.
std::atomic<KairoTelemetryAPI*> sReplacementForTest {nullptr};

} // namespace

KairoTelemetryAPI* GetTelemetryInterface()
{
    if (KairoTelemetryAPI* replacement = sReplacementForTest.load(std::memory_order_acquire))
        return replacement;
    return TelemetryAPIManager::instance(VelmarTelemetry::getInitLogger())->getApi();
}

void SetTelemetryInterfaceForTest(KairoTelemetryAPI* api)
{
    sReplacementForTest.store(api, std::memory_order_release);
}
