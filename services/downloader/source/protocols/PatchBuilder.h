#pragma once
// Rebuilds installed files to their new version from a sync package: downloads each file's block
// signatures, lets the patch library find the blocks the old file already holds, downloads only
// the rest of the new file into a temporary file beside it, copies the found blocks from the old
// file and moves the result over the destination. Everything in between is kept in files beside
// the destination, so a paused or interrupted build resumes from disk.
//
// Threads: a builder lives on its own thread (see PatchBuilderFactory). Initialize, Start, Pause
// and Cancel may be called from any thread: they re-post themselves to it. Results come only as
// signals.

#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/RequestId.h"
#include "services/downloader/source/protocols/IContentProtocol.h"
#include "services/downloader/source/protocols/PatchBuilderFileMetadata.h"
#include "support/patch/DebugTraceHandler.h"
#include "support/patch/Error.h"
#include "support/patch/PatchBuilder.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Yarro {
namespace Thread {
class ThreadPool;
}
} // namespace Yarro

namespace Velmar {
namespace Downloader {

class IDownloadSession;
class MemBuffer;
class PackageFile;
class PackageFileEntry;
struct PatchFileJob;
struct PatchDownloadRecord;

enum PatchBuilderState {
    Constructed = 0,
    Begin = 1,
    DownloadingPatchDiffFiles = 2,
    BuildingDestinationFileInfo = 3,
    DownloadingDestinationFiles = 4,
    CopyingLocalFiles = 5,
    CompletingFiles = 6,
    Complete = 7,
};

class PatchBuilder : public QObject,
                     public Yarro::Patch::DebugTraceHandler,
                     public Yarro::Patch::PatchBuilder::GenerateBuiltFileInfoEventCallback,
                     public Yarro::Patch::ErrorBase {
    Q_OBJECT

public:
    using SessionWeakRef = IContentProtocol::SessionWeakRef;

    PatchBuilder(const QString& rootPath, const QString& productId, const QString& gameTitle,
        const SessionWeakRef& sessionRef, bool deferLocalCopy, bool batchDownload);
    ~PatchBuilder() override;

    Q_INVOKABLE void Initialize(QString syncPackageUrl, Velmar::Downloader::PatchBuilderFileMetadataQList files);
    Q_INVOKABLE void Start();
    Q_INVOKABLE void Pause();
    Q_INVOKABLE void Cancel();

    qint64 NextDiffFileId() { return mNextFileId++; }

    // Deletes the four files a build of one entry leaves beside it; `root` ends in a separator.
    static void ClearTempFilesForEntry(const QString& root, const QString& fileName, const QString& stagedFileName);

    void HandleYarroPatchDebugTrace(const char* trace);

    // The type a patch error id stands for, and back (first matching row of one table).
    static qint32 ContentDownloadErrorForPatchError(int errorId);
    static int PatchErrorForContentDownloadError(qint32 type);
    static QString FormatPatchError(Yarro::Patch::Error& error);

    PatchBuilderState state() const { return mState; }
    void requestStop() { mStopRequested.store(true); }

signals:
    void InitializeMetadataProgress(qint64 processed, qint64 total);
    void InitializeRejectFiles(DiffFileErrorList rejected);
    void Initialized(qint64 remoteBytesTotal);
    void Started();
    void Paused();
    void Canceled();
    void Complete();
    void PatchFileProgress(DiffFileId id, qint64 written, qint64 total);
    void PatchFileComplete(DiffFileId id);
    void ProcessingPatchFile(qint64 size);
    void PatchFatalError(Velmar::Downloader::DownloadErrorInfo error);

public slots:
    void onDownloadSessionInitialized(qint64 contentLength);
    void onDownloadSessionError(Velmar::Downloader::DownloadErrorInfo error);
    void onDownloadSessionShutdown();
    void onDownloadRequestChunkAvailable(RequestId id);
    void onDownloadRequestError(RequestId id, qint32 type, qint32 code);

protected:
    void HandleDebugTrace(const char* text, void* context) override;
    void GenerateBuiltFileInfoEvent(const Yarro::Patch::DiffData& diffData, Yarro::Patch::BuiltFileInfo& builtFileInfo,
        Yarro::Patch::ErrorBase& error, void* context, std::uint64_t bytes) override;

private:
    bool onBuilderThread() const;
    bool stoppedOrFailed();
    QString logPrefix() const { return mLogPrefix; }
    void logFormatted(int level, const char* format, ...);

    // Steps, in the order a build takes them.
    bool BeginStateBegin();
    bool deriveJobPaths(PatchFileJob& job);
    void BeginStateDownloadingPatchDiffFiles();
    void ProcessReceivedDiffData(PatchDownloadRecord& record, MemBuffer& chunk);
    void ProcessCompletedDiffFileDownload(PatchFileJob& job);
    void BeginStateBuildingDestinationFileInfo();
    bool buildJobFileInfo(PatchFileJob& job, Yarro::Thread::ThreadPool& pool);
    void rejectJob(PatchFileJob& job);
    void BeginStateDownloadingDestinationFiles();
    void QueueDestinationSpanRequests(
        PatchFileJob& job, QVector<RequestId>& ids, qint64& total, qint64& smallest, qint64& largest);
    void submitSpanRequests(const QVector<RequestId>& ids, qint64 total, qint64 smallest, qint64 largest);
    void ProcessReceivedFileSpanData(PatchDownloadRecord& record, MemBuffer& chunk);
    void OnJobDownloadsComplete(PatchFileJob& job);
    void StartNextDestinationFileDownload(PatchFileJob& job);
    void afterDestinationDownloads();
    void BeginStateCopyingLocalFiles();
    void BeginStateCompletingFiles();
    void BeginStateComplete();
    void CopyLocalFile(PatchFileJob& job);
    void FinishPatchedFile(PatchFileJob& job);
    bool checkRebuiltFile(PatchFileJob& job);
    bool DeleteJobTempFiles(PatchFileJob& job);
    void DeleteAllTempFiles();
    bool jobHasRemoteSpansLeft(const PatchFileJob& job) const;

    // Stopping.
    void StopAllTransfers();
    void FinishIfIdle();
    void Shutdown();

    // Failures.
    void RaiseFatalError(const DownloadErrorInfo& info, PatchFileJob* job);
    void RaiseFatalError(Yarro::Patch::Error error, PatchFileJob* job, int line, const char* function);
    void RaiseFatalError(qint32 type, qint32 code, PatchFileJob* job, int line, const char* function);
    void failJob(PatchFileJob* job, const DownloadErrorInfo& info);
    void closeJobRequests(PatchFileJob& job);
    void closeJobWriters(PatchFileJob& job);
    PatchFileJob* jobOfRecord(RequestId id) const;

    PatchBuilderState mState = Constructed;
    std::atomic<bool> mStopRequested {false};
    std::atomic<bool> mCancelRequested {false};
    const bool mDeferLocalCopy;
    const bool mBatchDownload;
    SessionWeakRef mSessionRef;
    IDownloadSession* mDownloadSession = nullptr;
    const QString mRootPath;
    const QString mProductId;
    const QString mGameTitle;
    const QString mLogPrefix;
    QString mSyncPackageUrl;
    std::unique_ptr<PackageFile> mSyncPackage;
    std::atomic<qint64> mNextFileId {0};
    std::vector<std::unique_ptr<PatchFileJob>> mJobs;

    qint64 mDiffBytesTotal = 0;
    qint64 mDiffBytesReceived = 0;
    qint64 mBaseBytesTotal = 0;
    qint64 mBaseBytesScanned = 0;
    qint64 mRemoteBytesTotal = 0;
    qint64 mRemoteBytesReceived = 0;
    qint64 mLocalBytesTotal = 0;
    qint64 mLocalBytesCopied = 0;
    const PatchFileJob* mProgressJob = nullptr;
    qint64 mProgressBytes = 0;

    QMap<RequestId, PatchDownloadRecord*> mActiveRequests;
    // A request that ended cancelled while nothing asked for a stop: the run is reported when it
    // goes idle, never left without a signal.
    bool mUnexplainedCancel = false;
    // The request whose chunk is being handled, and whether it is to be closed once handed back.
    RequestId mRequestInHand = -1;
    bool mCloseInHand = false;
};

} // namespace Downloader
} // namespace Velmar
