// The package protocol's run control: pause, resume, cancel and retry, the reset that ends every
// run, the session's errors and shutdown, and the discs of a package read in zip spans.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/downloader/CRCMapVerifyProgressProxy.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/source/io/IUnpackStream.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/log/Logger.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QThreadPool>

#include <utility>

namespace Velmar {
namespace Downloader {

namespace {

void runControlTelemetry(const QString& productId, const char* name, const QString& context, const char* function,
                         int line)
{
    GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(productId.toUtf8().constData(), name,
                                                       context.toUtf8().constData(), function,
                                                       static_cast<quint32>(line), 0);
}

} // namespace

// ---- pause, resume, cancel, retry ----

void ContentProtocolPackage::Pause(bool forceShutdown)
{
    // Before any re-post, on the caller's thread: a read that blocks the protocol thread can only
    // be broken from here.
    mStopRequested = true;
    if (!mForcedPause && forceShutdown) {
        mForcedPause = true;
        QMutexLocker locker(&mSessionLock);
        if (mDownloadSession)
            mDownloadSession->cancelSynchronousRequests();
    }
    VELMAR_REPOST_OFF_THREAD(forceShutdown);

    if (mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling)
        return;
    if (mProtocolState == ContentProtocolRunning) {
        LOG_EVENT << logPrefix() << "Pause()";
        setProtocolState(ContentProtocolPausing);
        mPauseCancelTimer.start(pauseCancelInterval());
        SuspendAll();
        CheckTransferState();
        return;
    }
    LOG_WARNING << logPrefix() << "Can't pause.  Protocol not running.";
    setProtocolState(ContentProtocolPaused);
    emit Paused();
}

void ContentProtocolPackage::Resume()
{
    VELMAR_REPOST_OFF_THREAD();
    if (!mInitialized || mStopRequested) {
        LOG_ERROR << logPrefix() << "Can't resume.  Protocol " << (mStopRequested ? "was shutdown." : "not ready.");
        signalError(ContentDownloadError::CommandInvalid, 0, __LINE__, __FUNCTION__);
        return;
    }
    switch (mProtocolState) {
    case ContentProtocolInitializing:
    case ContentProtocolStarting:
    case ContentProtocolResuming:
    case ContentProtocolRunning:
        LOG_WARNING << logPrefix() << "Can't resume.  Protocol already running.";
        return;
    default:
        break;
    }
    LOG_EVENT << logPrefix() << "Resume()";
    mUnpackStream = UnpackService::GetUnpackStream(mProductId, mUnpackDirectory, mContentTagBlock);
    if (mUnpackStream)
        connectUnpackStream();
    setProtocolState(ContentProtocolResuming);
    TransferStart();
}

void ContentProtocolPackage::Cancel()
{
    VELMAR_REPOST_OFF_THREAD();
    {
        // The count is read under the lock that its lowering takes, so the delayed cancel either
        // sees it at 0 or is woken after it gets there.
        QMutexLocker locker(&mAsyncRequestLock);
        if (mPendingAsyncRequests.loadAcquire() >= 1) {
            LOG_EVENT << "Delay cancel until after an asynchronous network request.";
            auto* delayed = new DelayedCancel(this, &mAsyncRequestDone);
            delayed->setAutoDelete(true);
            std::lock_guard<std::mutex> handOver(DelayedCancel::startLock());
            QThreadPool::globalInstance()->start(delayed, 0);
            return;
        }
    }
    mStopRequested = true;
    if (mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling) {
        LOG_ERROR << logPrefix() << "Cannot cancel protocol that is in pausing or canceling state.";
        return;
    }
    LOG_EVENT << logPrefix() << "Cancel()";
    if (mRepairFlag) {
        if (mUncompressedBytesTotal != 0)
            GetTelemetryInterface()->Metric_REPAIRINSTALL_REPLACECANCELED(mProductId.toUtf8().constData());
        else
            GetTelemetryInterface()->Metric_REPAIRINSTALL_VERIFYCANCELED(mProductId.toUtf8().constData());
    }
    if (mProtocolState == ContentProtocolRunning) {
        setProtocolState(ContentProtocolCanceling);
        mPauseCancelTimer.start(pauseCancelInterval());
        SuspendAll();
        return;
    }
    Cleanup();
}

ContentProtocolPackage::DelayedCancel::DelayedCancel(ContentProtocolPackage* protocol, QWaitCondition* waitCondition)
    : mProtocol(protocol)
    , mMutex(&protocol->mAsyncRequestLock)
    , mWaitCondition(waitCondition)
{
}

std::mutex& ContentProtocolPackage::DelayedCancel::startLock()
{
    static std::mutex lock;
    return lock;
}

void ContentProtocolPackage::DelayedCancel::run()
{
    {
        std::lock_guard<std::mutex> handOver(startLock());
    }
    QMutexLocker locker(mMutex);
    while (mProtocol->mPendingAsyncRequests.loadAcquire() >= 1)
        mWaitCondition->wait(mMutex);
    LOG_EVENT << "Asynchronous network request complete, resume cancel.";
    locker.unlock();
    mProtocol->Cancel();
}

void ContentProtocolPackage::Retry()
{
    VELMAR_REPOST_OFF_THREAD();
    LOG_EVENT << logPrefix() << "Retry()";
    if (mWaitingForDisc) {
        emit CannotFindSource(mRequestedDisc + 1, mDiscCount, -1, true);
        mCheckDiskTimer.start(checkDiskInterval());
        return;
    }
    ChangeDiscIfNeeded();
}

void ContentProtocolPackage::ResumeAll()
{
    setProtocolState(ContentProtocolResuming);
    TransferStart();
}

void ContentProtocolPackage::SuspendAll()
{
    if (!mDownloadSession)
        return;
    LOG_EVENT << logPrefix() << "Stopping all transfers...";
    QMetaObject::invokeMethod(mDownloadSession, "shutdown", Qt::QueuedConnection);
}

// The job's byte and file totals, zero before a job is computed and after a run.
void ContentProtocolPackage::ResetJobTotals()
{
    mUncompressedBytesDone = 0;
    mUncompressedBytesTotal = 0;
    mNewFileBytes = 0;
    mCompressedBytesDone = 0;
    mCompressedBytesTotal = 0;
    mJobFileCount = 0;
    mRejectedPatchFileCount = 0;
}

// ---- the end of a run ----

void ContentProtocolPackage::ClearRunState(bool resetState)
{
    LOG_EVENT << logPrefix() << "Clearing all state.";
    mInitialized = false;
    if (resetState)
        setProtocolState(ContentProtocolUnknown);
    mStopRequested = false;
    mSteppedDownload = false;
    DestroyPatchBuilder();
    ClearTransferState();
    mDynamicDownloadFlag = false;
    ResetJobTotals();
    mCompletedRequestCount = 0;
    // The per-content debug data joins the downloader with its collector; nothing is kept here.
    delete mPackageFile;
    mPackageFile = nullptr;
    if (mCrcVerifyProxy) {
        mCrcVerifyProxy->Cleanup();
        mCrcVerifyProxy = nullptr;
    }
    if (mCrcMap) {
        if (mCrcMap->HasChanges())
            mCrcMap->Save();
        CRCMapFactory::instance()->releaseCRCMap(mCrcMap);
        mCrcMap = nullptr;
    }
    mEntryMetadata.clear();
    mDeletes.clear();
    mDiffPatchMetadata.clear();
    mJobEntries.clear();
}

void ContentProtocolPackage::Cleanup()
{
    if (mUpdateFlag || mRepairFlag)
        CleanupUpdateRepairData();
    else if (mSafeCancelFlag)
        LOG_EVENT << logPrefix() << "Skip delete of base game files due to safe-cancel flag being set.";
    else
        CleanupFreshInstallData();
    ClearRunState(true);
    setProtocolState(ContentProtocolCanceled);
    emit Canceled();
}

void ContentProtocolPackage::connectUnpackStream()
{
    // What a stream destroyed earlier still sends is dropped: a write given up at a forced stop
    // may end in a later run, whose files may have the same numbers.
    const quint64 generation = mUnpackStreamGeneration;
    connect(
        mUnpackStream, &IUnpackStream::UnpackFileChunkProcessed, this,
        [this, generation](UnpackStreamFileId id, qint64 consumed, qint64 written, bool complete) {
            if (generation == mUnpackStreamGeneration)
                onUnpackFileChunkProcessed(id, consumed, written, complete);
        },
        Qt::QueuedConnection);
    connect(
        mUnpackStream, &IUnpackStream::UnpackFileError, this,
        [this, generation](UnpackStreamFileId id, DownloadErrorInfo error) {
            if (generation == mUnpackStreamGeneration)
                onUnpackFileError(id, error);
        },
        Qt::QueuedConnection);
}

void ContentProtocolPackage::CheckTransferState()
{
    if (mProtocolState == ContentProtocolRunning || !mRequestMetadata.isEmpty() || !mUnpackFileMetadata.isEmpty())
        return;
    if (mWriteGivenUp)
        return;
    if (mDifferentialFlag && !mDiffPatchMetadata.isEmpty())
        return;
    if (mDownloadSession && mDownloadSession->isEventThreadRunning())
        return;
    LOG_EVENT << logPrefix() << "All transfers stopped.  Clearing state.";
    ClearRunState(false);
}

void ContentProtocolPackage::ClearTransferState()
{
    LOG_EVENT << logPrefix() << "Clearing protocol metadata...";
    // Before the session goes: a write still in progress keeps the bytes of its chunk.
    abandonUnpackFiles();
    mWriteGivenUp = false;
    mRequestMetadata.clear();
    mUnpackFileMetadata.clear();
    mNonRequiredGroupsActivated = false;
    // The unpack stream goes first: its jobs may still read chunk buffers that the session owns.
    if (mUnpackStream) {
        LOG_EVENT << logPrefix() << "Destroying unpack stream...";
        // Its last holder may be a chunk ending on a pool thread, which then destroys it there: cut
        // its connections to this protocol first, so that this protocol, destroyed on its own
        // thread, never reads the stream as a sender while the stream is being torn down.
        QObject::disconnect(mUnpackStream, nullptr, this, nullptr);
        UnpackService::DestroyUnpackStream(mUnpackStream);
        mUnpackStream = nullptr;
        ++mUnpackStreamGeneration;
    }
    if (mDownloadSession) {
        LOG_EVENT << logPrefix() << "Destroying download session...";
        IDownloadSession* session = nullptr;
        {
            QMutexLocker locker(&mSessionLock);
            session = mDownloadSession;
            mDownloadSession = nullptr;
        }
        DownloadService::DestroyDownloadSession(session);
    }
    switch (mProtocolState) {
    case ContentProtocolPausing:
        LOG_EVENT << logPrefix() << "Transitioning to Paused...";
        mPauseCancelTimer.stop();
        setProtocolState(ContentProtocolPaused);
        emit Paused();
        break;
    case ContentProtocolCanceling:
        LOG_EVENT << logPrefix() << "Cleaning up canceled transfer...";
        mPauseCancelTimer.stop();
        Cleanup();
        break;
    default:
        if (mProtocolState == ContentProtocolRunning)
            LOG_EVENT << logPrefix() << "Finished!";
        setProtocolState(ContentProtocolUnknown);
        break;
    }
}

void ContentProtocolPackage::onPauseCancelTimeOut()
{
    if (mProtocolState != ContentProtocolPausing && mProtocolState != ContentProtocolCanceling)
        return;
    LOG_ERROR << logPrefix() << " " << (mProtocolState == ContentProtocolPausing ? "Pause" : "Cancel")
              << " timed out, forcing the issue.";
    const bool running = mDownloadSession && mDownloadSession->isEventThreadRunning();
    LOG_ERROR << logPrefix() << "Timed out protocol state: [DownloadSession running: " << (running ? "yes" : "no")
              << "] [Unpack Metadata Count: " << mUnpackFileMetadata.size()
              << "] [Download Metadata Count: " << mRequestMetadata.size() << "]";
    ClearTransferState();
}

// ---- session events ----

void ContentProtocolPackage::onDownloadSessionError(DownloadErrorInfo error)
{
    const bool wasInitializing = mProtocolState == ContentProtocolInitializing;
    if (mForcedPause)
        return;
    LOG_ERROR << logPrefix() << "Download Session error ; Type: " << error.type << " ("
              << ErrorTranslator::ErrorString(error.type) << ") Code: " << error.code;
    runControlTelemetry(mProductId, "onDownloadSessionError",
                        QStringLiteral("type=%1;code=%2").arg(error.type).arg(error.code),
                        error.sourceFunction.toUtf8().constData(), error.sourceLine);
    switch (mProtocolState) {
    case ContentProtocolUnknown:
    case ContentProtocolPaused:
    case ContentProtocolInitializing:
        setProtocolState(ContentProtocolUnknown);
        break;
    case ContentProtocolRunning:
        Pause(false);
        break;
    default:
        return;
    }
    if (error.type <= 0) {
        signalError(ContentDownloadError::DownloadSessionFailure, error.code, __LINE__, __FUNCTION__);
        return;
    }
    if (mIsDiscSource) {
        if (!IsDiscAvailable(mCurrentDisc) && !wasInitializing) {
            if (error.type == ContentDownloadError::NotConnectedError)
                ClearRunState(false);
            runControlTelemetry(mProductId, "QeshEjectedDisk", mProductId, __FUNCTION__, __LINE__);
            error.type = ContentDownloadError::DiscEjected;
            mWaitingForDisc = true;
        } else if (error.type == ContentDownloadError::FileRead) {
            ClearRunState(false);
        }
    }
    emit IContentProtocol_Error(error);
}

void ContentProtocolPackage::onDownloadSessionShutdown()
{
    if (mDownloadSession) {
        IDownloadSession* session = nullptr;
        {
            QMutexLocker locker(&mSessionLock);
            session = mDownloadSession;
            mDownloadSession = nullptr;
        }
        DownloadService::DestroyDownloadSession(session);
    }
    CheckTransferState();
}

// ---- discs ----

QString ContentProtocolPackage::getPathForDisc(int disc) const
{
    const int dot = mSourceUrl.lastIndexOf(QLatin1Char('.'));
    QString path = dot < 0 ? QString() : mSourceUrl.left(dot + 1);
    if (disc + 1 == mDiscCount)
        path += QStringLiteral("zip");
    else
        path += QStringLiteral("z%1").arg(disc + 1, 2, 10, QLatin1Char('0'));
    return path;
}

bool ContentProtocolPackage::IsDiscAvailable(int disc) const
{
    return IsPathAvailable(getPathForDisc(disc));
}

bool ContentProtocolPackage::ChangeDiscIfNeeded()
{
    if (mCurrentDisc == mRequestedDisc)
        return true;
    if (mDiscCount < 2 || mCurrentDisc >= mDiscCount - 1 || !mRequestMetadata.isEmpty())
        return false;
    mCheckDiskTimer.stop();
    if (!ChangeDisc()) {
        runControlTelemetry(mProductId, "ChangeDiscIfNeeded",
                            QStringLiteral("RequestDisk=%1,NumDisk=%2").arg(mRequestedDisc).arg(mDiscCount),
                            __FUNCTION__, __LINE__);
        emit CannotFindSource(mRequestedDisc + 1, mDiscCount, -1, false);
        mCheckDiskTimer.start(checkDiskInterval());
    }
    return true;
}

bool ContentProtocolPackage::ChangeDisc()
{
    if (mDiscCount <= 1 && !mWaitingForDisc)
        return false;
    if (!IsDiscAvailable(mRequestedDisc))
        return false;
    mCurrentDisc = mRequestedDisc;
    mCheckDiskTimer.stop();
    if (mWaitingForDisc) {
        mWaitingForDisc = false;
        emit SourceFound(true);
        return true;
    }
    emit SourceFound(false);
    if (mDownloadSession) {
        IDownloadSession* old = nullptr;
        {
            QMutexLocker locker(&mSessionLock);
            old = mDownloadSession;
            mDownloadSession = nullptr;
        }
        DownloadService::DestroyDownloadSession(old);
    }
    mSourceUrl = getPathForDisc(mCurrentDisc);
    mCurrentDiscLength = -1; // known once the new disc's session answers
    IDownloadSession* session = createSession(true);
    if (session)
        QMetaObject::invokeMethod(session, "initialize", Qt::QueuedConnection);
    else
        LOG_ERROR << logPrefix() << "Unable to create a download session for disc " << mCurrentDisc;
    setProtocolState(ContentProtocolInitializing);
    return true;
}

void ContentProtocolPackage::onDownloadSessionInitializedForDiscChange(qint64 contentLength)
{
    // The change to disc 0 belongs to the initialisation that made it, which may already have
    // ended in Initialized: only its length is taken here, never a reset.
    if (mForcedPause || (mCurrentDisc > 0 && mProtocolState != ContentProtocolInitializing)) {
        ClearRunState(true);
        return;
    }
    LOG_EVENT << logPrefix() << "Download Session re-initialized for disc change; Content length of new disc: "
              << contentLength;
    mCurrentDiscLength = contentLength;
    mDiscContentLengths[mCurrentDisc] = contentLength;
    if (mCurrentDisc <= 0) {
        if (std::exchange(mInitializeEndWaitsForDisc, false))
            InitializeEnd();
        return;
    }
    setProtocolState(ContentProtocolInitialized);
    setProtocolState(ContentProtocolResuming);
    TransferStart();
}

void ContentProtocolPackage::onCheckDiskTimeOut()
{
    if (ChangeDisc())
        return;
    int otherDisc = -1;
    for (int i = 0; i < mDiscCount; ++i) {
        if (i != mCurrentDisc && IsDiscAvailable(i)) {
            otherDisc = i;
            break;
        }
    }
    runControlTelemetry(mProductId, "onCheckDiskTimeOut",
                        QStringLiteral("RequestDisk=%1,NumDisk=%2,WrongSrc=%3")
                            .arg(mRequestedDisc)
                            .arg(mDiscCount)
                            .arg(otherDisc),
                        __FUNCTION__, __LINE__);
    emit CannotFindSource(mRequestedDisc + 1, mDiscCount, otherDisc, false);
}

} // namespace Downloader
} // namespace Velmar
