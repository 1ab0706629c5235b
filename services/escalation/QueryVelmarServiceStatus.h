#pragma once
// Service control manager query for one of the product's services.

#include <QString>

namespace Velmar {
namespace Escalation {

// True when the service control manager lists `serviceName` (compared without regard to case);
// `running` then tells whether it runs. False, with `running` untouched, otherwise.
bool QueryVelmarServiceStatus(QString serviceName, bool& running);

} // namespace Escalation
} // namespace Velmar
