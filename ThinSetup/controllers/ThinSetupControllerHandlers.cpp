// What the install flow does in each state: the handler run when a state is entered, the slots
// that take the workers' results and the input slots through which the page steers the run.
#include "ThinSetup/controllers/ThinSetupController.h"

#include "ThinSetup/controllers/SystemIdleWatchController.h"
#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/controllers/UpdateDownloadController.h"
#include "ThinSetup/controllers/UpdateServiceController.h"
#include "ThinSetup/controllers/UpdateUnpackController.h"
#include "ThinSetup/controllers/VelmarFolderController.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RequesterAccess.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceLocale.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace Velmar {
namespace ThinSetup {

namespace {

using S = ThinSetupControllerState;

const char kProductName[] = "Velmar";
// The server's answer when it knows no update from the version the query carried.
constexpr qint32 kNoVersionFound = 10102;
const QString kFallbackQueryVersion = QStringLiteral("10.0.0.0");

bool permitted()
{
    RestrictedAccessModeService* service = RestrictedAccessModeService::instance();
    return !service || service->currentProcessHasPermissions();
}

qint64 msSince(qint64 start)
{
    return start ? QDateTime::currentMSecsSinceEpoch() - start : 0;
}

// Package addresses carry access tokens in their query: what is logged stops at the path.
QString addressForLog(const QString& url)
{
    return QUrl(url, QUrl::TolerantMode).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

bool ThinSetupController::switchGiven(int id) const
{
    return mSwitches && mSwitches->flag(static_cast<ThinSetupArgsParser::ArgumentId>(id));
}

bool ThinSetupController::isFreshInstall() const
{
    return !(mInstallDetails && mInstallDetails->isInstalled()) || switchGiven(ThinSetupArgsParser::kUseStagedUpdate);
}

bool ThinSetupController::showsWindowAtStart() const
{
    return !switchGiven(ThinSetupArgsParser::kElevated) && !switchGiven(ThinSetupArgsParser::kSilent)
        && isFreshInstall();
}

void ThinSetupController::emitBusyProgress()
{
    ThinSetupInstallationProgress busy;
    busy.state = ThinSetupInstallationProgress::kBusy;
    busy.progressType = 2;
    busy.value = 0;
    emit installProgressUpdated(busy);
}

void ThinSetupController::failWith(ThinSetupError error, const QString& message)
{
    THINSETUP_ERROR_CONTEXT(&error) << message;
    emit ThinSetupController_error(error);
}

// ---- Input from the page ----

void ThinSetupController::provideInputInstallArguments(ThinSetupInstallArguments arguments)
{
    const bool betaChanged = arguments.betaOptIn != mUpdateWorker->getInstallArguments().betaOptIn;
    LOG_EVENT << "Received install arguments.";
    mUpdateWorker->setInstallArguments(arguments);
    mUpdateWorker->saveAcceptedEulaVersion();
    if (betaChanged) {
        LOG_EVENT << "BOI status changed, must re-query update server.";
        emitBusyProgress();
        Services::writeSetting(Services::SETTING_BETAOPTIN, Services::Variant(arguments.betaOptIn));
        emit betaOptInStatusChanged();
        return;
    }
    sendInstallOptionsTelemetry();
    emit receivedInputInstallArguments();
}

void ThinSetupController::provideInputUpdateArguments(ThinSetupUpdateArguments arguments)
{
    sendUpdateOptionsTelemetry(arguments.acceptUpdate, arguments.autoUpdate, mInstallWaitInfo.eulaAcceptanceRequired,
                               static_cast<quint32>(mInstallWaitInfo.eulaVersion));
    if (!arguments.acceptUpdate) {
        LOG_EVENT << "User declined update.";
        emit cancelThinSetup();
        return;
    }
    LOG_EVENT << "User accepted update.";
    mUpdateWorker->setUpdateArguments(arguments);
    mUpdateWorker->saveAcceptedEulaVersion();
    emit receivedInputInstallArguments();
}

void ThinSetupController::provideInputUserRetry()
{
    LOG_EVENT << "User retry.";
    emit retryThinSetup();
}

void ThinSetupController::provideInputUserCancel()
{
    LOG_EVENT << "User cancel.";
    emit cancelThinSetup();
}

// ---- The unelevated copy's road ----

void ThinSetupController::onReadyToStart()
{
    LOG_EVENT << "Setup Controller Ready.";
    if (switchGiven(ThinSetupArgsParser::kElevated)) {
        emit skipToElevatedSteps();
        return;
    }
    if (switchGiven(ThinSetupArgsParser::kHandoff))
        emitBusyProgress();
    if (showsWindowAtStart())
        emit userInterfaceRequired();
    emit startThinSetup();
}

void ThinSetupController::onWaitForSystemIdle()
{
    if (switchGiven(ThinSetupArgsParser::kHandoff) || !switchGiven(ThinSetupArgsParser::kWaitForSystemIdle)) {
        emit systemReady();
        return;
    }
    mIdleWorker->waitForSystemIdle(mUpdateWorker->availableUpdate.version);
}

void ThinSetupController::onIdleWatchIdleDetected()
{
    LOG_EVENT << "System idle detected, proceeding.";
    emit systemReady();
}

void ThinSetupController::onIdleWatchAbortWait()
{
    LOG_EVENT << "Thin Setup wait for idle aborted.";
    LOG_EVENT << "Exit Thin Setup.";
    emit exitThinSetup();
}

void ThinSetupController::onCreateTempDirectories()
{
    LOG_EVENT << "Creating and/or setting Temp Folders permissions.";
    if (mFolderWorker->createOrRefreshVelmarTempFolders().isNoError()) {
        emit tempDirectoriesReady();
        return;
    }
    LOG_EVENT << "Performing CreateTempFolders operation (must self-elevate)";
    int exitCode = 0;
    // The elevated launch puts /Elevated in front of the arguments itself.
    const ThinSetupError launched =
        PlatformHelpers::launchElevatedThinSetup({QStringLiteral("/CreateTempFolders")}, true, true, exitCode);
    if (!launched.isNoError()) {
        failWith(launched, QStringLiteral("Unable to launch elevated instance to create temp folders."));
        return;
    }
    if (exitCode != 0) {
        // The launch itself succeeded, so its error says "no error": a silent run would end with
        // 0. The failure carries the folder step's type and the copy's exit code instead.
        ThinSetupError failed(ThinSetupError::kCreateDirectoryFailed);
        failed.code = exitCode;
        failWith(failed, QStringLiteral("Elevated instance failed to create temp folders.  Return code: ")
                             + QString::number(exitCode));
        return;
    }
    emit tempDirectoriesReady();
}

void ThinSetupController::onQueryUpdateServer()
{
    if (!switchGiven(ThinSetupArgsParser::kHandoff) && !switchGiven(ThinSetupArgsParser::kCompatModeRestart)
        && Services::PlatformService::isRunningOsCompatibilityMode()) {
        if (!isFreshInstall()) {
            LOG_WARNING << "Running in Windows compatibility mode (true version: "
                        << Services::PlatformService::OSMajorVersion() << "."
                        << Services::PlatformService::OSMinorVersion() << "), skipping update checks for safety.";
            emit updateServerNotAvailable();
            return;
        }
        ThinSetupError error(ThinSetupError::kCompatibilityModeError);
        error.code = 0;
        error.retryable = 0;
        failWith(error, QStringLiteral("Running in Windows compatibility mode, unable to proceed with install."));
        return;
    }
    if (switchGiven(ThinSetupArgsParser::kHandoff)) {
        LOG_EVENT << "Running from handoff.  Skipping update server query.";
        emit updateServerResponseReceived();
        return;
    }
    LOG_EVENT << "Querying update server.";
    mUpdateQueryWorker->startCheckForUpdate();
}

void ThinSetupController::onUpdateQueryComplete(ThinSetupError error)
{
    LOG_EVENT << "Update service response received.";
    if (switchGiven(ThinSetupArgsParser::kElevated)) {
        // The elevated copy asked for itself (onPrepareElevatedSteps): the answer weighs the
        // release that its requester named, and changes nothing else.
        const QString offered = error.isNoError() ? mUpdateQueryWorker->getAvailableUpdate().version : QString();
        mUpdateWorker->releaseOffered = offered;
        if (offered.isEmpty())
            LOG_WARNING << "The update service could not be asked which version is current: " << error.toString();
        else
            LOG_EVENT << "The update service offers version: " << offered;
        emit elevatedStepsPrepared();
        return;
    }
    if (error.isNoError()) {
        const Services::AvailableUpdate available = mUpdateQueryWorker->getAvailableUpdate();
        LOG_EVENT << "Installed version: " << (mInstallDetails ? mInstallDetails->getInstalledVersion() : QString())
                  << " Available version: " << available.version
                  << " Staged version: " << (mInstallDetails ? mInstallDetails->stagedVersion() : QString());
        sendVersionInfoTelemetry(available);
        mUpdateWorker->setAvailableUpdate(available);
        emit updateServerResponseReceived();
        return;
    }
    if (switchGiven(ThinSetupArgsParser::kUseStagedUpdate)) {
        LOG_WARNING << "Update service check failed, but continuing because we are in Thick Setup mode.  Error: "
                    << error.toString();
        emit updateServerResponseReceived();
        return;
    }
    if (mInstallDetails && mInstallDetails->isInstalled()) {
        LOG_WARNING << "Update service check failed, but client is installed, skipping update checks.  Error: "
                    << error.toString();
        emit updateServerNotAvailable();
        return;
    }
    if (error.code == kNoVersionFound && mUpdateQueryWorker->getVersionOverride().isEmpty()) {
        LOG_WARNING << "Update check failed due to NO_VERSION_FOUND, trying again with override version.";
        mUpdateQueryWorker->setVersionOverride(kFallbackQueryVersion);
        mUpdateQueryWorker->startCheckForUpdate();
        return;
    }
    failWith(error, QStringLiteral("Error when determining update availability."));
}

void ThinSetupController::onDetermineUpdateAvailability()
{
    ThinSetupError error;
    const int availability = mUpdateWorker->determineUpdateAvailability(error);
    if (availability == 0) {
        emit updateNotAvailable();
    } else if (availability == 1 || availability == 2) {
        if (permitted()) {
            emit updateIsAvailable();
            return;
        }
        ThinSetupError refused(ThinSetupError::kRestrictedAccessModeFailure);
        refused.code = 0;
        refused.retryable = 0;
        failWith(refused, QStringLiteral("ThinSetup is not elevated to start update."));
    } else {
        failWith(error, QStringLiteral("Error when determining update availability."));
    }
}

QString ThinSetupController::clientEulaTargetPath(const Services::AvailableUpdate& available) const
{
    // The server names the file; whatever sits at the path is deleted before the download, so
    // the name must not reach outside the self-update folder or onto one of its own files.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression fileName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    const QString name = QUrl(available.eulaURL, QUrl::TolerantMode).fileName();
    if (!digits.match(available.eulaVersion).hasMatch() || !fileName.match(name).hasMatch() || !mInstallDetails)
        return QString();
    const QString folder = QDir::cleanPath(mInstallDetails->getSelfUpdatePath());
    if (folder.isEmpty())
        return QString();
    const QString target = QStringLiteral("%1%2eul_%3_%4").arg(folder, QDir::separator(), available.eulaVersion, name);
    if (QFileInfo(QDir::cleanPath(target)).absolutePath() != QFileInfo(folder).absoluteFilePath())
        return QString();
    return target;
}

void ThinSetupController::onDownloadClientEula()
{
    const Services::AvailableUpdate available = mUpdateWorker->availableUpdate;
    if (!mUpdateWorker->isEulaAcceptanceRequired() || available.eulaURL.isEmpty()) {
        useEmbeddedClientEula();
        return;
    }
    LOG_EVENT << "Downloading EULA.";
    const QString target = clientEulaTargetPath(available);
    if (target.isEmpty()) {
        LOG_WARNING << "The licence agreement's version or file name is not usable; using the embedded version.";
        useEmbeddedClientEula();
        return;
    }
    QFile::remove(target);
    if (!mDownloadWorker->startFileDownload(available.eulaURL, target, false))
        useEmbeddedClientEula();
}

void ThinSetupController::useEmbeddedClientEula()
{
    const QString locale = mSwitches ? mSwitches->value(ThinSetupArgsParser::kEulaLocale) : QString();
    setEulaFilePath(QStringLiteral(":/Resources/eula/%1.html").arg(Services::PlatformService::getEulaLocale(locale)));
    emit clientEulaDownloaded();
}

void ThinSetupController::onFileDownloadComplete(QString path)
{
    const int state = getCurrentState().id();
    if (state == S::kDownloadUpdateContent && path == mUpdateWorker->stagedZipPath) {
        mUpdateWorker->setStagedZipVersion(mUpdateWorker->availableUpdate.version);
        emit updateDataDownloaded();
    } else if (state == S::kDownloadClientEula) {
        LOG_EVENT << "Downloaded EULA, waiting for install arguments.";
        setEulaFilePath(path);
        emit clientEulaDownloaded();
    }
}

void ThinSetupController::onFileDownloadFailed(ThinSetupError error)
{
    if (getCurrentState().id() == S::kDownloadClientEula) {
        THINSETUP_ERROR_CONTEXT(&error) << "Error while downloading EULA, using embedded version";
        useEmbeddedClientEula();
        return;
    }
    failWith(error, QStringLiteral("Fatal error while downloading update, exiting"));
}

void ThinSetupController::onWaitingForInstallArguments()
{
    const bool fresh = isFreshInstall();
    const auto sendOptions = [this, fresh](bool eulaRequired) {
        if (fresh)
            sendInstallOptionsTelemetry();
        else
            sendUpdateOptionsTelemetry(true, mUpdateWorker->getInstallArguments().keepClientUpToDate, eulaRequired,
                                       static_cast<quint32>(mUpdateWorker->lookupEulaVersion()));
    };
    if (switchGiven(ThinSetupArgsParser::kSilent)) {
        LOG_EVENT << "Install arguments not required due to silent install mode.";
        mUpdateWorker->saveAcceptedEulaVersion();
        sendOptions(fresh ? false : mUpdateWorker->isEulaAcceptanceRequired());
        emit receivedInputInstallArguments();
        return;
    }
    const bool eulaRequired = mUpdateWorker->isEulaAcceptanceRequired();
    if (mUpdateWorker->isInstallArgumentsInputRequired() || eulaRequired) {
        LOG_EVENT << "Waiting for install arguments.";
        ThinSetupInstallArgumentsWaitInfo info;
        info.valid = 1;
        info.version = mUpdateWorker->availableUpdate.version;
        info.releaseNotes = getReleaseNotesUrl(info.version);
        info.install = fresh;
        info.eulaAcceptanceRequired = eulaRequired;
        info.eulaPath = eulaFilePath();
        info.eulaVersion = mUpdateWorker->lookupEulaVersion();
        info.defaultArguments = mUpdateWorker->getDefaultInstallArguments();
        mInstallWaitInfo = info;
        emit waitingForInstallArguments(info);
        return;
    }
    LOG_EVENT << "Install arguments not required (or already set).";
    sendOptions(false);
    mInstallWaitInfo = ThinSetupInstallArgumentsWaitInfo();
    emit receivedInputInstallArguments();
}

void ThinSetupController::onDetermineUpdateType()
{
    mUpdateWorker->prepareToUpdate();
    ThinSetupError error;
    const int type = mUpdateWorker->determineUpdateType(error);
    emitBusyProgress();
    if (!error.isNoError()) {
        failWith(error, QStringLiteral("Error when preparing to update."));
        return;
    }
    switch (type) {
    case 0:
        emit updateTypeNoUpdate();
        return;
    case 1:
        determineDataSource(QStringLiteral("staged"));
        emit updateTypeUseStagedData();
        return;
    case 2:
        determineDataSource(QStringLiteral("zip"));
        emit updateTypeUseStagedZip();
        return;
    case 3:
        determineDataSource(QStringLiteral("download"));
        emit updateTypeDownloadRequired();
        return;
    case 4: {
        determineDataSource(QStringLiteral("staged"));
        ThinSetupError handoff = mUpdateWorker->performThinSetupHandoff(mDataSource);
        if (handoff.isNoError())
            emit exitThinSetup();
        else
            failWith(handoff, QStringLiteral("Error when performing handoff operation"));
        return;
    }
    default:
        failWith(error, QStringLiteral("Error when determining update type"));
    }
}

void ThinSetupController::onDownloadUpdateContent()
{
    const Services::AvailableUpdate available = mUpdateWorker->availableUpdate;
    LOG_EVENT << "Starting download of version " << available.version << " from " << addressForLog(available.downloadURL);
    // A download that cannot start sends no result: the run would wait for ever.
    if (!mDownloadWorker->startFileDownload(available.downloadURL, mUpdateWorker->stagedZipPath, true))
        failWith(ThinSetupError(ThinSetupError::kDownloadError),
                 QStringLiteral("Fatal error while downloading update, exiting"));
}

void ThinSetupController::onUnpackUpdateContent()
{
    ThinSetupError error = mUpdateWorker->updateUnpackStart();
    if (!error.isNoError()) {
        failWith(error, QStringLiteral("Error when preparing to unpack update content."));
        return;
    }
    mUnpackWorker->startUnpackStagedUpdateZip(mUpdateWorker->stagedZipPath, mUpdateWorker->stagedZipVersion);
}

void ThinSetupController::onUpdateUnpackComplete(QString version)
{
    ThinSetupError error = mUpdateWorker->updateUnpackComplete(version, mUnpackWorker->getUnpackedFiles());
    if (error.isNoError())
        emit updateDataUnpacked();
    else
        failWith(error, QStringLiteral("Unable to perform post-unpack operations successfully."));
}

void ThinSetupController::onUpdateUnpackError(int code, QString text)
{
    ThinSetupError error(ThinSetupError::kUnpackDataError);
    error.code = code;
    mUpdateWorker->discardUnpackedStagedZip();
    failWith(error, QStringLiteral("Unable to unpack update successfully: ") + text);
}

void ThinSetupController::onLaunchAndWaitForElevatedInstance()
{
    mElevationStartTime = QDateTime::currentMSecsSinceEpoch();
    ThinSetupError error = mUpdateWorker->performElevatedSetupTasks();
    if (error.isNoError()) {
        emit elevatedStepsComplete();
        return;
    }
    if (error.isType(ThinSetupError::kLaunchExecutableFailed) && switchGiven(ThinSetupArgsParser::kAutostart)
        && switchGiven(ThinSetupArgsParser::kSilent)) {
        emit cancelThinSetup();
        return;
    }
    failWith(error, QStringLiteral("Error when launching elevated instance."));
}

// ---- The elevated copy's road ----

void ThinSetupController::onPrepareElevatedSteps()
{
    mElevationStartTime = QDateTime::currentMSecsSinceEpoch();
    ThinSetupError error = mUpdateWorker->prepareElevatedSteps();
    if (!error.isNoError()) {
        failWith(error, QStringLiteral("Error when preparing elevated steps."));
        return;
    }
    // Another account names the release it asks for: an older one than installed goes in for it
    // only as the release that root itself learns from the update service.
    if (actsForAnotherAccount() && mUpdateWorker->stagedReleaseIsOlder()) {
        LOG_EVENT << "The staged version is older than the installed one: asking the update service which version "
                     "is current.";
        mUpdateQueryWorker->startCheckForUpdate();
        return;
    }
    emit elevatedStepsPrepared();
}

void ThinSetupController::onCopyUpdateData()
{
    LOG_EVENT << "Copy update data.";
    ThinSetupError error = mUpdateWorker->copyStagedClientUpdateFiles(mFolderWorker);
    if (error.isNoError())
        emit updateDataCopied();
    else
        failWith(error, QStringLiteral("Error when copying update data."));
}

void ThinSetupController::onRegisterClientInstall()
{
    LOG_EVENT << "Register client install.";
    ThinSetupError error = mUpdateWorker->registerClientInstallation();
    if (error.isNoError())
        emit clientInstallRegistered();
    else
        failWith(error, QStringLiteral("Error when registering client install."));
}

void ThinSetupController::onInstallDependencies()
{
    LOG_EVENT << "Install dependencies.";
    ThinSetupError error = mUpdateWorker->installClientDependencies();
    if (error.isNoError())
        emit dependenciesInstalled();
    else
        failWith(error, QStringLiteral("Error when installing dependencies."));
}

// ---- The end of a run ----

void ThinSetupController::onPostInstall()
{
    LOG_EVENT << "Post install.";
    // Logs the versions and the timings, then records the event.
    sendInstallSuccessTelemetry();
    emit postInstallStepsComplete();
}

void ThinSetupController::launchClient(int offline)
{
    LOG_EVENT << "Launching " << kProductName;
    mUpdateWorker->launchVelmar(mBrandingConfiguration, offline);
}

void ThinSetupController::onThinSetupComplete()
{
    LOG_EVENT << "Thin Setup Complete.";
    LOG_EVENT << "Time from elevation: " << msSince(mElevationStartTime) << "ms";
    if (!switchGiven(ThinSetupArgsParser::kElevated)) {
        if (switchGiven(ThinSetupArgsParser::kNoLaunch)) {
            LOG_EVENT << "Won't launch Velmar due to command line switch.";
            mUpdateWorker->launchWebHelperService();
        } else {
            launchClient(0);
        }
    }
    LOG_EVENT << "Exit Thin Setup.";
    emit exitThinSetup();
}

void ThinSetupController::onThinSetupCanceled()
{
    LOG_EVENT << "Thin Setup canceled.";
    sendCancelTelemetry();
    if (mInstallDetails && mInstallDetails->isInstalled() && !switchGiven(ThinSetupArgsParser::kUseStagedUpdate))
        launchClient(1);
    emit emitCancelErrorLevel(ThinSetupError(ThinSetupError::kUserCancel));
    LOG_EVENT << "Exit Thin Setup.";
    emit exitThinSetup();
}

} // namespace ThinSetup
} // namespace Velmar
