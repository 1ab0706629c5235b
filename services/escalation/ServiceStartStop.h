#pragma once
// Starting, stopping and removing a service through the service control manager, waiting for it
// to reach its state. Every failure is logged here with the function's own words.

#include <QString>

namespace Velmar {
namespace Escalation {

// Most start arguments a service is given.
constexpr int kMaxServiceStartArguments = 5;
// How long a removal waits for a running service to stop.
constexpr int kUnRegisterStopTimeoutMs = 15000;

// Starts a stopped service with `arguments` (split at every space; "" gives none) and waits up to
// `timeoutMs` for it to run. `error` (when not null) receives 0 on success, 21 when the service
// is not stopped, 87 for more than five arguments, 31 when it left the start-pending state
// without running, or the error of the failing call; a time-out leaves it as it was.
bool StartVelmarService(QString serviceName, QString arguments, int timeoutMs, int* error);

// Stops the service and waits up to `timeoutMs` for it to be stopped; true for a stopped one.
bool StopVelmarService(QString serviceName, int timeoutMs);

// Stops the service when it runs (waiting up to kUnRegisterStopTimeoutMs) and removes it.
bool UnRegisterService(QString serviceName);

// The poll interval for a service's wait hint: a tenth of it, within 1000..2000 ms.
int servicePollInterval(unsigned waitHint);

} // namespace Escalation
} // namespace Velmar
