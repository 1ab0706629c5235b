// The install choices: where they come from when the controller is made (the elevated or hand-off
// command line, the settings of an installed client, the defaults, then the switches of a silent
// run), what the page and the update service change of them, and where they are kept.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/log/Logger.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDateTime>
#include <QLocale>

namespace Velmar {
namespace ThinSetup {

namespace {

const char* installFlagText(bool value)
{
    return value ? "true" : "false";
}

// The flags of the install choices in the order of their switches (ids 3 to 9).
std::array<bool*, 7> optionFlags(ThinSetupInstallArguments& arguments)
{
    return {&arguments.desktopShortcut, &arguments.startMenuShortcut, &arguments.autostart,
            &arguments.keepGamesUpToDate, &arguments.keepClientUpToDate, &arguments.telemetryOptOut,
            &arguments.betaOptIn};
}

constexpr int kFirstOptionSwitch = ThinSetupArgsParser::kDesktopShortcut;

bool readBool(const Services::Setting& setting)
{
    return static_cast<bool>(Services::readSetting(setting));
}

} // namespace

ThinSetupInstallArguments UpdateController::getDefaultInstallArguments()
{
    ThinSetupInstallArguments defaults;
    if (installDetails)
        defaults.installFolder =
            installedClient() ? installDetails->getInstallPath() : installDetails->getDefaultInstallPath();
    defaults.language = installDetails ? installDetails->language() : QString();
    defaults.desktopShortcut = true;
    defaults.startMenuShortcut = true;
    defaults.autostart = true;
    defaults.keepGamesUpToDate = true;
    defaults.keepClientUpToDate = true;
    defaults.telemetryOptOut = false;
    defaults.betaOptIn = switchGiven(ThinSetupArgsParser::kBeta);
    if (QLocale::system().country() == QLocale::Canada) {
        defaults.keepGamesUpToDate = false;
        defaults.keepClientUpToDate = false;
    }
    return defaults;
}

void UpdateController::loadInstallArgumentsFromSettings()
{
    installArguments.autostart = readBool(Services::SETTING_RUNONSYSTEMSTART);
    installArguments.betaOptIn =
        switchGiven(ThinSetupArgsParser::kBeta) ? true : readBool(Services::SETTING_BETAOPTIN);
    installArguments.keepGamesUpToDate = readBool(Services::SETTING_AUTOPATCHGLOBAL);
    installArguments.keepClientUpToDate = readBool(Services::SETTING_AUTOUPDATE);
    installArguments.telemetryOptOut = readBool(Services::SETTING_HW_SURVEY_OPTOUT);
    installArguments.installFolder = installDetails ? installDetails->getInstallPath() : QString();
    installArguments.language = installDetails ? installDetails->language() : QString();
    installArguments.desktopShortcut = false;
    installArguments.startMenuShortcut = false;
}

void UpdateController::parseInstallArgumentsFromCommandline()
{
    if (!switches)
        return;
    QString path = switches->value(ThinSetupArgsParser::kInstallPath);
    if (installedClient())
        path = installDetails->getInstallPath();
    const QString version = switches->value(ThinSetupArgsParser::kVersion);
    if (path.isEmpty() || version.isEmpty()) {
        LOG_WARNING << "Unable to parse install arguments from commandline.";
        return;
    }
    availableUpdate.version = version;
    availableUpdate.buildType =
        switchGiven(ThinSetupArgsParser::kIsBetaBuild) ? QStringLiteral("BETA") : QStringLiteral("PROD");
    installArguments.installFolder = path;
    installArguments.language = switches->value(ThinSetupArgsParser::kLocale);
    if (installArguments.language.isEmpty() && installDetails)
        installArguments.language = installDetails->language();
    const std::array<bool*, 7> flags = optionFlags(installArguments);
    for (int i = 0; i < 7; ++i)
        *flags[i] = switchGiven(kFirstOptionSwitch + i);
    hasUpdateInfo = true;
    hasInstallArguments = true;
    LOG_EVENT << "Parsed cmdline install arguments. "
              << " Install path: " << installArguments.installFolder << " Version: " << availableUpdate.version
              << " Build Type: " << availableUpdate.buildType
              << " Autopatch: " << installFlagText(installArguments.keepGamesUpToDate)
              << " Autoupdate: " << installFlagText(installArguments.keepClientUpToDate)
              << " TelemOO: " << installFlagText(installArguments.telemetryOptOut);
}

void UpdateController::parseSilentInstallArgumentsFromCommandline()
{
    if (!switches)
        return;
    if (!installedClient()) {
        const QString path = switches->value(ThinSetupArgsParser::kInstallPath);
        if (!path.isEmpty())
            installArguments.installFolder = path;
    } else if (switchGiven(ThinSetupArgsParser::kUseStagedUpdate)) {
        const ThinSetupInstallArguments defaults = getDefaultInstallArguments();
        installArguments.desktopShortcut = defaults.desktopShortcut;
        installArguments.startMenuShortcut = defaults.startMenuShortcut;
    }
    const std::array<bool*, 7> flags = optionFlags(installArguments);
    for (int i = 0; i < 7; ++i) {
        const auto id = static_cast<ThinSetupArgsParser::ArgumentId>(kFirstOptionSwitch + i);
        if (switches->wasSpecified(id))
            *flags[i] = switches->flag(id);
    }
    const QString locale = switches->value(ThinSetupArgsParser::kLocale);
    if (!locale.isEmpty())
        installArguments.language = locale;
    hasInstallArguments = true;
    LOG_EVENT << "Parsed cmdline silent install arguments. "
              << " Install path: " << installArguments.installFolder << " Locale: " << installArguments.language
              << " Desktop Shortcut: " << installFlagText(installArguments.desktopShortcut)
              << " Start Shortcut: " << installFlagText(installArguments.startMenuShortcut)
              << " Autostart: " << installFlagText(installArguments.autostart)
              << " Autopatch: " << installFlagText(installArguments.keepGamesUpToDate)
              << " Autoupdate: " << installFlagText(installArguments.keepClientUpToDate)
              << " TelemOO: " << installFlagText(installArguments.telemetryOptOut)
              << " BOI: " << installFlagText(installArguments.betaOptIn);
}

void UpdateController::setInstallArguments(const ThinSetupInstallArguments& arguments)
{
    installArguments = arguments;
    if (installArguments.language.isEmpty() && installDetails)
        installArguments.language = installDetails->language();
    if (!installArguments.installFolder.isEmpty())
        hasInstallArguments = true;
}

void UpdateController::setUpdateArguments(const ThinSetupUpdateArguments& arguments)
{
    installArguments.keepClientUpToDate = arguments.autoUpdate;
    hasInstallArguments = true;
}

bool UpdateController::isEulaAcceptanceRequired()
{
    if (hasInstallArguments)
        return false;
    if (!installedClient() || switchGiven(ThinSetupArgsParser::kUseStagedUpdate))
        return true;
    const int accepted = static_cast<int>(Services::readSetting(Services::SETTING_ACCEPTEDEULAVERSION));
    return accepted < lookupEulaVersion();
}

bool UpdateController::isInstallArgumentsInputRequired()
{
    if (hasInstallArguments || switchGiven(ThinSetupArgsParser::kHandoff))
        return false;
    if (!installedClient() || switchGiven(ThinSetupArgsParser::kUseStagedUpdate))
        return true;
    if (availableUpdate.updateRule < 1)
        return false;
    return !readBool(Services::SETTING_AUTOUPDATE);
}

void UpdateController::storeInstallArgumentsInSettings()
{
    if (installArguments.language.isEmpty() && installDetails)
        installArguments.language = installDetails->language();
    Services::writeSetting(Services::SETTING_LOCALE, Services::Variant(installArguments.language));
    Services::writeSetting(Services::SETTING_RUNONSYSTEMSTART, Services::Variant(installArguments.autostart));
    Services::writeSetting(Services::SETTING_BETAOPTIN, Services::Variant(installArguments.betaOptIn));
    Services::writeSetting(Services::SETTING_AUTOPATCHGLOBAL, Services::Variant(installArguments.keepGamesUpToDate));
    Services::writeSetting(Services::SETTING_AUTOUPDATE, Services::Variant(installArguments.keepClientUpToDate));
    Services::writeSetting(Services::SETTING_HW_SURVEY_OPTOUT, Services::Variant(installArguments.telemetryOptOut));
    if (Services::SettingsManager* settings = Services::SettingsManager::instance())
        settings->sync();
}

void UpdateController::recordSuccessfulInstall()
{
    if (isNewInstall) {
        Services::writeSetting(Services::SETTING_INSTALLTIMESTAMP,
                               Services::Variant(static_cast<qint64>(QDateTime::currentSecsSinceEpoch())));
        if (Services::SettingsManager* settings = Services::SettingsManager::instance())
            settings->sync();
    }
    circuitBreaker.removeJson();
}

} // namespace ThinSetup
} // namespace Velmar
