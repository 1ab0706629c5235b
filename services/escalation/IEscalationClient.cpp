#include "services/escalation/IEscalationClient.h"

#include "services/log/Logger.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

namespace Velmar {
namespace Escalation {

bool IEscalationClient::sGlobalEnableEscalationService = true;

bool IEscalationClient::quickEscalate(const QString& reason, int& error,
                                      QSharedPointer<IEscalationClient>& client)
{
    LOG_EVENT << "Elevation requested.  UAC Reason: " << reason;
    // No escalation client is built into this program yet: the service can never answer.
    client.reset();
    error = kCommandErrorNoResponse;
    if (!evaluateEscalationResult(reason, QStringLiteral("checkIsRunningElevatedAndUACOK"), error, 0))
        return false;
    LOG_EVENT << "Elevation successful.  UAC Reason: " << reason;
    return true;
}

bool IEscalationClient::evaluateEscalationResult(const QString& reason, const QString& command,
                                                 int error, int systemError)
{
    if (error == kCommandErrorNone)
        return true;
    const QString name = commandErrorString(error);
    GetTelemetryInterface()->Metric_APP_ESCALATION_ERROR(command.toLocal8Bit().constData(), error, systemError,
                                                         reason.toLocal8Bit().constData(),
                                                         name.toLocal8Bit().constData());
    LOG_ERROR << "Escalation failure: " << name << " System Error: " << systemError << " Command: " << command
              << " UAC Reason: " << reason;
    return false;
}

} // namespace Escalation
} // namespace Velmar
