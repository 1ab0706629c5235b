#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetrySenderManager.h"

#include <atomic>

namespace VelmarTelemetry {

namespace {
std::atomic<Velmar::ILogger*> s_logger {nullptr};
}

Velmar::ILogger* getInitLogger() { return s_logger.load(); }

void init(Velmar::ILogger* logger, const char* appName, const char* logFilePrefix, const char* coreIniPath)
{
    // 1.
    TelemetryConfig::setAppName(appName ? appName : "");
    TelemetryConfig::setLogFilePrefix(logFilePrefix);
    // 2.
    if (coreIniPath && *coreIniPath)
        TelemetryConfig::setCoreIniPath(coreIniPath);
    // 3.
    s_logger.store(logger);
    // 4.
    TelemetryAPIManager::instance(logger);
}

void release() { TelemetryAPIManager::instance(getInitLogger())->internalShutdown(); }

void forceAuthenticationOfTelemetryServerIO()
{
    if (TelemetrySenderManager* primary = TelemetryAPIManager::instance(getInitLogger())->getPrimarySenderManager())
        primary->forceAuthentication();
}

} // namespace VelmarTelemetry
