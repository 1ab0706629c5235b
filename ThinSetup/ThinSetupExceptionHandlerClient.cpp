#include "ThinSetup/ThinSetupExceptionHandlerClient.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"
#include "ThinSetup/ThinSetupApplication.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceIdentity.h"

#include <QCoreApplication>

namespace Velmar {
namespace ThinSetup {

// The log paths are absolute, so "file://" and the path make the link.
QString ThinSetupExceptionHandlerClient::GetLocalizedFaqUrl()
{
    if (const auto* application = dynamic_cast<const ThinSetupApplication*>(QCoreApplication::instance()))
        return QStringLiteral("file://%1.txt").arg(application->logFileBase());
    return QStringLiteral("file://%1").arg(Services::PlatformService::clientLogFilename());
}

QString ThinSetupExceptionHandlerClient::GetSku()
{
    return QStringLiteral("yarro.vesk.velmar_installer.%1").arg(QStringLiteral("Windows on X86"));
}

void ThinSetupExceptionHandlerClient::SendCrashReportTelemetry(const QByteArray& crashCode,
                                                               const QByteArray& reportPreference)
{
    const bool shuttingDown = Services::PlatformService::velmarState() == 1;
    GetTelemetryInterface()->Metric_THINSETUP_INSTALL_ERROR_CRASH(crashCode.constData(), reportPreference.constData(),
                                                                  shuttingDown);
    VelmarTelemetry::release();
}

} // namespace ThinSetup
} // namespace Velmar
