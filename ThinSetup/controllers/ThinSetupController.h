#pragma once

#include "ThinSetup/controllers/IThinSetupController.h"
#include "services/rest/AvailableUpdate.h"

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
    // Not elevated, not silent, and a fresh install.
    bool showsWindowAtStart() const override;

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

protected:
    // The flow's telemetry events; the handlers call them where the run reaches each one.
    // The versions the update query found; after each successful query.
    void sendVersionInfoTelemetry(const Velmar::Services::AvailableUpdate& available);
    // The install choices of a fresh install; at most once per run, never with /Handoff.
    void sendInstallOptionsTelemetry();
    void sendUpdateOptionsTelemetry(bool accepted, bool keepUpToDate, bool eulaRequired, quint32 eulaVersion);
    // On the first determination of the data source (none yet, no /Handoff) takes `source` and
    // sends the install-start event; later determinations change nothing. Whether it was the first.
    bool determineDataSource(const QString& source);
    void sendInstallSuccessTelemetry();
    void sendCancelTelemetry();

    // What the update worker holds for the events; its defaults while the flow has none.
    struct UpdateWorkerValues {
        bool present = false;
        QString installedVersion;
        Velmar::Services::AvailableUpdate available;
        ThinSetupInstallArguments arguments;
        bool launchedThroughService = false;
    };
    UpdateWorkerValues updateWorkerValues() const;

    UpdateServiceController* updateQueryWorker() const { return mUpdateQueryWorker; }
    UpdateController* updateWorker() const { return mUpdateWorker; }

private:
    // The fields that the install-start and install-success events share.
    struct InstallRecord {
        QByteArray over, iver, btyp, dsrc, unty, locl, path, cmdl;
        bool updt = false, unat = false, thck = false, boi = false, up2d = false, hdwr = false;
    };
    InstallRecord installRecord() const;
    bool unattendedModeGiven() const;
    QString unattendedType() const;
    void connectHandlers();
    void addNormalTransitions();
    void recordInstallError(const ThinSetupError& error);
    // Ends the event loop with the error's type as the exit code; the one place a run quits on
    // an error.
    void quitWithErrorLevel(int errorLevel);
    // Adds `message` as a context of `error` and reports the failed step.
    void failWith(ThinSetupError error, const QString& message);
    // The licence agreement that the setup carries, for the locale of /EulaLocale.
    void useEmbeddedClientEula();
    // Where the downloaded licence agreement goes: inside the self-update folder, named from the
    // update service's version (digits only) and the file name of its address; empty when either
    // is anything else.
    QString clientEulaTargetPath(const Velmar::Services::AvailableUpdate& available) const;
    // No client installed, or /UseStagedUpdate.
    bool isFreshInstall() const;
    bool switchGiven(int id) const;
    void emitBusyProgress();
    void launchClient(int offline);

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
