// Starting the installed client at the end of a run (or offline after a cancelled update), and
// the web-helper service instead of it under /NoLaunch.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RequesterAccess.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/UniqueFd.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/responderservice/ResponderServiceManager.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QFileInfo>

namespace Velmar {
namespace ThinSetup {

namespace {

const QString kContentIdsFile = QStringLiteral("installerdata.xml");

} // namespace

QString UpdateController::clientExecutablePath() const
{
    return installDetails->getInstallPath() + QLatin1Char('/') + clientExecutableName;
}

QStringList UpdateController::clientLaunchArguments(const ThinSetupConfig& configuration, int offline,
                                                    bool compatibilityRoad) const
{
    QStringList arguments;
    if (!compatibilityRoad)
        arguments << QStringLiteral("/noUpdate");
    if (offline == 1)
        arguments << QStringLiteral("/StartOffline");
    if (!configuration.themeId.isEmpty())
        arguments << QStringLiteral("/ThemeID:%1").arg(configuration.themeId);
    if (!configuration.zipName.isEmpty())
        arguments << QStringLiteral("/contentLocation:%1").arg(configuration.zipName);
    const QString setupConfigPath = switches->value(ThinSetupArgsParser::kSetupConfig);
    if (!setupConfigPath.isEmpty()) {
        const QFileInfo setupConfig(setupConfigPath);
        const QFileInfo contentIds(setupConfig.absoluteDir(), kContentIdsFile);
        if (requesterFileExists(contentIds.absoluteFilePath()))
            arguments << QStringLiteral("/contentIds:%1")
                             .arg(QDir::toNativeSeparators(QDir::cleanPath(contentIds.absoluteFilePath())));
    }
    arguments << switches->passThroughArguments();
    if (isNewInstall && !availableUpdate.version.isEmpty())
        arguments << QStringLiteral("/Installed:%1").arg(availableUpdate.version);
    return arguments;
}

ThinSetupError UpdateController::launchVelmar(const ThinSetupConfig& configuration, int offline)
{
    const bool compatibilityRoad = Services::PlatformService::isRunningOsCompatibilityMode()
                                   && !switchGiven(ThinSetupArgsParser::kCompatModeRestart)
                                   && !switchGiven(ThinSetupArgsParser::kHandoff);
    QStringList arguments = clientLaunchArguments(configuration, offline, compatibilityRoad);
    const QString executable = clientExecutablePath();
    LOG_EVENT << "Launching " << productName << " from: " << executable;
    // The registered folder may be another account's (an install into a folder of its own): its
    // program is started for this account only when no other account could have changed it.
    oslayer::UniqueFd image, folder;
    ThinSetupError error = PlatformHelpers::openAccountsProgram(executable, image, folder);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch Velmar.";
        return error;
    }

    if (compatibilityRoad) {
        if (escapeCompatibilityMode(executable, arguments).isNoError())
            return ThinSetupError::kNoError;
        arguments << switches->argumentString(ThinSetupArgsParser::kCompatModeRestart, true);
    }
    disableCompatibilityMode();

    error = PlatformHelpers::launchOpenedExecutableWithArgs(executable, image, folder, arguments);
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch Velmar.";
    return error;
}

void UpdateController::launchWebHelperService()
{
    if (!static_cast<bool>(Services::readSetting(Services::SETTING_LOCALHOSTRESPONDERENABLED)))
        return;
    LOG_EVENT << "Localhost responder enabled.  Starting Web Helper service.";
    Services::ResponderService::ResponderServiceManager::instance()->startResponderService(false);
}

} // namespace ThinSetup
} // namespace Velmar
