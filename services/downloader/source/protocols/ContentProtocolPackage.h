#pragma once
// The content protocol of a zip package: reads its directory by ranges, decides what must be
// fetched, unpacks it as it arrives, verifies against the content's CRC map, stages what cannot be
// replaced in place and finally moves it there. Lives on the content-protocol thread.

#include "services/downloader/MovingAverage.h"
#include "services/downloader/RequestId.h"
#include "services/downloader/TransferRateWindow.h"
#include "services/downloader/TransferStats.h"
#include "services/downloader/source/io/UnpackTypes.h"
#include "services/downloader/source/protocols/DynamicDownloadChunk.h"
#include "services/downloader/source/protocols/IContentProtocol.h"
#include "services/downloader/source/protocols/PatchBuilderFileMetadata.h"

#include "oslayer/Files.h"

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QRunnable>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <mutex>


namespace Velmar {
namespace Downloader {

class CRCMap;
class CRCMapVerifyProgressProxy;
class IDownloadRequest;
class IDownloadSession;
class IUnpackStream;
class IUnpackStreamFile;
class PackageFile;
class PackageFileEntry;
class PatchBuilder;

class ContentProtocolPackage : public IContentProtocol {
    Q_OBJECT

public:
    struct PackageFileEntryMetadata {
        QString name;
        qint64 compressedBytesDone = 0;
        qint64 uncompressedBytesDone = 0;
        bool staged = false;
        bool patched = false;
        qint64 requestId = -1;
        qint64 diffFileId = -1;
        quint16 retryCount = 0;
        quint16 restartCount = 0;
        qint32 lastError = -3;
    };
    struct DownloadRequestMetadata {
        qint64 unpackFileId = -1;
        PackageFileEntry* entry = nullptr;
        bool dataOffsetReached = false;
        qint64 bytesReceived = 0;
        qint64 rangeLength = 0;
    };
    struct UnpackFileMetadata {
        qint64 requestId = -1;
        PackageFileEntry* entry = nullptr;
    };
    struct DiffPatchMetadata {
        qint64 diffFileId = -1;
        qint64 bytesProcessed = 0;
        qint64 bytesTotal = 0;
        bool complete = false;
        PackageFileEntry* entry = nullptr;
    };

    // Waits on the pool until the protocol's synchronous reads have ended, then cancels it.
    class DelayedCancel : public QRunnable {
    public:
        DelayedCancel(ContentProtocolPackage* protocol, QWaitCondition* waitCondition);
        void run() override;
        // Held while a job is handed to the pool and taken first by run(): the pool's hand-over
        // is Qt's own, which ThreadSanitizer cannot see. Not a member: the job's own memory is
        // part of what is handed over.
        static std::mutex& startLock();

    private:
        ContentProtocolPackage* mProtocol;
        QMutex* mMutex; // the protocol's: the count is checked and lowered under it
        QWaitCondition* mWaitCondition;
    };

    ContentProtocolPackage(const QString& productId, const QString& workingDirectory, const QString& crcPathPrefix,
                           const SessionWeakRef& session);
    ~ContentProtocolPackage() override;

    bool IsInitialized() const { return mInitialized; }
    using IContentProtocol::Initialize;
    using IContentProtocol::Pause;

    // ---- configuration (plain calls, between runs) ----
    void SetUnpackDirectory(const QString& path);
    void SetUpdateFlag(bool update, bool mandatory);
    void SetRepairFlag(bool repair);
    void SetSafeCancelFlag(bool safeCancel);
    void SetDynamicDownloadFlag(bool dynamic);
    void SetDifferentialFlag(bool differential, const QString& syncPackageUrl);
    void SetSkipCrcVerification(bool skip) { mSkipCrcVerification = skip; }
    void SetSkipElevatedFolderCreation(bool skip) { mSkipElevatedFolderCreation = skip; }
    void SetCrcMapKey(const QString& key);
    void SetContentTagBlock(const QMap<QString, QString>& block) { mContentTagBlock = block; }
    void SetDeletes(const QStringList& patterns) { mDeletes = patterns; }
    void SetExcludes(const QStringList& patterns);
    void SetAutoExcludesFromIncludeList(const QStringList& candidates, const QStringList& includes);
    void SetDiffExcludes(const QStringList& patterns);
    void SetPriorityGroup(int group, int requirement, const QString& name, const QStringList& files);
    void SetPriorityGroupOrder(const QVector<int>& order);

    bool ComputeDownloadJobSizeBegin();

    // ---- path operations ----
    QString GetCRCMapFilename() const;
    QString GetCRCMapFilePath(const QString& path) const;
    QString GetPackageManifestFilename() const;
    QString GetFileFullPath(const QString& path) const;
    static bool IsPathAvailable(const QString& path);
    static void GetFileDetails(const QString& path, bool ignored, bool& exists, qint64& size, bool& third);
    static QString GetStagedFilename(const QString& name);
    bool ShouldStageFile(const QString& name) const;

    // Test hook: the pause/cancel time-out and the disc check interval (0 restores 60000 and 5000 ms).
    static void setTimerIntervalsForTesting(int pauseCancelMs, int checkDiskMs);
    // Test hook: the least time between two periodic CRC map saves (0 restores 60000 ms).
    static void setCrcMapSaveIntervalForTesting(int ms);

    // ---- read-only views for owners and tests ----
    const QString& unpackDirectory() const { return mUnpackDirectory; }
    const QString& workingDirectory() const { return mWorkingDirectory; }
    const QString& crcPathPrefix() const { return mCrcPathPrefix; }
    const QString& crcMapKey() const { return mCrcMapKey; }
    const QString& syncPackageUrl() const { return mSyncPackageUrl; }
    bool differentialFlag() const { return mDifferentialFlag; }
    bool repairFlag() const { return mRepairFlag; }
    int packageType() const { return mPackageType; }
    const PackageFile* packageFile() const { return mPackageFile; }

    // ---- chunk flow, completion, staging, deletes and differential update ----
    // Whether the package file at `path` has been written under its staged name and waits to be
    // moved into place; then `stagedPath` and `crc` describe the staged file.
    bool IsStaged(const QString& path, QString& stagedPath, quint32& crc) const;
    qint64 stagedFileCount() const;
    // Test hook: the pause between lock and rename attempts (0 restores 250 ms).
    static void setFileRetryDelayForTesting(int ms);
    // Where a name from outside (a delete pattern, a CRC map key, a manifest entry) lies below the
    // folder `root`: found without regard to case, never through or at a link, never `root`
    // itself or above it. `path` gets the path on disk when it exists.
    enum class PathBelow { Missing, File, Folder, Refused };
    static PathBelow FindPathBelow(const QString& root, const QString& relative, QString& path);
    // Holds `path` open for reading and writing while letting others only delete it.
    static oslayer::FileHandle LockFileForDelete(const QString& path, const QString& gameTitle,
                                                 const QString& productId, int& osError);

public slots:
    void Initialize(const QString& url, const QString& unpackPath, bool isDisc) override;
    void Start() override;
    void Resume() override;
    void Pause(bool forceShutdown) override;
    void Cancel() override;
    void Retry() override;
    void GetContentLength() override;
    void Finalize() override;
    Q_INVOKABLE void GetSingleFile(const QString& archivePath, const QString& diskPath);
    Q_INVOKABLE void InstallDynamicChunk(int group);
    Q_INVOKABLE void ActivateNonRequiredDynamicChunks();
    Q_INVOKABLE void CreateRuntimeDynamicChunk(int group, const QString& name, const QStringList& files);

signals:
    void FileDataReceived(QString archivePath, QString diskPath);
    void DynamicChunkDefined(int group, Velmar::Downloader::Content::DynamicDownloadChunkRequirementT requirement,
                             QString name, QSet<QString> files);
    void DynamicChunkUpdate(int group, float progress, qint64 done, qint64 total,
                            Velmar::Downloader::Content::DynamicDownloadChunkStateT state);
    void DynamicChunkError(int group, int error);
    void DynamicRequiredPortionSizeComputed(qint64 size);
    void DynamicChunkOrderUpdated(QVector<int> order);
    void DynamicChunkReadyToInstall(int group);
    void DynamicChunkInstalled(int group);
    void PatchingFile(qint64 id);

protected slots:
    void onCRCVerifyProgress(qint64 a, qint64 b, qint64 c, qint64 d);
    void onCRCVerifyCompleted();
    void onPatchBuilderInitializeMetadataProgress(qint64 done, qint64 total);
    void onPatchBuilderInitializeRejectFiles(DiffFileErrorList rejected);
    void onPatchBuilderInitialized(qint64 patchBytes);
    void onPatchBuilderFileProgress(DiffFileId id, qint64 done, qint64 total);
    void onPatchBuilderFileComplete(DiffFileId id);
    void onPatchBuilderComplete();
    void onPatchBuilderPaused();
    void onPatchBuilderCanceled();
    void onPatchBuilderFatalError(Velmar::Downloader::DownloadErrorInfo error);
    void onCheckDiskTimeOut();
    void onPauseCancelTimeOut();
    void onProgressUpdateTimeOut();
    void onDownloadSessionInitializedForDiscChange(qint64 contentLength);
    void onDownloadSessionInitialized(qint64 contentLength);
    void onDownloadSessionShutdown();
    void onDownloadSessionError(Velmar::Downloader::DownloadErrorInfo error);
    void onDownloadRequestChunkAvailable(RequestId id);
    void onDownloadRequestError(RequestId id, int type, int code);
    void onDownloadRequestPostponed(RequestId id);
    void onUnpackFileChunkProcessed(UnpackStreamFileId id, qint64 consumed, qint64 written, bool complete);
    void onUnpackFileError(UnpackStreamFileId id, Velmar::Downloader::DownloadErrorInfo error);

protected:
    // ---- initialisation ----
    void InitializeStart();
    void InitializeConnected(qint64 contentLength);
    void InitializeVerify();
    void InitializeVerified();
    void InitializeEnd();
    void InitializeFail(int code);
    bool ProcessCRCMap();
    void ComputeDownloadJobSizeEnd(bool patchBuilderDone, qint64 patchBytes);
    void FinishGetContentLength();

    // ---- run control ----
    void ResumeAll();
    void SuspendAll();
    void ClearRunState(bool resetState);
    void Cleanup();
    bool ChangeDisc();
    bool ChangeDiscIfNeeded();
    bool IsDiscAvailable(int disc) const;
    QString getPathForDisc(int disc) const;

    // ---- the neighbours' end points that every run passes through ----
    void CheckTransferState();
    void ClearTransferState();
    void ResetJobTotals();
    struct UnpackFileContext {
        IUnpackStreamFile* file = nullptr;
        PackageFileEntry* entry = nullptr;
        RequestId requestId = -1;
        QMap<PackageFileEntry*, PackageFileEntryMetadata>::iterator meta;
    };
    bool FindUnpackFile(UnpackStreamFileId id, UnpackFileContext& context);
    void DestroyPatchBuilder();

    bool ProcessPackageFileEntryMap();
    void TransferStart();
    // ---- absent until the transfer is built: each logs an Error and never succeeds ----
    void CleanupUpdateRepairData();
    void CleanupFreshInstallData();

    // ---- chunk flow, completion, staging, deletes and differential update ----
    bool ProcessChunk(IDownloadRequest* request);
    qint32 TransferReIssueRequest(PackageFileEntry* entry, qint32 error, bool clearExisting, bool diagnostics);
    void ScanForCompletion();
    // Asks for the next disc once the current one has nothing left in flight.
    void AdvanceDiscWhenDone();
    bool FinalizeDestageFiles(int& osError);
    bool FinalizeDestageFilesForGroup(int group, int& osError);
    bool DestagePackageFileEntry(PackageFileEntry* entry, int& osError);
    bool DeleteFileEntry(const QString& name, int& osError);
    bool RenameFileEntry(PackageFileEntry* entry, const PackageFileEntryMetadata& metadata, int& osError);
    bool ProcessDeletes();
    void RemoveUnusedFiles();
    void DeleteStagedFileData(const PackageFile& package);
    void DeleteEmptyFolders(const PackageFile& package);
    bool IsFileNew(PackageFileEntry* entry, qint64& existingSize) const;
    bool ShouldDiffUpdateFile(PackageFileEntry* entry, qint64 existingSize) const;
    void CreatePatchBuilder();
    qint64 GetNextPatchBuilderId();
    // Drops a request and its unpack file from the protocol's books and closes both.
    void dropRequest(RequestId id);
    // Closes an unpack file, waiting for a chunk it is writing, and then the request that chunk
    // came from (-1: none). While pausing or canceling the wait ends with the time-out: a write
    // still going then is given up (its chunk's bytes go with the file) and the stop is forced.
    void closeUnpackFileAndRequest(UnpackStreamFileId fileId, RequestId requestId);
    // At a forced end of a run: files still writing are given up, their chunks' bytes going with
    // them, so the session may go while a write hangs.
    void abandonUnpackFiles();
    void connectUnpackStream();
    void reportDebugFile(PackageFileEntry* entry, const PackageFileEntryMetadata& meta, int errorCode);
    void saveCrcMapOrFail(int& osError, bool& result);

    static int pauseCancelInterval();
    static int checkDiskInterval();
    void signalError(qint32 type, qint32 code, int line, const char* function);
    // The session's options and signal connections of initialisation or of a disc change.
    IDownloadSession* createSession(bool forDiscChange);

    QString mUnpackDirectory;
    QString mWorkingDirectory;
    QString mCrcPathPrefix;
    QString mSourceUrl;
    QString mSyncPackageUrl;
    bool mIsDiscSource = false;
    qint32 mPackageType = 0;
    bool mDiscCrcErrorsEnabled = false;
    bool mSkipCrcVerification = false;
    bool mSkipElevatedFolderCreation = false;
    QMap<QString, QString> mContentTagBlock;
    bool mHasSession = false;
    TransferRateWindow mUnpackRateWindow {100};
    TransferRateWindow mDownloadRateWindow {100};
    MovingAverage mUnpackRateAverage {50};
    MovingAverage mDownloadRateAverage {20};
    qint64 mLastProgressUpdateTick = 0;
    qint64 mLastCrcMapSaveTick = 0;
    TransferStats mTransferStats;
    TransferStats mPatchBuilderStats;
    // Set by Pause(true) on the caller's thread; read on the protocol thread.
    std::atomic<bool> mForcedPause {false};
    bool mInitialized = false;
    std::atomic<bool> mStopRequested {false};
    qint64 mUncompressedBytesDone = 0;
    qint64 mUncompressedBytesTotal = 0;
    qint64 mNewFileBytes = 0;
    qint64 mCompressedBytesDone = 0;
    qint64 mCompressedBytesTotal = 0;
    qint32 mJobFileCount = 0;
    qint32 mRejectedPatchFileCount = 0;
    bool mUpdateFlag = false;
    bool mMandatoryFlag = false;
    bool mRepairFlag = false;
    bool mSafeCancelFlag = false;
    bool mDynamicDownloadFlag = false;
    bool mDifferentialFlag = false;
    PatchBuilder* mPatchBuilder = nullptr;
    bool mPatchBuilderInitialized = false;
    PackageFile* mPackageFile = nullptr;
    CRCMap* mCrcMap = nullptr;
    CRCMapVerifyProgressProxy* mCrcVerifyProxy = nullptr;
    QString mCrcMapKey;
    QMap<PackageFileEntry*, PackageFileEntryMetadata> mEntryMetadata;
    QMap<qint64, DiffPatchMetadata> mDiffPatchMetadata;
    QStringList mDeletes;
    QList<PackageFileEntry*> mJobEntries;
    // Written on the protocol thread; aborted under mSessionLock from the thread of Pause(true).
    IDownloadSession* mDownloadSession = nullptr;
    QMutex mSessionLock;
    IUnpackStream* mUnpackStream = nullptr;
    QMap<RequestId, DownloadRequestMetadata> mRequestMetadata;
    bool mPriorityGroupsChanged = false;
    bool mSteppedDownload = false;
    bool mNonRequiredGroupsActivated = false;
    QMap<Content::DynamicDownloadChunkRequirementT, bool> mRequirementEnabled;
    QMap<UnpackStreamFileId, UnpackFileMetadata> mUnpackFileMetadata;
    // A write was given up while stopping: only the forced stop ends the pause or cancel.
    bool mWriteGivenUp = false;
    // Raised with each stream destroyed: signals still queued from an earlier one are dropped.
    quint64 mUnpackStreamGeneration = 0;
    // Counts the download sessions made; what an earlier one still sends is dropped.
    quint64 mSessionGeneration = 0;
    QMap<QString, qint64> mFileStartDisc;
    QMap<qint32, qint64> mDiscContentLengths;
    QMap<qint64, qint64> mDataOffsetCache;
    QTimer mCheckDiskTimer;
    QTimer mPauseCancelTimer;
    QTimer mProgressUpdateTimer;
    qint32 mCompletedRequestCount = 0;
    qint32 mDiscCount = 1;
    qint32 mCurrentDisc = 0;
    qint32 mRequestedDisc = 0;
    qint64 mCurrentDiscLength = 0;
    bool mWaitingForDisc = false;
    // The initialisation is done but for the length of the disc it changed to (-1 until known).
    bool mInitializeEndWaitsForDisc = false;
    QWaitCondition mAsyncRequestDone;
    // Guards the hand-off between the synchronous reads and a delayed cancel: the count is lowered
    // and checked under it, so a wake-up cannot come between a check and the wait.
    QMutex mAsyncRequestLock;
    QAtomicInt mPendingAsyncRequests;

    // ---- the transfer's start: job set-up, request issue, priority groups, single files and
    // ---- progress (ContentProtocolPackageTransfer.cpp, ContentProtocolPackageGroups.cpp) ----
public:
    // One member's state in a priority group; bytes are uncompressed bytes of the member.
    struct PriorityGroupEntry {
        int status = kPriorityGroupEntryAdded; // a PriorityGroupEntryStatus
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
    };
    struct PriorityGroup {
        qint32 id = -1;
        bool enabled = true;
        Content::DynamicDownloadChunkRequirementT requirement = Content::DynamicDownloadChunkRequirementT(0);
        Content::DynamicDownloadChunkStateT state = Content::kDynamicDownloadChunkStateDefined;
        QString name;
        bool changed = false;
        qint32 countdown = -1; // evaluation passes left before an idle group is re-checked; -1 unwatched
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
        double progress = 0;
        QHash<PackageFileEntry*, PriorityGroupEntry> members;
    };

    QVector<int> GetPriorityGroupOrder();
    QSet<int> GetEntryPriorityGroups(PackageFileEntry* entry) const;
    bool IsPathInPackage(const QString& path) const;
    bool IsFileInJob(const QString& path, quint32& crc) const;
    // The package paths whose stored CRC is known to be wrong on disc releases; empty by default.
    static void setKnownBadCrcPathsForTesting(const QStringList& paths);

protected:
    void TransferStartJobReady();
    void TransferIssueRequests();
    ContentDownloadError::type CreateDownloadUnpackRequest(PackageFileEntry* entry, qint64& requestId, qint64& unpackFileId,
                                                   bool discardExisting, bool& stopIssuing);
    bool RetrieveOffsetToFileData(PackageFileEntry* entry);
    bool checkIfWorkToDo();
    void TransferSingleFile(const QString& archivePath, const QString& diskPath);
    void SendProgressUpdate();
    void SaveCRCMapPeriodically();
    void UpdatePriorityGroupChunkMap(PackageFileEntry* entry, qint64 bytesDone, qint64 bytesTotal,
                                     int status, int errorCode);
    void UpdatePriorityGroupAggregateStats();
    void CheckNonRequiredGroupsEnabled();
    static bool isKnownBadCrcPath(const QString& name);

    QMap<int, PriorityGroup> mPriorityGroups;
    // ---- end of the transfer's start ----

};

} // namespace Downloader
} // namespace Velmar
