#pragma once

#include "ThinSetup/controllers/IThinSetupController.h"

#include <QString>

namespace Velmar {
namespace ThinSetup {

class SystemIdleWatchController;
class UpdateController;
class UpdateDownloadController;
class UpdateServiceController;
class UpdateUnpackController;
class VelmarFolderController;

// The install flow: its workers, its normal transitions and one handler slot per state.
class ThinSetupController : public IThinSetupController {
    Q_OBJECT

public:
    // Neither is owned.
    ThinSetupController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches);
    ~ThinSetupController() override;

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
    void elevatedStepsPrepared();
    void updateDataCopied();
    void clientInstallRegistered();
    void dependenciesInstalled();
    void postInstallStepsComplete();

public slots:
    void provideInputInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments arguments) override;
    void provideInputUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments arguments) override;
    void provideInputUserRetry() override;
    void provideInputUserCancel() override;

private slots:
    void onReadyToStart();
    void onWaitForSystemIdle();
    void onCreateTempDirectories();
    void onQueryUpdateServer();
    void onUpdateQueryComplete(Velmar::ThinSetup::ThinSetupError error);
    void onDetermineUpdateAvailability();
    void onDownloadClientEula();
    void onWaitingForInstallArguments();
    void onDetermineUpdateType();
    void onDownloadUpdateContent();
    void onUnpackUpdateContent();
    void onLaunchAndWaitForElevatedInstance();
    void onPrepareElevatedSteps();
    void onCopyUpdateData();
    void onRegisterClientInstall();
    void onInstallDependencies();
    void onPostInstall();
    void onThinSetupComplete();
    void onThinSetupCanceled();
    void onIdleWatchIdleDetected();
    void onIdleWatchAbortWait();
    void onFileDownloadComplete(QString path);
    void onFileDownloadFailed(Velmar::ThinSetup::ThinSetupError error);
    void onUpdateUnpackComplete(QString path);
    void onUpdateUnpackError(int code, QString text);

private:
    void connectHandlers();
    void addNormalTransitions();
    void recordInstallError(const ThinSetupError& error);
    // Ends the event loop with the error's type as the exit code; the one place a run quits on
    // an error.
    void quitWithErrorLevel(int errorLevel);
    // The state handlers that have no steps yet fail the run instead of pretending to succeed.
    void failUnavailableStep(const char* handler);
    void endUnavailableRun(const char* handler);

    VelmarFolderController* mFolderWorker = nullptr;
    UpdateController* mUpdateWorker = nullptr;
    UpdateServiceController* mUpdateQueryWorker = nullptr;
    UpdateDownloadController* mDownloadWorker = nullptr;
    UpdateUnpackController* mUnpackWorker = nullptr;
    SystemIdleWatchController* mIdleWorker = nullptr;
    QString mDataSource;
    ThinSetupInstallArgumentsWaitInfo mInstallWaitInfo;
    bool mInstallOptionsTelemetrySent = false;
    qint64 mStartTime = 0;
    qint64 mElevationStartTime = 0;
};

} // namespace ThinSetup
} // namespace Velmar
