#include "services/escalation/QueryVelmarServiceStatus.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace Escalation {

bool QueryVelmarServiceStatus(QString serviceName, bool& running)
{
    Q_UNUSED(running);
    // The service control manager client is not part of this build: no service is listed.
    LOG_WARNING << "Unable to query service status, service control manager unavailable: "
                << serviceName;
    return false;
}

} // namespace Escalation
} // namespace Velmar
