#include "services/downloader/DownloadRequest.h"

#include "services/downloader/DownloadChunkDiagnosticInfo.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/DownloadWorker.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/RangeBufferPool.h"

namespace Velmar {
namespace Downloader {

DownloadRequest::DownloadRequest(DownloadSession* session, qint64 start, qint64 end)
    : mId(DownloadService::takeNextRequestId())
    , mSession(session)
    , mRangeBuffers(session ? session->rangeBuffers() : nullptr)
    , mRangeStart(start)
    , mRangeEnd(end)
{
    for (ChunkSlot& slot : mSlots)
        mFree.append(&slot);
    mDiagnostics = session && session->isDiagnosticMode();
}

DownloadRequest::~DownloadRequest()
{
    // A closed request reaches its own thread for deletion through Qt's event queue (deleteLater),
    // an order ThreadSanitizer cannot see; the session's last look at it was under this lock.
    std::lock_guard<std::mutex> lock(mWorkerLock);
}

bool DownloadRequest::chunkAvailableLocked() const
{
    return !mReady.isEmpty() && mReady.first()->sequence == mNextExpectedSequence;
}

bool DownloadRequest::isChunkAvailable() const
{
    std::lock_guard<std::recursive_mutex> lock(mChunkLock);
    return chunkAvailableLocked();
}

MemBuffer* DownloadRequest::chunkData()
{
    std::lock_guard<std::recursive_mutex> lock(mChunkLock);
    return mReady.isEmpty() ? nullptr : &mReady.first()->data;
}

QSharedPointer<DownloadChunkDiagnosticInfo> DownloadRequest::chunkDiagnosticInfo()
{
    std::lock_guard<std::recursive_mutex> lock(mChunkLock);
    return mReady.isEmpty() ? QSharedPointer<DownloadChunkDiagnosticInfo>() : mReady.first()->diagnostic;
}

void DownloadRequest::freeSlotLocked(ChunkSlot* slot)
{
    slot->inUse = false;
    slot->diagnostic.reset();
    slot->sequence = -1;
    if (mRangeBuffers)
        mRangeBuffers->giveBack(slot->data);
    else
        slot->data.Destroy();
    mFree.append(slot);
}

void DownloadRequest::notifySession()
{
    if (mSession)
        mSession->notifyChunkAvailable(mId);
}

void DownloadRequest::chunkConsumed()
{
    bool nextReady = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mChunkLock);
        if (mReady.isEmpty())
            return; // nothing handed out: nothing to take back
        ChunkSlot* slot = mReady.takeFirst();
        mNextExpectedSequence = slot->sequence + 1;
        freeSlotLocked(slot);
        nextReady = chunkAvailableLocked();
        if (!nextReady) {
            mNotificationPending = false;
            if (mAllDataReceived)
                mComplete = true;
        }
    }
    // Outside the chunk lock: the session takes its queue lock, which comes first in the lock order.
    if (nextReady)
        notifySession(); // the notification stays pending
}

bool DownloadRequest::hasWorker(DownloadWorker* worker) const
{
    std::lock_guard<std::mutex> lock(mWorkerLock);
    return mWorkers.contains(worker);
}

void DownloadRequest::addWorker(DownloadWorker* worker)
{
    std::lock_guard<std::mutex> lock(mWorkerLock);
    if (!worker)
        mWorkers.clear();
    else if (!mWorkers.contains(worker))
        mWorkers.append(worker);
}

bool DownloadRequest::removeWorker(DownloadWorker* worker)
{
    std::lock_guard<std::mutex> lock(mWorkerLock);
    mWorkers.removeAll(worker);
    return !mWorkers.isEmpty();
}

DownloadWorker* DownloadRequest::firstWorker() const
{
    std::lock_guard<std::mutex> lock(mWorkerLock);
    return mWorkers.isEmpty() ? nullptr : mWorkers.first();
}

int DownloadRequest::workerCount() const
{
    std::lock_guard<std::mutex> lock(mWorkerLock);
    return mWorkers.size();
}

bool DownloadRequest::allWorkersStopped() const
{
    std::lock_guard<std::mutex> lock(mWorkerLock);
    for (const DownloadWorker* worker : mWorkers) {
        const DownloadWorker::State state = worker->state();
        if (state != DownloadWorker::Received && state != DownloadWorker::Error)
            return false;
    }
    return true;
}

int DownloadRequest::nextChunkSequence()
{
    std::lock_guard<std::recursive_mutex> lock(mChunkLock);
    return mNextChunkSequence++;
}

DownloadRequest::ChunkSlot* DownloadRequest::takeFreeChunk(int sequence)
{
    std::lock_guard<std::recursive_mutex> lock(mChunkLock);
    if (mFree.isEmpty())
        return nullptr;
    ChunkSlot* slot = mFree.takeFirst();
    slot->inUse = true;
    slot->sequence = sequence;
    slot->diagnostic.reset();
    return slot;
}

bool DownloadRequest::canAcceptChunk(int sequence) const
{
    std::lock_guard<std::recursive_mutex> lock(mChunkLock);
    if (sequence == -1 || mFree.size() != 1)
        return !mFree.isEmpty();
    // The last free slot: only for the chunk the owner needs next. With nothing ready there is no
    // first ready chunk to compare with; the next expected chunk is still the one that may have it.
    if (mNotificationPending || sequence != mNextExpectedSequence)
        return false;
    return mReady.isEmpty() || mReady.first()->sequence > mNextExpectedSequence;
}

void DownloadRequest::queueReadyChunk(ChunkSlot* slot)
{
    std::lock_guard<std::recursive_mutex> lock(mChunkLock);
    int at = 0;
    while (at < mReady.size() && mReady[at]->sequence <= slot->sequence)
        ++at;
    mReady.insert(at, slot);
}

void DownloadRequest::setError(int type, int code)
{
    mErrorType = type;
    mErrorCode = code;
}

void DownloadRequest::setResult(qint64 bytesReceived, bool dataFlag, bool complete, int type, int code)
{
    mBytesReceived = bytesReceived;
    mDataFlag = dataFlag;
    mComplete = complete;
    setError(type, code);
}

void DownloadRequest::setAllDataReceived(bool received)
{
    mAllDataReceived = received;
    if (!received)
        return;
    std::lock_guard<std::mutex> lock(mWorkerLock);
    for (DownloadWorker* worker : mWorkers)
        worker->markRequestComplete();
}

qint64 DownloadRequest::resetForRetry(DownloadWorker* worker, bool retry)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mChunkLock);
        while (!mReady.isEmpty()) {
            ChunkSlot* slot = mReady.takeFirst();
            mBytesReceived -= slot->data.TotalSize();
            freeSlotLocked(slot);
        }
        mNextChunkSequence = mNextExpectedSequence;
    }
    if (retry) {
        {
            std::lock_guard<std::mutex> lock(mWorkerLock);
            mWorkers.clear();
        }
        ++mRetryCount;
        mRetryPending = false;
        mDataFlag = false;
        mAssigned = false;
        mComplete = false;
        mCanceled = false;
        mSubmitted = true;
        setError(0, 0);
        mRetryTick = GetTick();
        mAllDataReceived = false;
    } else {
        mFailed = true;
        removeWorker(worker);
    }
    const qint64 received = mBytesReceived.load();
    mResumePoint = received;
    // A retried transfer resumes behind what the owner already has.
    mAssignedBytes = received;
    mRemainingBytes = length() - received;
    return mRemainingBytes.load();
}

bool DownloadRequest::retrySingle(DownloadWorker* worker)
{
    mRetryPending = true;
    if (mNotificationPending || !allWorkersStopped())
        return true; // asked again at the session's next beat
    const bool retry = mRetryCount.load() < kMaxRetries;
    resetForRetry(worker, retry);
    return retry;
}

bool DownloadRequest::retryFromCluster(bool resetBytes)
{
    if (mRetryCount.load() >= kMaxRetries)
        return false;
    ++mRetryCount;
    mDataFlag = false;
    mAssigned = false;
    mSubmitted = true;
    mComplete = false;
    mCanceled = false;
    setError(0, 0);
    mRetryTick = GetTick();
    mAllDataReceived = false;
    std::lock_guard<std::mutex> lock(mWorkerLock);
    mWorkers.clear();
    if (resetBytes)
        mBytesReceived = 0;
    mAssignedBytes = mBytesReceived.load();
    return true;
}

} // namespace Downloader
} // namespace Velmar
