#include "ThinSetup/util/ThinSetupUIController.h"

#include "ThinSetup/util/VelmarInstallDetails.h"

#include "services/log/Logger.h"
#include "services/platform/PlatformServiceDesktop.h"

#include <QDir>
#include <QFileInfo>
#include <QState>
#include <QUrl>

namespace Velmar {
namespace ThinSetup {

namespace {

using S = ThinSetupUIControllerState;

const QString kProductFolder = QStringLiteral("Velmar");

} // namespace

ThinSetupUIController::ThinSetupUIController(QObject* viewController, VelmarInstallDetails* installDetails,
                                             ThinSetupArgsParser* switches)
    : mViewController(viewController), mInstallDetails(installDetails), mSwitches(switches)
{
    registerThinSetupMetaTypes();
    qRegisterMetaType<ThinSetupUIControllerState>("Velmar::ThinSetup::ThinSetupUIControllerState");
    if (viewController)
        connect(viewController, SIGNAL(chooseFolderFinished(QString)), this,
                SLOT(onViewControllerChooseFolderFinished(QString)), Qt::QueuedConnection);
}

ThinSetupUIPageData ThinSetupUIController::pageData() const
{
    std::lock_guard<std::mutex> guard(mPageDataLock);
    return mPageData;
}

ThinSetupUIControllerState ThinSetupUIController::currentState() const
{
    std::lock_guard<std::mutex> guard(mPageDataLock);
    return mPageData.state;
}

void ThinSetupUIController::startThinSetupUIController()
{
    if (!mStarted) {
        mStarted = true;
        buildStates();
        const QString folder = mInstallDetails ? mInstallDetails->getDefaultInstallPath() : QString();
        std::lock_guard<std::mutex> guard(mPageDataLock);
        mPageData.selectedFolder = folder;
        mPageData.installEnabled = !folder.isEmpty();
    }
    if (!isRunning())
        start();
}

void ThinSetupUIController::addTransition(S::value from, void (ThinSetupUIController::*signal)(), S::value to)
{
    mStatesByValue.value(from)->addTransition(this, signal, mStatesByValue.value(to));
}

void ThinSetupUIController::buildStates()
{
    for (int value = S::kError; value <= S::kCompleted; ++value) {
        auto* state = new QState(this);
        connect(state, &QState::entered, this, &ThinSetupUIController::onStateChange);
        mStatesByValue.insert(value, state);
        mValuesByState.insert(state, value);
    }
    setInitialState(mStatesByValue.value(S::kReadyToStart));

    // The window's close asks for the warning from anywhere, the warning itself included.
    for (QState* state : qAsConst(mStatesByValue))
        state->addTransition(this, &ThinSetupUIController::displayCancellationWarning,
                             mStatesByValue.value(S::kDisplayCancellationWarning));

    // Every page state shows errors; the error page, the cancelled and the completed state drop them.
    for (int value = S::kReadyToStart; value <= S::kDisplayCancellationWarning; ++value) {
        auto* transition = new UIErrorTransition(this, mStatesByValue.value(value));
        transition->setTargetState(mStatesByValue.value(S::kError));
    }
    addTransition(S::kError, &ThinSetupUIController::retryThinSetup, S::kReadyToStart);

    using C = ThinSetupUIController;
    const auto entered = [this](S::value value, void (C::*slot)()) {
        connect(mStatesByValue.value(value), &QState::entered, this, slot);
    };
    entered(S::kReadyToStart, &C::onReadyToStart);
    entered(S::kDisplayStartingScreen, &C::onDisplayStartingScreen);
    entered(S::kDisplaySplashScreen, &C::onDisplaySplashScreen);
    entered(S::kDisplayInstallationOptions, &C::onDisplayInstallationOptions);
    entered(S::kDisplayUpdateOptions, &C::onDisplayUpdateOptions);
    entered(S::kDisplayUpdateEula, &C::onDisplayUpdateEula);
    entered(S::kDisplayInstallationBusy, &C::onDisplayInstallationBusy);
    entered(S::kDisplayInstallationProgress, &C::onDisplayInstallationProgress);
    entered(S::kDisplayCancellationWarning, &C::onDisplayCancellationWarning);
    entered(S::kDisplayInstallationComplete, &C::onDisplayInstallationComplete);
    entered(S::kCompleted, &C::onThinSetupComplete);

    addTransition(S::kReadyToStart, &C::startThinSetupUI, S::kDisplayStartingScreen);
    addTransition(S::kDisplayStartingScreen, &C::showSplashScreen, S::kDisplaySplashScreen);
    addTransition(S::kDisplayStartingScreen, &C::showInstallationOptions, S::kDisplayInstallationOptions);
    addTransition(S::kDisplayStartingScreen, &C::showUpdateOptions, S::kDisplayUpdateOptions);
    const auto toProgressPages = [this](S::value from, bool busy, bool progress) {
        if (busy)
            addTransition(from, &C::showInstallationBusy, S::kDisplayInstallationBusy);
        if (progress)
            addTransition(from, &C::showInstallationProgress, S::kDisplayInstallationProgress);
        addTransition(from, &C::showInstallationComplete, S::kDisplayInstallationComplete);
        addTransition(from, &C::finishThinSetupUI, S::kCompleted);
    };
    toProgressPages(S::kDisplayStartingScreen, true, true);
    addTransition(S::kDisplayUpdateOptions, &C::showUpdateEula, S::kDisplayUpdateEula);
    toProgressPages(S::kDisplayUpdateOptions, true, true);
    addTransition(S::kDisplayUpdateEula, &C::showUpdateOptions, S::kDisplayUpdateOptions);
    toProgressPages(S::kDisplayUpdateEula, true, true);
    addTransition(S::kDisplaySplashScreen, &C::showInstallationOptions, S::kDisplayInstallationOptions);
    toProgressPages(S::kDisplaySplashScreen, true, true);
    toProgressPages(S::kDisplayInstallationOptions, true, true);
    toProgressPages(S::kDisplayInstallationBusy, false, true);
    toProgressPages(S::kDisplayInstallationProgress, true, false);
    addTransition(S::kDisplayCancellationWarning, &C::cancelThinSetup, S::kCompleted);
    addTransition(S::kDisplayCancellationWarning, &C::retryThinSetup, S::kReadyToStart);
    addTransition(S::kDisplayInstallationComplete, &C::finishThinSetupUI, S::kCompleted);
}

void ThinSetupUIController::onStateChange()
{
    auto* state = qobject_cast<QState*>(sender());
    if (!state || !mValuesByState.contains(state))
        return;
    const S next(S::value(mValuesByState.value(state)));
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        const S current = mPageData.state;
        if (next == current) {
            LOG_DEBUG << "Transition skipped as nextstate == currentState: " << next.toString();
            return;
        }
        if (current != S::kInvalid)
            LOG_EVENT << "Transitioning from ThinSetup UI controller state " << current.toString()
                      << " to ThinSetup UI controller state " << next.toString();
        mPageData.state = next;
    }
    emit stateChanged(next);
}

void ThinSetupUIController::onReadyToStart()
{
    emit startThinSetupUI();
}

void ThinSetupUIController::onThinSetupRetry()
{
    emit retryThinSetup();
}

void ThinSetupUIController::onReceivedBrandingConfiguration(ThinSetupConfig config)
{
    std::lock_guard<std::mutex> guard(mPageDataLock);
    mPageData.branding = config;
}

void ThinSetupUIController::onRequestInstallArguments(ThinSetupInstallArgumentsWaitInfo info)
{
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        mPageData.selectedFolder = info.defaultArguments.installFolder;
        mPageData.waitInfo = info;
    }
    if (info.install)
        emit showSplashScreen();
    else
        emit showUpdateOptions();
}

void ThinSetupUIController::onReceivedInstallationProgress(ThinSetupInstallationProgress progress)
{
    S shown;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        mPageData.progress = progress;
        shown = mPageData.state;
    }
    // The page redraws its bar even when the page stays the same. Announced before the page
    // signal, whose transition the machine takes at once on this thread: the refresh carries the
    // page shown so far, and a change of page follows it.
    emit stateChanged(shown);
    switch (progress.state) {
    case 0:
        emit showInstallationBusy();
        break;
    case 1:
    case 2:
        emit showInstallationProgress();
        break;
    case 3:
        emit showInstallationComplete();
        break;
    default:
        break;
    }
}

void ThinSetupUIController::handleError(ThinSetupError error)
{
    recordError(error);
    emit showFatalError();
}

void ThinSetupUIController::recordError(const ThinSetupError& error)
{
    std::lock_guard<std::mutex> guard(mPageDataLock);
    mPageData.lastError = error;
}

void ThinSetupUIController::chooseFolder()
{
    QString folder;
    S state;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        mPageData.selectFolderEnabled = false;
        folder = mPageData.selectedFolder;
        state = mPageData.state;
    }
    emit stateChanged(state);
    const QString start = QFileInfo(folder).absolutePath();
    if (mViewController)
        QMetaObject::invokeMethod(mViewController, "showChooseFolderDialog", Qt::QueuedConnection,
                                  Q_ARG(QString, start));
}

void ThinSetupUIController::onViewControllerChooseFolderFinished(QString folder)
{
    S state;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        if (!folder.isEmpty()) {
            const QDir chosen(folder);
            QString path = QDir::toNativeSeparators(chosen.absolutePath());
            if (chosen.dirName().compare(kProductFolder, Qt::CaseInsensitive) != 0) {
                if (!path.endsWith(QDir::separator()))
                    path += QDir::separator();
                path += kProductFolder;
            }
            mPageData.selectedFolder = path;
            mPageData.installEnabled = true;
        }
        mPageData.selectFolderEnabled = true;
        state = mPageData.state;
    }
    emit stateChanged(state);
}

void ThinSetupUIController::install(bool createDesktopShortcut, bool createMenuShortcut, bool autostart,
                                    bool keepGamesUpToDate, bool keepClientUpToDate, bool telemetryOptOut,
                                    bool betaOptIn)
{
    ThinSetupInstallArguments arguments;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        arguments.installFolder = mPageData.selectedFolder;
        arguments.language = mPageData.waitInfo.defaultArguments.language;
    }
    arguments.desktopShortcut = createDesktopShortcut;
    arguments.startMenuShortcut = createMenuShortcut;
    arguments.autostart = autostart;
    arguments.keepGamesUpToDate = keepGamesUpToDate;
    arguments.keepClientUpToDate = keepClientUpToDate;
    arguments.telemetryOptOut = telemetryOptOut;
    arguments.betaOptIn = betaOptIn;
    emit inputAvailableForInstallArguments(arguments);
}

void ThinSetupUIController::showReleaseNotes()
{
    QString address;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        address = mPageData.waitInfo.releaseNotes;
    }
    if (!address.isEmpty())
        Velmar::Services::PlatformService::asyncOpenUrlAndSwitchToApp(QUrl(address));
}

void ThinSetupUIController::updateAutomatically()
{
    bool licence = false;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        mPageData.automaticUpdate = true;
        licence = mPageData.waitInfo.eulaAcceptanceRequired;
    }
    if (licence)
        emit showUpdateEula();
    else
        emit inputAvailableForUpdateArguments(ThinSetupUpdateArguments { true, true });
}

void ThinSetupUIController::updateOnce()
{
    bool licence = false;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        mPageData.automaticUpdate = false;
        licence = mPageData.waitInfo.eulaAcceptanceRequired;
    }
    if (licence)
        emit showUpdateEula();
    else
        emit inputAvailableForUpdateArguments(ThinSetupUpdateArguments { true, false });
}

void ThinSetupUIController::refuseUpdate()
{
    emit inputAvailableForUpdateArguments(ThinSetupUpdateArguments { false, false });
}

void ThinSetupUIController::acceptUpdateEula()
{
    bool automatic = false;
    {
        std::lock_guard<std::mutex> guard(mPageDataLock);
        automatic = mPageData.automaticUpdate;
    }
    emit inputAvailableForUpdateArguments(ThinSetupUpdateArguments { true, automatic });
}

void ThinSetupUIController::printEula()
{
    if (mViewController)
        QMetaObject::invokeMethod(mViewController, "showPrintEulaDialog", Qt::QueuedConnection);
}

UIErrorTransition::UIErrorTransition(ThinSetupUIController* controller, QState* source)
    : QSignalTransition(controller, &ThinSetupUIController::ThinSetupUIController_error, source)
{
}

void UIErrorTransition::onTransition(QEvent* event)
{
    auto* controller = qobject_cast<ThinSetupUIController*>(senderObject());
    if (!event || !controller || event->type() != QEvent::StateMachineSignal)
        return;
    const auto* signal = static_cast<QStateMachine::SignalEvent*>(event);
    if (signal->arguments().isEmpty())
        return;
    const ThinSetupError error = signal->arguments().first().value<ThinSetupError>();
    LOG_ERROR << "ThinSetupUIController transitioning to error state: " << error.toString();
    controller->recordError(error);
    emit controller->showFatalError();
}

} // namespace ThinSetup
} // namespace Velmar
