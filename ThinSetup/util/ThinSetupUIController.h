#pragma once

#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"
#include "ThinSetup/util/ThinSetupUIControllerState.h"

#include <QMap>
#include <QPointer>
#include <QSignalTransition>
#include <QStateMachine>
#include <QString>

#include <mutex>

class QState;

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;
class VelmarInstallDetails;

// What the installer page shows, as one record: the current UI state and the data of its pages.
struct ThinSetupUIPageData {
    ThinSetupUIControllerState state;
    QString selectedFolder;
    bool selectFolderEnabled = true;
    bool installEnabled = false;
    // The last update choice: automatic updates or not.
    bool automaticUpdate = false;
    ThinSetupConfig branding;
    ThinSetupInstallArgumentsWaitInfo waitInfo;
    ThinSetupInstallationProgress progress;
    ThinSetupError lastError;
};

// The installer page's side of the install flow: one state per page, moved by the flow's events
// and by the page's actions, which it hands on to the flow. Lives on a thread of its own; the flow
// and the view controller reach it through queued connections only, while the page's message
// handler calls the operations below directly on the main thread. The page data is therefore
// kept under one lock, and the message builders read a copy of it (pageData()).
class ThinSetupUIController : public QStateMachine {
    Q_OBJECT

public:
    // None is owned. The view controller, when given, must offer chooseFolderFinished(QString),
    // showChooseFolderDialog(QString) and showPrintEulaDialog().
    ThinSetupUIController(QObject* viewController, VelmarInstallDetails* installDetails,
                          ThinSetupArgsParser* switches);

    ThinSetupUIPageData pageData() const;
    ThinSetupUIControllerState currentState() const;
    VelmarInstallDetails* installDetails() const { return mInstallDetails; }
    ThinSetupArgsParser* switches() const { return mSwitches; }

    // Operations the page's actions call directly (any thread).
    void chooseFolder();
    void install(bool createDesktopShortcut, bool createMenuShortcut, bool autostart, bool keepGamesUpToDate,
                 bool keepClientUpToDate, bool telemetryOptOut, bool betaOptIn);
    void showReleaseNotes();
    void updateAutomatically();
    void updateOnce();
    void refuseUpdate();
    void acceptUpdateEula();
    void printEula();

signals:
    void stateChanged(Velmar::ThinSetup::ThinSetupUIControllerState state);
    void ThinSetupUIController_error(Velmar::ThinSetup::ThinSetupError error);
    void inputAvailableForInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments arguments);
    void inputAvailableForUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments arguments);
    void inputAvailableUserRetry();
    void inputAvailableUserCancel();
    void startThinSetupUI();
    void retryThinSetup();
    void displayCancellationWarning();
    void cancelThinSetup();
    void showSplashScreen();
    void showInstallationOptions();
    void showUpdateOptions();
    void showUpdateEula();
    void showInstallationBusy();
    void showInstallationProgress();
    void showInstallationComplete();
    void showFatalError();
    void finishThinSetupUI();
    void exitThinSetup();

public slots:
    void onReceivedBrandingConfiguration(Velmar::ThinSetup::ThinSetupConfig config);
    void onRequestInstallArguments(Velmar::ThinSetup::ThinSetupInstallArgumentsWaitInfo info);
    void onReceivedInstallationProgress(Velmar::ThinSetup::ThinSetupInstallationProgress progress);
    void onThinSetupRetry();
    void onViewControllerChooseFolderFinished(QString folder);
    void onStateChange();
    void onReadyToStart();
    void onDisplayStartingScreen() {}
    void onDisplaySplashScreen() {}
    void onDisplayInstallationOptions() {}
    void onDisplayUpdateOptions() {}
    void onDisplayUpdateEula() {}
    void onDisplayInstallationBusy() {}
    void onDisplayInstallationProgress() {}
    void onDisplayInstallationComplete() {}
    void onDisplayCancellationWarning() {}
    void onThinSetupComplete() {}
    void onThinSetupCanceled() {}
    void onThinSetupError() {}

public:
    // The first call builds the states and transitions; every call starts the machine.
    Q_INVOKABLE void startThinSetupUIController();
    Q_INVOKABLE void handleError(Velmar::ThinSetup::ThinSetupError error);

private:
    friend class UIErrorTransition;

    void buildStates();
    void addTransition(ThinSetupUIControllerState::value from, void (ThinSetupUIController::*signal)(),
                       ThinSetupUIControllerState::value to);
    void recordError(const ThinSetupError& error);

    QPointer<QObject> mViewController;
    VelmarInstallDetails* mInstallDetails;
    ThinSetupArgsParser* mSwitches;
    bool mStarted = false;
    QMap<int, QState*> mStatesByValue;
    QMap<QState*, int> mValuesByState;

    // Guards mPageData: written on this object's thread (slots) and by the direct operations on
    // the main thread, copied by the message builders.
    mutable std::mutex mPageDataLock;
    ThinSetupUIPageData mPageData;
};

// The transition of every page state to the error page: records the error that the controller's
// error signal carries and asks for the error page.
class UIErrorTransition : public QSignalTransition {
    Q_OBJECT

public:
    UIErrorTransition(ThinSetupUIController* controller, QState* source);

protected:
    void onTransition(QEvent* event) override;
};

} // namespace ThinSetup
} // namespace Velmar
