#pragma once
// The client's background self-update: on a timer it asks the update service for the current
// client build, downloads an offered package into the "Staged" folder of its working path with a
// package protocol, checks the staged files against the CRC map the download leaves beside them
// and records the staged version in "stagedupdate.json", from which the setup program applies it.
// It also watches the core ini file and reloads the override settings when it appears or changes.
//
// One instance per process, living on the thread that creates it (which needs an event loop). The
// setup program only uses the static settings getters.

#include "services/downloader/DownloadErrorInfo.h"
#include "services/rest/AvailableUpdate.h"

#include <QFileSystemWatcher>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <mutex>

namespace Velmar {
namespace Downloader {
class ContentProtocolPackage;
}
namespace Services {

class UpdateQueryResponse;

class SelfUpdateService : public QObject {
    Q_OBJECT

public:
    static void init();
    // The instance; made on first use.
    static SelfUpdateService* instance();
    static void release();

    // Minutes between two update checks: the setting when it is 1 to 999, else 15.
    static int getSelfUpdateCheckIntervalMinutes();
    // Seconds between two idleness checks of an unattended install: 1 to 9999, else 30.
    static int getUnattendedInstallIdleCheckIntervalSeconds();
    // Minutes the user must have been idle before an unattended install: 1 to 999, else 5.
    static int getUnattendedInstallMinimumUserIdleMinutes();
    static bool isUnattendInstallIdlenessCheckingEnabled();
    static bool isUnattendedInstallEnabled();

    AvailableUpdate availableUpdate() const { return mCurrentOffer; }
    bool isUpdateReadyToInstall() const { return mReadyToInstall; }
    bool clientWasRestartedForUpdate() const { return mRestartedForUpdate; }
    void setClientWasRestartedForUpdate(bool restarted);
    void setDisableUpdateFlag(bool disabled);
    void setUpdateInhibitFlag(bool inhibited);
    void startYarroCoreFileWatcher();

    // The folder "SelfUpdate" below the common application data, with a trailing separator.
    const QString& workingPath() const { return mWorkingPath; }
    const QString& stagedPath() const { return mStagedPath; }

    // Whether the staged files and the manifest hold `version` complete: the manifest names it and
    // every file of the CRC map is staged with its size and CRC. Files the map does not list are
    // removed. A manifest that cannot be read is deleted.
    bool validateStagedUpdateData(const QString& version);
    // The SHA-256 list of what this service just staged, kept in the account's own profile for
    // the elevated copy (StagedFileList.h); false when it could not be made.
    bool saveStagedFileList();

signals:
    void checkingForUpdate();
    void updateDownloading(Velmar::Services::AvailableUpdate update);
    void updatePending(Velmar::Services::AvailableUpdate update);
    void updateNotAvailable();
    void updateReadyToInstall(Velmar::Services::AvailableUpdate update);

public slots:
    void checkForUpdate();
    void onCheckForUpdateComplete();
    void onYarroCoreWatcherFileChanged(const QString& path);
    void onYarroCoreWatcherDirectoryChanged(const QString& path);
    void onInhibitSelfUpdating();
    void onUninhibitSelfUpdating();
    void Protocol_Error(Velmar::Downloader::DownloadErrorInfo error);
    void onProtocolInitialized();
    void onProtocolContentLength(qint64 uncompressedBytes, qint64 compressedBytes);
    void onProtocolStarted();
    void onProtocolResumed();
    void onProtocolPaused();
    void onProtocolCanceled();
    void onProtocolFinished();
    void onProtocolFinalized();
    void onProtocolTransferProgress(qint64 done, qint64 total, qint64 rate, qint64 remaining);

protected:
    SelfUpdateService();
    ~SelfUpdateService() override;

    void startUpdateCheckTimer();
    // One checkForUpdate a minute from now.
    void scheduleRecheck();
    bool updateAlreadyDownloaded(const AvailableUpdate& update);
    void downloadUpdate(AvailableUpdate update);
    void stopDownloading();
    void cleanupProtocol();
    void forceStagedUpdateCRCKey();
    bool saveUpdateManifest();
    void cleanupThinSetupTempFolders();
    void startYarroCoreDirectoryWatcher();
    void reloadYarroCoreSettings();
    // The staging-failed event of the current offer.
    void sendStagingFailed(qint32 type, qint32 code, const QString& context, const char* file, int line);
    QString manifestPath() const;
    QString crcMapPath() const;

    QTimer mCheckTimer;
    QPointer<UpdateQueryResponse> mPendingQuery;
    bool mRestartedForUpdate = false;
    bool mDownloading = false;
    bool mDisabled = false;
    bool mInhibited = false;
    bool mStopping = false;
    bool mTempFoldersCleaned = false;
    bool mReadyToInstall = false;
    bool mCoreIniWatcherStarted = false;
    int mCheckInterval = 0;
    QString mWorkingPath;
    QString mStagedPath;
    QString mStagedVersion;
    QString mVerifiedVersion;
    AvailableUpdate mCurrentOffer;
    qint64 mContentLengthUncompressed = 0;
    qint64 mContentLengthCompressed = 0;
    qint64 mTransferRate = 0;
    Downloader::ContentProtocolPackage* mProtocol = nullptr;
    QFileSystemWatcher mCoreIniWatcher;

private:
    static std::mutex sInitLock;
    static SelfUpdateService* sInstance;
};

// Offers are equal when all fields but the activation date are (texts case-sensitively).
bool operator==(const AvailableUpdate& a, const AvailableUpdate& b);
inline bool operator!=(const AvailableUpdate& a, const AvailableUpdate& b) { return !(a == b); }

} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::AvailableUpdate)
