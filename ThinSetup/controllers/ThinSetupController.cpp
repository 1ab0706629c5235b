#include "ThinSetup/controllers/ThinSetupController.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "ThinSetup/controllers/SystemIdleWatchController.h"
#include "ThinSetup/controllers/VelmarFolderController.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QState>

namespace Velmar {
namespace ThinSetup {

namespace {

using S = ThinSetupControllerState;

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
    // The update worker that holds the available version is not part of this build yet.
    const QString available;
    GetTelemetryInterface()->Metric_THINSETUP_INSTALL_ERROR(
        (installed.isEmpty() ? QStringLiteral("UNKNOWN") : installed).toUtf8().constData(),
        (available.isEmpty() ? QStringLiteral("UNKNOWN") : available).toUtf8().constData(), error.type, error.code,
        error.retryable != 0, error.toString().toUtf8().constData(), commandLineForTelemetry().toUtf8().constData());
}

void ThinSetupController::provideInputInstallArguments(ThinSetupInstallArguments)
{
    LOG_ERROR << "provideInputInstallArguments: install choices cannot be taken in this build.";
}

void ThinSetupController::provideInputUpdateArguments(ThinSetupUpdateArguments)
{
    LOG_ERROR << "provideInputUpdateArguments: update choices cannot be taken in this build.";
}

void ThinSetupController::provideInputUserRetry()
{
    emit retryThinSetup();
}

void ThinSetupController::provideInputUserCancel()
{
    emit cancelThinSetup();
}

void ThinSetupController::failUnavailableStep(const char* handler)
{
    ThinSetupError error(ThinSetupError::kUnknownError);
    THINSETUP_ERROR_CONTEXT(&error) << handler << ": this install step is not available.";
    emit ThinSetupController_error(error);
}

void ThinSetupController::endUnavailableRun(const char* handler)
{
    LOG_ERROR << handler << ": the end of a run is not available; ending with an error.";
    emit emitCancelErrorLevel(ThinSetupError(ThinSetupError::kUnknownError));
    emit exitThinSetup();
}

void ThinSetupController::onReadyToStart() { failUnavailableStep("onReadyToStart"); }
void ThinSetupController::onWaitForSystemIdle() { failUnavailableStep("onWaitForSystemIdle"); }
void ThinSetupController::onCreateTempDirectories() { failUnavailableStep("onCreateTempDirectories"); }
void ThinSetupController::onQueryUpdateServer() { failUnavailableStep("onQueryUpdateServer"); }
void ThinSetupController::onDetermineUpdateAvailability() { failUnavailableStep("onDetermineUpdateAvailability"); }
void ThinSetupController::onDownloadClientEula() { failUnavailableStep("onDownloadClientEula"); }
void ThinSetupController::onWaitingForInstallArguments() { failUnavailableStep("onWaitingForInstallArguments"); }
void ThinSetupController::onDetermineUpdateType() { failUnavailableStep("onDetermineUpdateType"); }
void ThinSetupController::onDownloadUpdateContent() { failUnavailableStep("onDownloadUpdateContent"); }
void ThinSetupController::onUnpackUpdateContent() { failUnavailableStep("onUnpackUpdateContent"); }
void ThinSetupController::onLaunchAndWaitForElevatedInstance() { failUnavailableStep("onLaunchAndWaitForElevatedInstance"); }
void ThinSetupController::onPrepareElevatedSteps() { failUnavailableStep("onPrepareElevatedSteps"); }
void ThinSetupController::onCopyUpdateData() { failUnavailableStep("onCopyUpdateData"); }
void ThinSetupController::onRegisterClientInstall() { failUnavailableStep("onRegisterClientInstall"); }
void ThinSetupController::onInstallDependencies() { failUnavailableStep("onInstallDependencies"); }
void ThinSetupController::onPostInstall() { failUnavailableStep("onPostInstall"); }
void ThinSetupController::onThinSetupComplete() { endUnavailableRun("onThinSetupComplete"); }
void ThinSetupController::onThinSetupCanceled() { endUnavailableRun("onThinSetupCanceled"); }

void ThinSetupController::onUpdateQueryComplete(ThinSetupError)
{
    LOG_ERROR << "onUpdateQueryComplete: the update query result is not handled in this build.";
}

void ThinSetupController::onIdleWatchIdleDetected()
{
    LOG_ERROR << "onIdleWatchIdleDetected: the idle result is not handled in this build.";
}

void ThinSetupController::onIdleWatchAbortWait()
{
    LOG_ERROR << "onIdleWatchAbortWait: the abort of the idle wait is not handled in this build.";
}

void ThinSetupController::onFileDownloadComplete(QString)
{
    LOG_ERROR << "onFileDownloadComplete: download results are not handled in this build.";
}

void ThinSetupController::onFileDownloadFailed(ThinSetupError)
{
    LOG_ERROR << "onFileDownloadFailed: download results are not handled in this build.";
}

void ThinSetupController::onUpdateUnpackComplete(QString)
{
    LOG_ERROR << "onUpdateUnpackComplete: unpack results are not handled in this build.";
}

void ThinSetupController::onUpdateUnpackError(int, QString)
{
    LOG_ERROR << "onUpdateUnpackError: unpack results are not handled in this build.";
}

} // namespace ThinSetup
} // namespace Velmar
