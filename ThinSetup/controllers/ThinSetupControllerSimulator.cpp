#include "ThinSetup/controllers/ThinSetupControllerSimulator.h"

#include "ThinSetup/controllers/SystemIdleWatchController.h"
#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceLocale.h"

#include <QCoreApplication>
#include <QState>
#include <QTimer>

namespace Velmar {
namespace ThinSetup {

namespace {

using S = ThinSetupControllerState;
using A = ThinSetupArgsParser;

const char kSimulatedVersion[] = "10.0.1.9999";
constexpr int kQueryMs = 5000;
constexpr int kProgressStepMs = 300;
constexpr int kElevatedInstanceMs = 5000;
constexpr int kCopyMs = 4000;
constexpr int kRegisterMs = 1000;
constexpr int kDependenciesMs = 2000;

} // namespace

ThinSetupControllerSimulator::ThinSetupControllerSimulator(VelmarInstallDetails* installDetails,
                                                           ThinSetupArgsParser* switches)
    : IThinSetupController(installDetails, switches)
{
    mInstallArgumentsGiven = switchGiven(A::kSilent);
}

ThinSetupControllerSimulator::~ThinSetupControllerSimulator() = default;

bool ThinSetupControllerSimulator::switchGiven(int id) const
{
    return mSwitches && mSwitches->flag(static_cast<A::ArgumentId>(id));
}

void ThinSetupControllerSimulator::initializeWorkers()
{
    mUpdateLogic = std::make_unique<UpdateController>(mInstallDetails, mSwitches);
    mIdleWatcher = std::make_unique<SystemIdleWatchController>(mInstallDetails, mSwitches);
    connect(mIdleWatcher.get(), &SystemIdleWatchController::systemIsIdle, this,
            &ThinSetupControllerSimulator::onIdleWatchIdleDetected, Qt::QueuedConnection);
    connect(mIdleWatcher.get(), &SystemIdleWatchController::abortWait, this,
            &ThinSetupControllerSimulator::onIdleWatchAbortWait, Qt::QueuedConnection);
}

void ThinSetupControllerSimulator::initializeTransitions()
{
    connectHandlers();
    addNormalTransitions();
}

void ThinSetupControllerSimulator::connectHandlers()
{
    using Handler = void (ThinSetupControllerSimulator::*)();
    const struct {
        int id;
        Handler handler;
    } handlers[] = {
        {S::kReadyToStart, &ThinSetupControllerSimulator::onReadyToStart},
        {S::kWaitForSystemIdle, &ThinSetupControllerSimulator::onWaitForSystemIdle},
        {S::kCreateTempDirectories, &ThinSetupControllerSimulator::onCreateTempDirectories},
        {S::kQueryUpdateServer, &ThinSetupControllerSimulator::onQueryUpdateServer},
        {S::kDetermineUpdateAvailability, &ThinSetupControllerSimulator::onDetermineUpdateAvailability},
        {S::kDownloadClientEula, &ThinSetupControllerSimulator::onDownloadClientEula},
        {S::kWaitingForInstallArguments, &ThinSetupControllerSimulator::onWaitingForInstallArguments},
        {S::kDetermineUpdateType, &ThinSetupControllerSimulator::onDetermineUpdateType},
        {S::kDownloadUpdateContent, &ThinSetupControllerSimulator::onDownloadUpdateContent},
        {S::kUnpackUpdateContent, &ThinSetupControllerSimulator::onUnpackUpdateContent},
        {S::kLaunchAndWaitForElevatedInstance, &ThinSetupControllerSimulator::onLaunchAndWaitForElevatedInstance},
        {S::kCopyUpdateData, &ThinSetupControllerSimulator::onCopyUpdateData},
        {S::kRegisterClientInstall, &ThinSetupControllerSimulator::onRegisterClientInstall},
        {S::kInstallDependencies, &ThinSetupControllerSimulator::onInstallDependencies},
        {S::kPostInstall, &ThinSetupControllerSimulator::onPostInstall},
        {S::kCompleted, &ThinSetupControllerSimulator::onThinSetupComplete},
        {S::kCanceling, &ThinSetupControllerSimulator::onThinSetupCanceled},
    };
    for (const auto& entry : handlers)
        if (auto* state = qobject_cast<QState*>(getState(entry.id)))
            connect(state, &QState::entered, this, entry.handler);
}

void ThinSetupControllerSimulator::addNormalTransitions()
{
    // There are no elevated steps to prepare: the elevated copy, and a simulated failing copy,
    // go from the staged data straight to the copy.
    const bool toCopy = switchGiven(A::kElevated) || (mSwitches && mSwitches->simulateErrorMode() == kDelete);
    using Signal = void (ThinSetupControllerSimulator::*)();
    using Base = void (IThinSetupController::*)();
    const struct {
        int from;
        Signal signal;
        Base baseSignal;
        int to;
    } rows[] = {
        {S::kReadyToStart, &ThinSetupControllerSimulator::startThinSetup, nullptr, S::kWaitForSystemIdle},
        {S::kReadyToStart, &ThinSetupControllerSimulator::skipToElevatedSteps, nullptr, S::kCopyUpdateData},
        {S::kWaitForSystemIdle, &ThinSetupControllerSimulator::systemReady, nullptr, S::kCreateTempDirectories},
        {S::kCreateTempDirectories, &ThinSetupControllerSimulator::tempDirectoriesReady, nullptr, S::kQueryUpdateServer},
        {S::kQueryUpdateServer, &ThinSetupControllerSimulator::updateServerResponseReceived, nullptr,
         S::kDetermineUpdateAvailability},
        {S::kQueryUpdateServer, &ThinSetupControllerSimulator::updateServerNotAvailable, nullptr, S::kCompleted},
        {S::kDetermineUpdateAvailability, &ThinSetupControllerSimulator::updateIsAvailable, nullptr,
         S::kDownloadClientEula},
        {S::kDetermineUpdateAvailability, &ThinSetupControllerSimulator::updateNotAvailable, nullptr, S::kCompleted},
        {S::kDownloadClientEula, &ThinSetupControllerSimulator::clientEulaDownloaded, nullptr,
         S::kWaitingForInstallArguments},
        {S::kWaitingForInstallArguments, nullptr, &IThinSetupController::receivedInputInstallArguments,
         S::kDetermineUpdateType},
        {S::kWaitingForInstallArguments, nullptr, &IThinSetupController::betaOptInStatusChanged, S::kQueryUpdateServer},
        {S::kDetermineUpdateType, &ThinSetupControllerSimulator::updateTypeNoUpdate, nullptr, S::kCompleted},
        {S::kDetermineUpdateType, &ThinSetupControllerSimulator::updateTypeUseStagedData, nullptr,
         toCopy ? S::kCopyUpdateData : S::kLaunchAndWaitForElevatedInstance},
        {S::kDetermineUpdateType, &ThinSetupControllerSimulator::updateTypeUseStagedZip, nullptr, S::kUnpackUpdateContent},
        {S::kDetermineUpdateType, &ThinSetupControllerSimulator::updateTypeDownloadRequired, nullptr,
         S::kDownloadUpdateContent},
        {S::kDownloadUpdateContent, &ThinSetupControllerSimulator::updateDataDownloaded, nullptr, S::kUnpackUpdateContent},
        {S::kUnpackUpdateContent, &ThinSetupControllerSimulator::updateDataUnpacked, nullptr, S::kDetermineUpdateType},
        {S::kCopyUpdateData, &ThinSetupControllerSimulator::updateDataCopied, nullptr, S::kRegisterClientInstall},
        {S::kRegisterClientInstall, &ThinSetupControllerSimulator::clientInstallRegistered, nullptr,
         S::kInstallDependencies},
        {S::kInstallDependencies, &ThinSetupControllerSimulator::dependenciesInstalled, nullptr, S::kCompleted},
        {S::kLaunchAndWaitForElevatedInstance, &ThinSetupControllerSimulator::elevatedStepsComplete, nullptr,
         S::kPostInstall},
        {S::kPostInstall, &ThinSetupControllerSimulator::postInstallStepsComplete, nullptr, S::kCompleted},
    };
    for (const auto& row : rows) {
        auto* from = qobject_cast<QState*>(getState(row.from));
        QAbstractState* to = getState(row.to);
        if (!from || !to)
            continue;
        if (row.signal)
            from->addTransition(this, row.signal, to);
        else
            from->addTransition(this, row.baseSignal, to);
    }
}

void ThinSetupControllerSimulator::handleError(ThinSetupError error)
{
    if (!switchGiven(A::kElevated) && !switchGiven(A::kSilent))
        return;
    const int errorLevel = error.type;
    // The loop is the application's: it is ended from its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [errorLevel] { QCoreApplication::exit(errorLevel); }, Qt::QueuedConnection);
}

void ThinSetupControllerSimulator::provideInputInstallArguments(ThinSetupInstallArguments arguments)
{
    if (!mUpdateLogic) {
        LOG_ERROR << "provideInputInstallArguments: the simulator has not started.";
        return;
    }
    const ThinSetupInstallArguments current = mUpdateLogic->getInstallArguments();
    LOG_EVENT << "Received install arguments.";
    mUpdateLogic->setInstallArguments(arguments);
    mUpdateLogic->saveAcceptedEulaVersion();
    mInstallArgumentsGiven = true;
    if (arguments.betaOptIn == current.betaOptIn) {
        emit receivedInputInstallArguments();
        return;
    }
    emitBusy();
    emit betaOptInStatusChanged();
}

void ThinSetupControllerSimulator::provideInputUpdateArguments(ThinSetupUpdateArguments arguments)
{
    if (arguments.acceptUpdate) {
        mInstallArgumentsGiven = true;
        emit receivedInputInstallArguments();
        return;
    }
    LOG_EVENT << "User declined update.";
    emit cancelThinSetup();
}

void ThinSetupControllerSimulator::provideInputUserRetry()
{
    LOG_EVENT << "User retry.";
    emit retryThinSetup();
}

void ThinSetupControllerSimulator::provideInputUserCancel()
{
    LOG_EVENT << "User cancel.";
    emit cancelThinSetup();
}

void ThinSetupControllerSimulator::emitBusy()
{
    ThinSetupInstallationProgress busy;
    busy.state = ThinSetupInstallationProgress::kBusy;
    busy.progressType = 2;
    busy.value = 0.0f;
    emit installProgressUpdated(busy);
}

void ThinSetupControllerSimulator::emitAfter(int ms, void (ThinSetupControllerSimulator::*signal)())
{
    QTimer::singleShot(stepDelay(ms), this, [this, signal] { (this->*signal)(); });
}

bool ThinSetupControllerSimulator::injectError(SimulatedError step)
{
    if (mErrorRaised || !mSwitches || mSwitches->simulateErrorMode() != step)
        return false;
    const struct {
        SimulatedError step;
        int type;
        bool retryable;
        const char* text;
        const char* message;
    } errors[] = {
        {kQuery, ThinSetupError::kUpdateServiceError, true, "", "Error when querying update service"},
        {kDownload, ThinSetupError::kDownloadError, true, "", "Error when downloading update"},
        {kUnpack, ThinSetupError::kUnpackDataError, false, "", "Error when unpacking update"},
        {kUac, ThinSetupError::kLaunchExecutableFailedUserCanceled, true, "", "Error when launching elevated instance"},
        // The text names the program that holds the file the copy could not replace.
        {kDelete, ThinSetupError::kFileDeleteError, false, "notepad++", "Error when copying update data."},
    };
    for (const auto& row : errors) {
        if (row.step != step)
            continue;
        mErrorRaised = true;
        ThinSetupError error(row.type);
        error.retryable = row.retryable ? 1 : 0;
        error.text = QString::fromLatin1(row.text);
        THINSETUP_ERROR_CONTEXT(&error) << row.message;
        emit ThinSetupController_error(error);
        return true;
    }
    return false;
}

ThinSetupInstallArguments ThinSetupControllerSimulator::defaultInstallArguments() const
{
    // The install details pretend the simulated install or update, so the update logic's defaults
    // name the client folder for an update and the default folder for an install; the page picks
    // the language itself.
    ThinSetupInstallArguments defaults = mUpdateLogic->getDefaultInstallArguments();
    defaults.language.clear();
    return defaults;
}

void ThinSetupControllerSimulator::onReadyToStart()
{
    LOG_EVENT << "Setup Controller Ready.";
    if (switchGiven(A::kElevated))
        emit skipToElevatedSteps();
    if (switchGiven(A::kHandoff))
        emitBusy();
    if ((mInstallDetails && !mInstallDetails->isInstalled()) || switchGiven(A::kUseStagedUpdate))
        emit userInterfaceRequired();
    // In the elevated copy the machine has already left this state and ignores it.
    emit startThinSetup();
}

void ThinSetupControllerSimulator::onWaitForSystemIdle()
{
    if (switchGiven(A::kHandoff) || !switchGiven(A::kWaitForSystemIdle)) {
        emit systemReady();
        return;
    }
    // Nothing was queried: there is no version on offer yet.
    mIdleWatcher->waitForSystemIdle(QString());
}

void ThinSetupControllerSimulator::onCreateTempDirectories()
{
    emit tempDirectoriesReady();
}

void ThinSetupControllerSimulator::onQueryUpdateServer()
{
    if (switchGiven(A::kHandoff)) {
        LOG_EVENT << "Running from handoff.  Skipping update server query.";
        emit updateServerResponseReceived();
        return;
    }
    LOG_EVENT << "Querying update server.";
    emitAfter(kQueryMs, &ThinSetupControllerSimulator::updateServerResponseReceived);
}

void ThinSetupControllerSimulator::onDetermineUpdateAvailability()
{
    if (injectError(kQuery))
        return;
    emit updateIsAvailable();
}

void ThinSetupControllerSimulator::onDownloadClientEula()
{
    const QString locale = Services::PlatformService::getEulaLocale(mSwitches ? mSwitches->value(A::kEulaLocale) : QString());
    setEulaFilePath(QStringLiteral(":/Resources/eula/%1.html").arg(locale));
    emit clientEulaDownloaded();
}

void ThinSetupControllerSimulator::onWaitingForInstallArguments()
{
    if (mInstallArgumentsGiven || switchGiven(A::kHandoff)) {
        LOG_EVENT << "Install arguments not required.";
        emit receivedInputInstallArguments();
        return;
    }
    LOG_EVENT << "Waiting for install arguments.";
    ThinSetupInstallArgumentsWaitInfo info;
    info.valid = 0;
    info.version = QString::fromLatin1(kSimulatedVersion);
    info.releaseNotes = getReleaseNotesUrl(info.version);
    info.install = mSwitches && mSwitches->simulateMode() == 1;
    info.eulaAcceptanceRequired = true;
    info.eulaPath = eulaFilePath();
    info.eulaVersion = 0;
    info.defaultArguments = defaultInstallArguments();
    emit waitingForInstallArguments(info);
}

void ThinSetupControllerSimulator::onDetermineUpdateType()
{
    emitBusy();
    if (switchGiven(A::kForceCreateTempHandoff)) {
        // A failed hand-off leaves the machine where it is.
        if (mUpdateLogic->performThinSetupHandoff(QStringLiteral("simulator")).isNoError())
            emit exitThinSetup();
        return;
    }
    if (!mDownloaded)
        emit updateTypeDownloadRequired();
    else if (!mUnpacked)
        emit updateTypeUseStagedZip();
    else
        emit updateTypeUseStagedData();
}

void ThinSetupControllerSimulator::onDownloadUpdateContent()
{
    mDownloadCounter = 0;
    QTimer::singleShot(stepDelay(kProgressStepMs), this, &ThinSetupControllerSimulator::onSimulateDownloadProgress);
}

void ThinSetupControllerSimulator::onSimulateDownloadProgress()
{
    advanceProgress({mDownloadCounter, kDownload, 0, mDownloaded, &ThinSetupControllerSimulator::updateDataDownloaded,
                     &ThinSetupControllerSimulator::onSimulateDownloadProgress});
}

void ThinSetupControllerSimulator::onUnpackUpdateContent()
{
    mUnpackCounter = 0;
    QTimer::singleShot(stepDelay(kProgressStepMs), this, &ThinSetupControllerSimulator::onSimulateUnpackProgress);
}

void ThinSetupControllerSimulator::onSimulateUnpackProgress()
{
    advanceProgress({mUnpackCounter, kUnpack, 1, mUnpacked, &ThinSetupControllerSimulator::updateDataUnpacked,
                     &ThinSetupControllerSimulator::onSimulateUnpackProgress});
}

void ThinSetupControllerSimulator::advanceProgress(const ProgressStep& step)
{
    ++step.counter;
    if (step.counter > 50 && injectError(step.error))
        return;
    ThinSetupInstallationProgress progress;
    progress.state = ThinSetupInstallationProgress::kInProgress;
    progress.progressType = step.progressType;
    progress.value = static_cast<float>(step.counter);
    emit installProgressUpdated(progress);
    if (step.counter >= 100) {
        step.done = true;
        (this->*step.finished)();
        return;
    }
    QTimer::singleShot(stepDelay(kProgressStepMs), this, step.next);
}

void ThinSetupControllerSimulator::onLaunchAndWaitForElevatedInstance()
{
    emitBusy();
    if (injectError(kUac))
        return;
    emitAfter(kElevatedInstanceMs, &ThinSetupControllerSimulator::elevatedStepsComplete);
}

void ThinSetupControllerSimulator::onCopyUpdateData()
{
    LOG_EVENT << "Copy update data.";
    if (injectError(kDelete))
        return;
    emitAfter(kCopyMs, &ThinSetupControllerSimulator::updateDataCopied);
}

void ThinSetupControllerSimulator::onRegisterClientInstall()
{
    LOG_EVENT << "Register client install.";
    emitAfter(kRegisterMs, &ThinSetupControllerSimulator::clientInstallRegistered);
}

void ThinSetupControllerSimulator::onInstallDependencies()
{
    LOG_EVENT << "Install dependencies.";
    emitAfter(kDependenciesMs, &ThinSetupControllerSimulator::dependenciesInstalled);
}

void ThinSetupControllerSimulator::onPostInstall()
{
    LOG_EVENT << "Post install.";
    emit postInstallStepsComplete();
}

void ThinSetupControllerSimulator::onThinSetupComplete()
{
    LOG_EVENT << "Thin Setup Complete.";
    // Nothing is started: the simulated client only shows in the log.
    if (!switchGiven(A::kElevated))
        LOG_EVENT << "Launching Velmar.";
    emit exitThinSetup();
}

void ThinSetupControllerSimulator::onThinSetupCanceled()
{
    LOG_EVENT << "Thin Setup canceled.";
    emit exitThinSetup();
}

void ThinSetupControllerSimulator::onIdleWatchIdleDetected()
{
    LOG_EVENT << "System idle detected, proceeding.";
    emit systemReady();
}

void ThinSetupControllerSimulator::onIdleWatchAbortWait()
{
    LOG_EVENT << "Thin Setup wait for idle aborted.";
    emit exitThinSetup();
}

} // namespace ThinSetup
} // namespace Velmar
