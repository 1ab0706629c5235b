#include "ThinSetup/controllers/ThinSetupController.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "ThinSetup/controllers/SystemIdleWatchController.h"
#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/controllers/UpdateDownloadController.h"
#include "ThinSetup/controllers/UpdateUnpackController.h"
#include "ThinSetup/controllers/UpdateServiceController.h"
#include "ThinSetup/controllers/VelmarFolderController.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QState>

namespace Velmar {
namespace ThinSetup {

namespace {

using S = ThinSetupControllerState;

// The text as UTF-8, or `fallback` when it is empty.
QByteArray orText(const QString& text, const char* fallback)
{
    return text.isEmpty() ? QByteArray(fallback) : text.toUtf8();
}

// Asked once, while the transitions are built.
bool processHasPermissions()
{
    RestrictedAccessModeService* service = RestrictedAccessModeService::instance();
    return !service || service->currentProcessHasPermissions();
}

} // namespace

ThinSetupController::ThinSetupController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches)
    : IThinSetupController(installDetails, switches)
    , mDataSource(switches ? switches->value(ThinSetupArgsParser::kUpdateDataSource) : QString())
    , mStartTime(QDateTime::currentMSecsSinceEpoch())
{
}

ThinSetupController::~ThinSetupController() = default;

void ThinSetupController::initializeWorkers()
{
    mFolderWorker = new VelmarFolderController(mInstallDetails);
    mFolderWorker->setParent(this);
    mUpdateWorker = new UpdateController(mInstallDetails, mSwitches);
    mUpdateWorker->setParent(this);
    connect(mUpdateWorker, &UpdateController::updateProgressUpdated, this,
            &IThinSetupController::installProgressUpdated);
    mUpdateQueryWorker = new UpdateServiceController(mInstallDetails, mSwitches);
    mUpdateQueryWorker->setParent(this);
    connect(mUpdateQueryWorker, &UpdateServiceController::updateCheckComplete, this,
            &ThinSetupController::onUpdateQueryComplete, Qt::QueuedConnection);
    mDownloadWorker = new UpdateDownloadController(mInstallDetails);
    mDownloadWorker->setParent(this);
    connect(mDownloadWorker, &UpdateDownloadController::fileDownloadComplete, this,
            &ThinSetupController::onFileDownloadComplete, Qt::QueuedConnection);
    connect(mDownloadWorker, &UpdateDownloadController::fileDownloadFailed, this,
            &ThinSetupController::onFileDownloadFailed, Qt::DirectConnection);
    connect(mDownloadWorker, &UpdateDownloadController::downloadProgressUpdated, this,
            &IThinSetupController::installProgressUpdated);
    mUnpackWorker = new UpdateUnpackController(mInstallDetails);
    mUnpackWorker->setParent(this);
    connect(mUnpackWorker, &UpdateUnpackController::updateUnpackComplete, this,
            &ThinSetupController::onUpdateUnpackComplete, Qt::QueuedConnection);
    connect(mUnpackWorker, &UpdateUnpackController::updateUnpackError, this,
            &ThinSetupController::onUpdateUnpackError, Qt::QueuedConnection);
    connect(mUnpackWorker, &UpdateUnpackController::unpackProgressUpdated, this,
            &IThinSetupController::installProgressUpdated);
    mIdleWorker = new SystemIdleWatchController(mInstallDetails, mSwitches);
    mIdleWorker->setParent(this);
    connect(mIdleWorker, &SystemIdleWatchController::systemIsIdle, this, &ThinSetupController::onIdleWatchIdleDetected,
            Qt::QueuedConnection);
    connect(mIdleWorker, &SystemIdleWatchController::abortWait, this, &ThinSetupController::onIdleWatchAbortWait,
            Qt::QueuedConnection);
}

void ThinSetupController::initializeTransitions()
{
    connectHandlers();
    addNormalTransitions();
}

void ThinSetupController::connectHandlers()
{
    // Connected by name, so that the handlers can be told apart from onStateChange.
    const struct {
        int id;
        const char* handler;
    } handlers[] = {
        {S::kReadyToStart, SLOT(onReadyToStart())},
        {S::kWaitForSystemIdle, SLOT(onWaitForSystemIdle())},
        {S::kCreateTempDirectories, SLOT(onCreateTempDirectories())},
        {S::kQueryUpdateServer, SLOT(onQueryUpdateServer())},
        {S::kDetermineUpdateAvailability, SLOT(onDetermineUpdateAvailability())},
        {S::kDownloadClientEula, SLOT(onDownloadClientEula())},
        {S::kWaitingForInstallArguments, SLOT(onWaitingForInstallArguments())},
        {S::kDetermineUpdateType, SLOT(onDetermineUpdateType())},
        {S::kDownloadUpdateContent, SLOT(onDownloadUpdateContent())},
        {S::kUnpackUpdateContent, SLOT(onUnpackUpdateContent())},
        {S::kLaunchAndWaitForElevatedInstance, SLOT(onLaunchAndWaitForElevatedInstance())},
        {S::kPrepareElevatedSteps, SLOT(onPrepareElevatedSteps())},
        {S::kCopyUpdateData, SLOT(onCopyUpdateData())},
        {S::kRegisterClientInstall, SLOT(onRegisterClientInstall())},
        {S::kInstallDependencies, SLOT(onInstallDependencies())},
        {S::kPostInstall, SLOT(onPostInstall())},
        {S::kCompleted, SLOT(onThinSetupComplete())},
        {S::kCanceling, SLOT(onThinSetupCanceled())},
    };
    for (const auto& entry : handlers)
        if (QAbstractState* state = getState(entry.id))
            connect(state, SIGNAL(entered()), this, entry.handler);
}

void ThinSetupController::addNormalTransitions()
{
    const bool permitted = processHasPermissions();
    const bool elevated = mSwitches && mSwitches->flag(ThinSetupArgsParser::kElevated);
    using Signal = void (ThinSetupController::*)();
    const struct {
        int from;
        Signal signal;
        int to;
    } rows[] = {
        {S::kReadyToStart, &ThinSetupController::startThinSetup, S::kWaitForSystemIdle},
        {S::kReadyToStart, &ThinSetupController::skipToElevatedSteps, S::kPrepareElevatedSteps},
        {S::kWaitForSystemIdle, &ThinSetupController::systemReady,
         permitted ? S::kCreateTempDirectories : S::kQueryUpdateServer},
        {S::kCreateTempDirectories, &ThinSetupController::tempDirectoriesReady, permitted ? S::kQueryUpdateServer : S::kInvalid},
        {S::kQueryUpdateServer, &ThinSetupController::updateServerResponseReceived, S::kDetermineUpdateAvailability},
        {S::kQueryUpdateServer, &ThinSetupController::updateServerNotAvailable, S::kCompleted},
        {S::kDetermineUpdateAvailability, &ThinSetupController::updateIsAvailable, S::kDownloadClientEula},
        {S::kDetermineUpdateAvailability, &ThinSetupController::updateNotAvailable, S::kCompleted},
        {S::kDownloadClientEula, &ThinSetupController::clientEulaDownloaded, S::kWaitingForInstallArguments},
        {S::kWaitingForInstallArguments, &IThinSetupController::receivedInputInstallArguments, S::kDetermineUpdateType},
        {S::kWaitingForInstallArguments, &IThinSetupController::betaOptInStatusChanged, S::kQueryUpdateServer},
        {S::kWaitingForInstallArguments, &IThinSetupController::retryThinSetup, S::kReadyToStart},
        {S::kDetermineUpdateType, &ThinSetupController::updateTypeNoUpdate, S::kCompleted},
        {S::kDetermineUpdateType, &ThinSetupController::updateTypeUseStagedData,
         elevated ? S::kPrepareElevatedSteps : S::kLaunchAndWaitForElevatedInstance},
        {S::kDetermineUpdateType, &ThinSetupController::updateTypeUseStagedZip, S::kUnpackUpdateContent},
        {S::kDetermineUpdateType, &ThinSetupController::updateTypeDownloadRequired, S::kDownloadUpdateContent},
        {S::kDownloadUpdateContent, &ThinSetupController::updateDataDownloaded, S::kUnpackUpdateContent},
        {S::kUnpackUpdateContent, &ThinSetupController::updateDataUnpacked, S::kDetermineUpdateType},
        {S::kPrepareElevatedSteps, &ThinSetupController::elevatedStepsPrepared, S::kCopyUpdateData},
        {S::kCopyUpdateData, &ThinSetupController::updateDataCopied, S::kRegisterClientInstall},
        {S::kRegisterClientInstall, &ThinSetupController::clientInstallRegistered, S::kInstallDependencies},
        {S::kInstallDependencies, &ThinSetupController::dependenciesInstalled, S::kCompleted},
        {S::kLaunchAndWaitForElevatedInstance, &ThinSetupController::elevatedStepsComplete, S::kPostInstall},
        {S::kPostInstall, &ThinSetupController::postInstallStepsComplete, S::kCompleted},
    };
    for (const auto& row : rows) {
        auto* from = qobject_cast<QState*>(getState(row.from));
        QAbstractState* to = getState(row.to);
        if (from && to)
            from->addTransition(this, row.signal, to);
    }
}

void ThinSetupController::handleError(ThinSetupError error)
{
    if (mSwitches
        && (mSwitches->flag(ThinSetupArgsParser::kElevated) || mSwitches->flag(ThinSetupArgsParser::kSilent))) {
        quitWithErrorLevel(error.type);
        return;
    }
    recordInstallError(error);
}

void ThinSetupController::quitWithErrorLevel(int errorLevel)
{
    // The loop is the application's: it is ended from its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [errorLevel] { QCoreApplication::exit(errorLevel); }, Qt::QueuedConnection);
}

void ThinSetupController::recordInstallError(const ThinSetupError& error)
{
    const QString installed = mInstallDetails ? mInstallDetails->getInstalledVersion() : QString();
    const QString available = updateWorkerValues().available.version;
    GetTelemetryInterface()->Metric_THINSETUP_INSTALL_ERROR(
        orText(installed, "UNKNOWN").constData(), orText(available, "UNKNOWN").constData(), error.type, error.code,
        error.retryable != 0, error.toString().toUtf8().constData(), commandLineForTelemetry().toUtf8().constData());
}

ThinSetupController::UpdateWorkerValues ThinSetupController::updateWorkerValues() const
{
    UpdateWorkerValues values;
    if (!mUpdateWorker)
        return values;
    values.present = true;
    values.installedVersion = mUpdateWorker->getInstalledVersion();
    values.available = mUpdateWorker->availableUpdate;
    values.arguments = mUpdateWorker->getInstallArguments();
    values.launchedThroughService = mUpdateWorker->elevatedViaService;
    return values;
}

bool ThinSetupController::unattendedModeGiven() const
{
    const QString mode = mSwitches ? mSwitches->value(ThinSetupArgsParser::kUnattendedMode) : QString();
    return mode.compare(QLatin1String("Service"), Qt::CaseInsensitive) == 0
        || mode.compare(QLatin1String("ClientRestart"), Qt::CaseInsensitive) == 0;
}

QString ThinSetupController::unattendedType() const
{
    return mSwitches ? mSwitches->value(ThinSetupArgsParser::kUnattendedMode).toLower() : QString();
}

void ThinSetupController::sendVersionInfoTelemetry(const Velmar::Services::AvailableUpdate& available)
{
    const QString installed = mInstallDetails ? mInstallDetails->getInstalledVersion() : QString();
    const QString staged = mInstallDetails ? mInstallDetails->stagedVersion() : QString();
    GetTelemetryInterface()->Metric_THINSETUP_VERSIONINFO(
        installed.toUtf8().constData(), static_cast<bool>(Velmar::Services::readSetting(Velmar::Services::SETTING_BETAOPTIN)),
        available.version.toUtf8().constData(),
        available.buildType.compare(QLatin1String("BETA"), Qt::CaseInsensitive) == 0, staged.toUtf8().constData());
}

void ThinSetupController::sendInstallOptionsTelemetry()
{
    if (mInstallOptionsTelemetrySent || (mSwitches && mSwitches->flag(ThinSetupArgsParser::kHandoff)))
        return;
    mInstallOptionsTelemetrySent = true;
    const UpdateWorkerValues worker = updateWorkerValues();
    const ThinSetupInstallArguments& arguments = worker.arguments;
    GetTelemetryInterface()->Metric_THINSETUP_OPTIONS(
        arguments.desktopShortcut, arguments.startMenuShortcut, arguments.autostart, arguments.keepClientUpToDate,
        !arguments.telemetryOptOut, arguments.betaOptIn, arguments.installFolder.toUtf8().constData(),
        arguments.language.toUtf8().constData(), static_cast<unsigned int>(mInstallWaitInfo.eulaVersion),
        worker.available.version.toUtf8().constData(), commandLineForTelemetry().toUtf8().constData());
}

void ThinSetupController::sendUpdateOptionsTelemetry(bool accepted, bool keepUpToDate, bool eulaRequired,
                                                     quint32 eulaVersion)
{
    const QString language = mInstallDetails ? mInstallDetails->language() : QString();
    GetTelemetryInterface()->Metric_THINSETUP_UPDATE_OPTIONS(
        accepted, keepUpToDate, language.toUtf8().constData(), eulaRequired, eulaVersion,
        updateWorkerValues().available.version.toUtf8().constData(), unattendedModeGiven(),
        unattendedType().toUtf8().constData(), commandLineForTelemetry().toUtf8().constData());
}

ThinSetupController::InstallRecord ThinSetupController::installRecord() const
{
    const UpdateWorkerValues worker = updateWorkerValues();
    const bool staged = mSwitches && mSwitches->flag(ThinSetupArgsParser::kUseStagedUpdate);
    InstallRecord record;
    record.over = orText(worker.present ? worker.installedVersion : QString(), "NONE");
    record.iver = orText(worker.available.version, "UNKNOWN");
    record.btyp = orText(worker.available.buildType, "UNKNOWN");
    record.dsrc = orText(mDataSource, "UNKNOWN");
    record.updt = worker.present && mInstallDetails && mInstallDetails->isInstalled() && !staged;
    record.unat = unattendedModeGiven();
    record.unty = unattendedType().toUtf8();
    record.thck = staged;
    record.boi = worker.arguments.betaOptIn;
    record.up2d = worker.arguments.keepClientUpToDate;
    record.hdwr = !worker.arguments.telemetryOptOut;
    record.locl = worker.arguments.language.toUtf8();
    record.path = worker.arguments.installFolder.toUtf8();
    record.cmdl = commandLineForTelemetry().toUtf8();
    return record;
}

bool ThinSetupController::determineDataSource(const QString& source)
{
    if (!mDataSource.isEmpty() || (mSwitches && mSwitches->flag(ThinSetupArgsParser::kHandoff)))
        return false;
    mDataSource = source;
    const InstallRecord r = installRecord();
    LOG_EVENT << "Send pre-install telemetry.  Previous version: " << r.over << " Version to be installed: " << r.iver;
    GetTelemetryInterface()->Metric_THINSETUP_INSTALL_START(
        r.over.constData(), r.iver.constData(), r.btyp.constData(), r.dsrc.constData(), r.updt, r.unat,
        r.unty.constData(), r.thck, r.boi, r.up2d, r.hdwr, r.locl.constData(), r.path.constData(), r.cmdl.constData());
    return true;
}

void ThinSetupController::sendInstallSuccessTelemetry()
{
    const InstallRecord r = installRecord();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 fromStart = now - mStartTime;
    const qint64 fromElevation = mElevationStartTime ? now - mElevationStartTime : 0;
    const bool viaService = updateWorkerValues().launchedThroughService;
    LOG_EVENT << "Send post-install telemetry.  Previous version: " << r.over << " Installed version: " << r.iver;
    LOG_EVENT << "Time from start: " << fromStart << " ms  Time from elevation: " << fromElevation
              << "ms   Service used: " << viaService;
    GetTelemetryInterface()->Metric_THINSETUP_INSTALL_SUCCESS(
        r.over.constData(), r.iver.constData(), r.btyp.constData(), r.dsrc.constData(), r.updt, r.unat,
        r.unty.constData(), r.thck, r.boi, r.up2d, r.hdwr, r.locl.constData(), r.path.constData(), r.cmdl.constData(),
        static_cast<int>(fromStart), static_cast<int>(fromElevation), viaService);
}

void ThinSetupController::sendCancelTelemetry()
{
    GetTelemetryInterface()->Metric_THINSETUP_CANCEL(getCurrentState().toString().toUtf8().constData());
}

} // namespace ThinSetup
} // namespace Velmar
