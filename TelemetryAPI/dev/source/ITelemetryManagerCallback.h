#pragma once
// How a sender tells its sender manager that it has flushed the reader it held.

namespace VelmarTelemetry {

class ITelemetryManagerCallback {
public:
    virtual ~ITelemetryManagerCallback() = default;
    // Called on the sender's own thread.
    virtual void telemetryReaderFlushComplete() = 0;
};

} // namespace VelmarTelemetry
