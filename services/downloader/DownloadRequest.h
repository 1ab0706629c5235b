#pragma once
// The one implementation of IDownloadRequest. Workers fill it through a ring of four chunk slots;
// the owner takes the chunks in sequence order. The last free slot is kept for the chunk the owner
// needs next, so chunks that arrive out of order can never fill the ring and stall the transfer.
//
// Threads: the session's event thread (servicing, workers), the owner's thread (chunks, getters)
// and a synchronous-request thread. The chunk lock guards the slots, the two lists and the
// sequences; the worker-list lock the attached workers; flags and counters are atomics. The session
// is never called with the chunk lock held: its queue lock comes first in the lock order.

#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/MemBuffer.h"

#include <QList>
#include <QSharedPointer>

#include <atomic>
#include <memory>
#include <mutex>

namespace Velmar {
namespace Downloader {

class DownloadSession;
class DownloadWorker;
class RangeBufferPool;

class DownloadRequest : public IDownloadRequest {
    Q_OBJECT

public:
    static constexpr int kChunkSlots = 4;
    static constexpr int kMaxRetries = 3;

    struct ChunkSlot {
        int sequence = -1;
        bool inUse = false;
        MemBuffer data;
        QSharedPointer<DownloadChunkDiagnosticInfo> diagnostic;
    };

    // Only the session makes requests; a null session (no notices) is for requests made alone.
    DownloadRequest(DownloadSession* session, qint64 start, qint64 end);
    ~DownloadRequest() override;

    RequestId id() const override { return mId; }
    qint64 rangeStart() const override { return mRangeStart; }
    qint64 rangeEnd() const override { return mRangeEnd; }
    qint64 bytesReceived() const override { return mBytesReceived.load(); }
    qint64 length() const override { return mRangeEnd - mRangeStart; }
    bool isSubmitted() const override { return mSubmitted.load(); }
    bool isAssigned() const override { return mAssigned.load(); }
    bool isComplete() const override { return mComplete.load(); }
    bool isCanceled() const override { return mCanceled.load(); }
    bool isPostponed() const override { return mPostponed.load(); }
    bool isDiagnosticsEnabled() const override { return mDiagnostics.load(); }
    void cancel() override { mCanceled = true; }
    void setDiagnosticsEnabled(bool enabled) override { mDiagnostics = enabled; }
    int errorType() const override { return mErrorType.load(); }
    int errorCode() const override { return mErrorCode.load(); }
    bool isChunkAvailable() const override;
    MemBuffer* chunkData() override;
    void chunkConsumed() override;
    QSharedPointer<DownloadChunkDiagnosticInfo> chunkDiagnosticInfo() override;
    bool hasRemainingData() const override { return mRemainingBytes.load() > 0; }

    // ---- the session and the workers ----
    DownloadSession* session() const { return mSession; }
    bool hasWorker(DownloadWorker* worker) const;
    void addWorker(DownloadWorker* worker); // null empties the list
    bool removeWorker(DownloadWorker* worker); // true when other workers remain
    int workerCount() const;
    DownloadWorker* firstWorker() const; // null when none is attached
    bool allWorkersStopped() const;
    int nextChunkSequence();
    ChunkSlot* takeFreeChunk(int sequence);
    bool canAcceptChunk(int sequence) const; // -1: whether any slot is free
    void queueReadyChunk(ChunkSlot* slot);
    void setAssigned(bool assigned) { mAssigned = assigned; }
    void setPostponed(bool postponed) { mPostponed = postponed; }
    void setSubmitted(bool submitted) { mSubmitted = submitted; }
    void setError(int type, int code);
    void setRemainingBytes(qint64 bytes) { mRemainingBytes = bytes; }
    void setNotificationPending(bool pending) { mNotificationPending = pending; }
    void setResult(qint64 bytesReceived, bool dataFlag, bool complete, int type, int code);
    void setAllDataReceived(bool received);
    qint64 resetForRetry(DownloadWorker* worker, bool retry);
    bool retrySingle(DownloadWorker* worker);
    bool retryFromCluster(bool resetBytes);

    // A worker let the request go on a cancel and reported it with requestError: the exit drain
    // does not report it again.
    void markCancelReported() { mCancelReported = true; }
    bool isCancelReported() const { return mCancelReported.load(); }
    bool isNotificationPending() const { return mNotificationPending.load(); }
    bool isFailed() const { return mFailed.load(); }
    bool isAllDataReceived() const { return mAllDataReceived.load(); }
    bool isRetryPending() const { return mRetryPending.load(); }
    bool hasData() const { return mDataFlag.load(); }
    void setDataFlag(bool data) { mDataFlag = data; }
    int retryCount() const { return mRetryCount.load(); }
    qint64 retryTick() const { return mRetryTick.load(); }
    void resetRetryTick() { mRetryTick = 0; }
    qint64 remainingBytes() const { return mRemainingBytes.load(); }
    qint64 resumePoint() const { return mResumePoint.load(); }
    // The bytes from the range's start already handed to single-request workers.
    qint64 assignedBytes() const { return mAssignedBytes.load(); }
    void addAssignedBytes(qint64 bytes) { mAssignedBytes += bytes; }

private:
    bool chunkAvailableLocked() const;
    void freeSlotLocked(ChunkSlot* slot);
    void notifySession();

    const RequestId mId;
    DownloadSession* const mSession;
    const std::shared_ptr<RangeBufferPool> mRangeBuffers; // where consumed chunks' blocks go
    mutable std::mutex mWorkerLock;
    QList<DownloadWorker*> mWorkers;
    std::atomic<bool> mSubmitted {false};
    std::atomic<bool> mComplete {false};
    std::atomic<bool> mCanceled {false};
    std::atomic<bool> mPostponed {false};
    std::atomic<bool> mDiagnostics {false};
    std::atomic<qint8> mRetryCount {0};
    std::atomic<qint64> mRetryTick {0};
    std::atomic<int> mErrorType {0};
    std::atomic<int> mErrorCode {0};
    const qint64 mRangeStart;
    const qint64 mRangeEnd;
    std::atomic<qint64> mBytesReceived {0};
    std::atomic<bool> mFailed {false};
    std::atomic<bool> mAllDataReceived {false};
    std::atomic<bool> mRetryPending {false};
    std::atomic<bool> mNotificationPending {false};
    std::atomic<bool> mCancelReported {false};
    std::atomic<qint64> mRemainingBytes {0};
    std::atomic<qint64> mResumePoint {0};
    std::atomic<qint64> mAssignedBytes {0};
    int mNextExpectedSequence = 0;
    int mNextChunkSequence = 0;
    mutable std::recursive_mutex mChunkLock;
    ChunkSlot mSlots[kChunkSlots];
    QList<ChunkSlot*> mFree;
    QList<ChunkSlot*> mReady;
    std::atomic<bool> mDataFlag {false};
    std::atomic<bool> mAssigned {false};
};

} // namespace Downloader
} // namespace Velmar
