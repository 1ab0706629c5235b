#pragma once
// Starting and stopping telemetry.

namespace Velmar {
class ILogger;
}

namespace VelmarTelemetry {

// Called once at start-up, after the program's logger exists and before other threads record.
// `coreIniPath` may be null or empty.
void init(Velmar::ILogger* logger, const char* appName, const char* logFilePrefix, const char* coreIniPath);

// Stops capture and shuts the senders down, waiting for them up to the shutdown timeout. Every
// call after the first returns at once. The telemetry objects live on until the process ends.
void release();

// Makes the primary sender authenticate again.
void forceAuthenticationOfTelemetryServerIO();

// The logger init stored; null before init.
Velmar::ILogger* getInitLogger();

} // namespace VelmarTelemetry
