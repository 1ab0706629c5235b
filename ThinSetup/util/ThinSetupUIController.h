#pragma once

#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"
#include "ThinSetup/util/ThinSetupUIControllerState.h"

#include <QStateMachine>
#include <QString>

#include <mutex>

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;
class ThinSetupViewController;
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

// The installer page's side of the flow, on a thread of its own. Not part of this build yet: it
// logs an Error when made and when started, drops what the flow hands it, its operations log an
// Error and change nothing, and its page data stays the initial record ("page-unknown").
class ThinSetupUIController : public QStateMachine {
    Q_OBJECT

public:
    // None is owned.
    ThinSetupUIController(ThinSetupViewController* viewController, VelmarInstallDetails* installDetails,
                          ThinSetupArgsParser* switches);

    Q_INVOKABLE void startThinSetupUIController();

    // A copy of the page data, taken under the controller's lock: the page's messages are built
    // on another thread than the one that changes it.
    ThinSetupUIPageData pageData() const;
    VelmarInstallDetails* installDetails() const { return mInstallDetails; }
    ThinSetupArgsParser* switches() const { return mSwitches; }

    // Operations the page's actions call directly.
    void chooseFolder();
    void install(bool createDesktopShortcut, bool createMenuShortcut, bool autostart, bool keepGamesUpToDate,
                 bool keepClientUpToDate, bool telemetryOptOut, bool betaOptIn);
    void showReleaseNotes();
    void updateAutomatically();
    void updateOnce();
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

private:
    VelmarInstallDetails* mInstallDetails;
    ThinSetupArgsParser* mSwitches;
    mutable std::mutex mPageDataLock;
    ThinSetupUIPageData mPageData;
};

} // namespace ThinSetup
} // namespace Velmar
