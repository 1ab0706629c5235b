#pragma once

#include "ThinSetup/controllers/IThinSetupController.h"

#include <memory>

namespace Velmar {
namespace ThinSetup {

class SystemIdleWatchController;
class UpdateController;

// Stands in for the install flow under /Simulate:install or /Simulate:update, so that the pages,
// the window and the elevated copy's reporting can be exercised without a server, a download, an
// unpack or an elevation. Every step is a timer, a counter or a constant; /SimulateError fails one
// chosen step once per run. Lives on the flow's worker thread; its timers fire there.
class ThinSetupControllerSimulator : public IThinSetupController {
    Q_OBJECT

public:
    // Neither is owned.
    ThinSetupControllerSimulator(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches);
    ~ThinSetupControllerSimulator() override;

    // The elevated or silent copy ends the application's event loop with the error's type.
    Q_INVOKABLE void handleError(Velmar::ThinSetup::ThinSetupError error) override;
    void initializeWorkers() override;
    void initializeTransitions() override;

signals:
    void startThinSetup();
    void skipToElevatedSteps();
    void elevatedStepsComplete();
    void systemReady();
    void tempDirectoriesReady();
    void updateServerResponseReceived();
    void updateServerNotAvailable();
    void updateIsAvailable();
    void updateNotAvailable();
    void clientEulaDownloaded();
    void updateTypeNoUpdate();
    void updateTypeDownloadRequired();
    void updateTypeUseStagedZip();
    void updateTypeUseStagedData();
    void updateDataDownloaded();
    void updateDataUnpacked();
    void updateDataCopied();
    void clientInstallRegistered();
    void dependenciesInstalled();
    void postInstallStepsComplete();

public slots:
    void provideInputInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments arguments) override;
    void provideInputUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments arguments) override;
    void provideInputUserRetry() override;
    void provideInputUserCancel() override;
    void onReadyToStart();
    void onWaitForSystemIdle();
    void onCreateTempDirectories();
    void onQueryUpdateServer();
    void onDetermineUpdateAvailability();
    void onDownloadClientEula();
    void onWaitingForInstallArguments();
    void onDetermineUpdateType();
    void onDownloadUpdateContent();
    void onSimulateDownloadProgress();
    void onUnpackUpdateContent();
    void onSimulateUnpackProgress();
    void onLaunchAndWaitForElevatedInstance();
    void onCopyUpdateData();
    void onRegisterClientInstall();
    void onInstallDependencies();
    void onPostInstall();
    void onThinSetupComplete();
    void onThinSetupCanceled();
    void onIdleWatchIdleDetected();
    void onIdleWatchAbortWait();

protected:
    // The time a simulated step takes, in ms. Tests shorten it; the run itself takes `ms`.
    virtual int stepDelay(int ms) const { return ms; }

private:
    // The /SimulateError values, as the switch parser numbers them.
    enum SimulatedError { kNone = 0, kQuery, kDownload, kUnpack, kUac, kDelete };

    void connectHandlers();
    void addNormalTransitions();
    void emitBusy();
    // Runs `signal` after the step's simulated time.
    void emitAfter(int ms, void (ThinSetupControllerSimulator::*signal)());
    // Emits the chosen error when `step` is the simulated one and none was raised in this run;
    // whether it did.
    bool injectError(SimulatedError step);
    ThinSetupInstallArguments defaultInstallArguments() const;
    // One simulated percent of the download or the unpack: the injected error past 50 %, else the
    // progress, and at 100 % the step's end.
    struct ProgressStep {
        int& counter;
        SimulatedError error;
        int progressType;
        bool& done;
        void (ThinSetupControllerSimulator::*finished)();
        void (ThinSetupControllerSimulator::*next)();
    };
    void advanceProgress(const ProgressStep& step);
    bool switchGiven(int id) const;

    bool mErrorRaised = false;
    bool mInstallArgumentsGiven = false;
    bool mDownloaded = false;
    bool mUnpacked = false;
    int mDownloadCounter = 0;
    int mUnpackCounter = 0;
    // Made by initializeWorkers; the idle watcher goes first.
    std::unique_ptr<UpdateController> mUpdateLogic;
    std::unique_ptr<SystemIdleWatchController> mIdleWatcher;
};

} // namespace ThinSetup
} // namespace Velmar
