#pragma once
// A machine-wide named event that every account may set, reset and wait for.

#include "oslayer/Events.h"

#include <QString>

namespace Velmar {
namespace Escalation {

// Creates, or opens when it exists, the manual-reset event "Global\" + `name`, initially not
// signalled, granting Everyone full access; `event` receives the handle. False, logged, on failure.
bool CreateGlobalEvent(QString name, oslayer::EventHandle* event);

} // namespace Escalation
} // namespace Velmar
