#pragma once
// A sender: runs on a thread of its own, takes events from the reader it holds and uploads them.
// A flush request is only recorded; the sender answers through the callback once the reader is
// empty.

#include "TelemetryAPI/dev/source/ITelemetryReader.h"

#include <memory>

namespace VelmarTelemetry {

class ITelemetryManagerCallback;

class ITelemetrySender {
public:
    virtual ~ITelemetrySender() = default;
    virtual void startup(ITelemetryManagerCallback* callback, std::shared_ptr<ITelemetryReader> reader) = 0;
    virtual void flushAndDestroyTelemetryReader() = 0;
    virtual void setTelemetryReader(std::shared_ptr<ITelemetryReader> reader) = 0;
    virtual void forceAuthentication() {}
};

} // namespace VelmarTelemetry
