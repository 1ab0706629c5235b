#pragma once
// Service control manager queries for one of the product's services: its configuration and its
// state. Every failure is logged here with the function's own words.

#include "oslayer/ServiceControl.h"

#include <QString>

namespace Velmar {
namespace Escalation {

// The service's configuration; `binaryPath` receives its binary path (as registered, quotes and
// arguments included) when it has one. With `verbose` the configuration is logged.
bool QueryVelmarServiceConfig(QString serviceName, bool verbose, QString& binaryPath);

// True when the service control manager lists `serviceName` (compared without regard to case);
// `running` then tells whether it runs. False, with `running` untouched, otherwise.
bool QueryVelmarServiceStatus(QString serviceName, bool& running);

// The status of the first Win32 service in `stateFilter` whose name equals `serviceName` without
// regard to case.
bool QueryVelmarServiceStatusInternal(QString serviceName, int stateFilter, oslayer::SERVICE_STATUS_PROCESS& status);

} // namespace Escalation
} // namespace Velmar
