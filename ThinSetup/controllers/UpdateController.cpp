#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/ThinSetupVersion.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/ErrorMapping.h"
#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/escalation/ServiceStartStop.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceLocale.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <map>

namespace Velmar {
namespace ThinSetup {

namespace {

const QString kWebHelperService = QStringLiteral("Velmar Web Helper Service");
constexpr int kWebHelperStopTimeoutMs = 15000;
const QString kEulaVersions = QStringLiteral(":/Resources/eula/versions.xml");

} // namespace

UpdateController::UpdateController(VelmarInstallDetails* details, ThinSetupArgsParser* parser)
    : installDetails(details)
    , switches(parser)
    , clientExecutableName(QStringLiteral("Velmar.exe"))
    , productName(QStringLiteral("Velmar"))
{
    circuitBreaker.path = selfUpdateFolder() + QStringLiteral("/selfupdate.json");
    isNewInstall = !installedClient() || switchGiven(ThinSetupArgsParser::kUseStagedUpdate);
    if (installedClient())
        installedVersion = installDetails->getInstalledVersion();

    const bool fromCommandLine =
        switchGiven(ThinSetupArgsParser::kElevated) || switchGiven(ThinSetupArgsParser::kHandoff);
    if (fromCommandLine)
        parseInstallArgumentsFromCommandline();
    else if (installedClient())
        loadInstallArgumentsFromSettings();
    else
        installArguments = getDefaultInstallArguments();
    if (switchGiven(ThinSetupArgsParser::kSilent))
        parseSilentInstallArgumentsFromCommandline();

    // Only a choice replaces the stored beta opt-in (which the page may have changed): a command
    // line that was read (the first copy always passes /Beta) or a /Beta typed by the user. The
    // defaults and a command line that could not be read are no choice; the settings are the
    // stored value itself.
    if ((fromCommandLine && hasInstallArguments) ||
        (switches && switches->wasSpecified(ThinSetupArgsParser::kBeta)))
        Services::writeSetting(Services::SETTING_BETAOPTIN, Services::Variant(installArguments.betaOptIn));
    else if (fromCommandLine)
        LOG_WARNING << "Install arguments incomplete; the stored beta opt-in is kept.";
    circuitBreaker.readJson();
}

UpdateController::~UpdateController() = default;

bool UpdateController::installedClient() const
{
    return installDetails && installDetails->isInstalled();
}

bool UpdateController::switchGiven(int id) const
{
    return switches && switches->flag(static_cast<ThinSetupArgsParser::ArgumentId>(id));
}

QString UpdateController::selfUpdateFolder() const
{
    return installDetails ? installDetails->getSelfUpdatePath() : QString();
}

QString UpdateController::stagedFolder() const
{
    return installDetails ? installDetails->getStagedUpdatePath() : QString();
}

QString UpdateController::stagedManifestPath() const
{
    return selfUpdateFolder() + QStringLiteral("/stagedupdate.json");
}

QString UpdateController::stagedCrcMapPath() const
{
    return selfUpdateFolder() + QStringLiteral("/map.crc");
}

QString UpdateController::stagedZipPathFor(const QString& version) const
{
    QString name = productName + QStringLiteral("Update");
    const QStringList parts = version.split(QLatin1Char('.'));
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        name += QLatin1Char('_') + parts[i];
    return selfUpdateFolder() + QLatin1Char('/') + name + QStringLiteral(".zip");
}

QString UpdateController::versionFromStagedZipName(const QString& fileName)
{
    QStringList parts = QString(fileName).replace(QLatin1Char('_'), QLatin1Char('.')).split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QString();
    parts.removeFirst();
    parts.removeLast();
    return parts.join(QLatin1Char('.'));
}

void UpdateController::setAvailableUpdate(const Services::AvailableUpdate& update)
{
    if (overrideInUse)
        return;
    availableUpdate = update;
    if (!update.version.isEmpty())
        hasUpdateInfo = true;
}

void UpdateController::recordMissingDownloadUrl(ThinSetupError& error) const
{
    error = ThinSetupError::kUpdateServiceError;
    error.code = 1;
    THINSETUP_ERROR_CONTEXT(&error) << "Download required for update version: " << availableUpdate.version
                                    << " but no URL found.";
}

// An optional update of an installed client follows the user's auto-update choice; every other
// update is wanted.
bool UpdateController::updateWanted() const
{
    if (installedClient() && availableUpdate.updateRule < Services::AvailableUpdate::Required)
        return static_cast<bool>(Services::readSetting(Services::SETTING_AUTOUPDATE));
    return true;
}

int UpdateController::determineUpdateAvailability(ThinSetupError& error)
{
    error = ThinSetupError::kNoError;
    const QString target = availableUpdate.version;
    QString version, location;
    if (findStagedOverrideZip(version, location)) {
        overrideInUse = true;
        stagedZipVersion = version;
        stagedZipPath = location;
        availableUpdate.version = version;
        availableUpdate.downloadURL.clear();
        LOG_EVENT << "Using staged update override.  Version: " << version << " Location: " << location;
        return 2;
    }
    if (overrideReused) {
        LOG_EVENT << "Re-using staged update override.  Version: " << target;
        return 2;
    }
    if (switchGiven(ThinSetupArgsParser::kHandoff)) {
        LOG_EVENT << "Running from handoff.  Update available: " << target;
        return 2;
    }
    if (target.isEmpty()) {
        LOG_EVENT << "No update information available.";
        return 0;
    }
    if (installDetails && target == installDetails->getInstalledVersion()) {
        LOG_EVENT << "Available version matches local version, no update available.";
        return 0;
    }
    if (!installedClient() && availableUpdate.downloadURL.isEmpty() && !overrideInUse) {
        recordMissingDownloadUrl(error);
        return -1;
    }
    if (installedClient() && availableUpdate.updateRule < Services::AvailableUpdate::Required) {
        if (updateWanted()) {
            LOG_EVENT << "Update available: " << target;
            return 1;
        }
        LOG_EVENT << "No update available.";
        return 0;
    }
    LOG_EVENT << "Required Update available: " << target;
    return 2;
}

int UpdateController::determineUpdateType(ThinSetupError& error)
{
    error = ThinSetupError::kNoError;
    stagedDataFolder.clear();
    stagedDataVersion.clear();
    if (overrideInUse) {
        circuitBreakerArmed = false;
        return 2;
    }
    stagedZipPath.clear();
    stagedZipVersion.clear();
    const bool handoff = switchGiven(ThinSetupArgsParser::kHandoff);
    if (handoff)
        circuitBreakerArmed = false;
    if (!switchGiven(ThinSetupArgsParser::kUseStagedUpdate) && installDetails
        && availableUpdate.version == installDetails->getInstalledVersion())
        return 0;

    if (lookForStagedData()) {
        if (!handoff && isThinSetupHandoffRequired(error)) {
            LOG_EVENT << "ThinSetup versions don't match, handoff required.";
            return 4;
        }
        if (error.isNoError())
            return 1;
        THINSETUP_ERROR_CONTEXT(&error) << "Error encountered when determining handoff behavior.";
        return -1;
    }

    if (unpackedThisRun) {
        unpackedThisRun = false;
        error = stagedDataError.isNoError() ? ThinSetupError(ThinSetupError::kUpdateDataError) : stagedDataError;
        THINSETUP_ERROR_CONTEXT(&error) << "Unpacked update data could not be used.  Version: " << availableUpdate.version;
        return -1;
    }
    circuitBreakerArmed = false;
    if (lookForStagedZip())
        return 2;
    if (!installedClient() && availableUpdate.downloadURL.isEmpty()) {
        recordMissingDownloadUrl(error);
        return -1;
    }
    if (!updateWanted())
        return 0;
    LOG_EVENT << "Download required for update version: " << availableUpdate.version
              << " (Update Rule: " << availableUpdate.updateRule << ")";
    return 3;
}

bool UpdateController::findStagedOverrideZip(QString& version, QString& location)
{
    if (!switchGiven(ThinSetupArgsParser::kUseStagedUpdate))
        return false;
    const QString setupFolder = PlatformHelpers::getThinSetupFolder();
    if (setupFolder.isEmpty()) {
        LOG_WARNING << "Unable to get ThinSetup folder.";
        return false;
    }
    const QDir folder(QStringLiteral("%1/update/").arg(setupFolder));
    std::map<ThinSetupVersion, QString> found;
    const QStringList names =
        folder.entryList({productName + QStringLiteral("Update_*.zip")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        const ThinSetupVersion key(versionFromStagedZipName(name));
        found[key] = folder.filePath(name);
    }
    if (found.empty())
        return false;
    const auto highest = std::prev(found.end());
    LOG_EVENT << "Found " << static_cast<int>(found.size()) << " staged files.";
    LOG_EVENT << "Highest staged version: " << highest->first.text;
    version = highest->first.text;
    location = highest->second;
    return true;
}

bool UpdateController::lookForStagedZip()
{
    const QString target = availableUpdate.version;
    stagedZipPath = stagedZipPathFor(target);
    const QFileInfo zip(stagedZipPath);
    if (zip.exists() && zip.size() > 0) {
        LOG_EVENT << "Found staged update ZIP for version: " << target << " at: " << stagedZipPath;
        stagedZipVersion = target;
        return true;
    }
    LOG_EVENT << "No staged update ZIP found for version: " << target;
    return false;
}

void UpdateController::discardUnpackedStagedZip()
{
    if (overrideInUse || stagedZipPath.isEmpty() || stagedZipPath != stagedZipPathFor(stagedZipVersion))
        return;
    LOG_WARNING << "Staged update ZIP could not be unpacked; removing it so that the next run downloads it again: "
                << stagedZipPath;
    removeStagedZipFile(stagedZipVersion);
}

ThinSetupError UpdateController::prepareToUpdate()
{
    if (preUpdateDone)
        return ThinSetupError::kNoError;
    preUpdateDone = true;
    LOG_EVENT << "Running pre-update steps.";
    bool running = false;
    if (Escalation::QueryVelmarServiceStatus(kWebHelperService, running)) {
        LOG_EVENT << productName << " Web Helper Service Installed: " << true << " Running: " << running;
        if (running && !Escalation::StopVelmarService(kWebHelperService, kWebHelperStopTimeoutMs))
            LOG_WARNING << "Unable to stop " << productName << " Web Helper Service.  Error code: "
                        << static_cast<unsigned int>(oslayer::GetLastError());
    }
    return ThinSetupError::kNoError;
}

int UpdateController::lookupEulaVersion()
{
    if (!availableUpdate.eulaVersion.isEmpty()) {
        bool ok = false;
        const int version = availableUpdate.eulaVersion.toInt(&ok, 10);
        return ok ? version : 0;
    }
    QFile table(kEulaVersions);
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString locale =
        Services::PlatformService::getEulaLocale(switches ? switches->value(ThinSetupArgsParser::kEulaLocale) : QString());
    int result = -1;
    QXmlStreamReader reader(&table);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("eulaVersion"))
            continue;
        const QString entryLocale = reader.attributes().value(QStringLiteral("locale")).toString();
        if (entryLocale.toLower() == QLatin1String("default")) {
            result = reader.readElementText().trimmed().toInt();
        } else if (entryLocale == locale) {
            result = reader.readElementText().trimmed().toInt();
            break;
        }
    }
    return result;
}

void UpdateController::saveAcceptedEulaVersion()
{
    Services::writeSetting(Services::SETTING_ACCEPTEDEULAVERSION, Services::Variant(lookupEulaVersion()));
}

} // namespace ThinSetup
} // namespace Velmar
