#pragma once
// The download session behind IDownloadSession: byte ranges of one source (http(s) or "file:")
// for one owner. It runs its own "Download Session Event Thread", on which a heartbeat of a few
// milliseconds feeds the download workers; the owner creates requests, submits them into priority
// groups and is told by signal when a request has data ready.
//
// Threads: the owner's thread creates, initializes and destroys the session; afterwards the object
// lives on its event thread. The operations that change the queue re-post themselves to the event
// thread when called from elsewhere and return at once. Lock order: the queue lock before a
// request's own locks; the synchronous-request lock is never held together with the queue lock.

#include "services/downloader/ChunkSizeSpeedTracker.h"
#include "services/downloader/DownloadRateLimiter.h"
#include "services/downloader/DownloadServiceOptions.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/PriorityGroup.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QSemaphore;

class QThread;
class QTimer;

namespace Velmar {
namespace Downloader {

class ChannelInterface;
class DNSResMap;
class DownloadRequest;
class DownloadWorker;
class IDownloadRequest;
class RangeBufferPool;
class SyncRequestHelper;

class DownloadSession : public IDownloadSession {
    Q_OBJECT

public:
    // Only DownloadService::CreateDownloadSession makes sessions; `options` come settled from it.
    DownloadSession(const QString& url, DownloadServiceOptions options);
    ~DownloadSession() override;

    const QString& url() const override { return mUrl; }
    const QString& hostName() const override { return mHostName; }
    bool isReady() const override { return mReady.load(); }
    bool isEventThreadRunning() const override { return mEventThreadRunning.load(); }
    void initialize() override;
    void submitRequest(RequestId id, QSet<int> groups = QSet<int>(), bool enabled = true) override;
    void submitRequests(QVector<RequestId> ids, int group = 0, bool enabled = true) override;
    void closeRequest(RequestId id) override;
    void priorityMoveToTop(int group) override;
    void prioritySetQueueOrder(QVector<int> order) override;
    void prioritySetGroupEnableState(int group, bool enabled) override;
    bool requestAndWait(RequestId id, int timeoutMs) override;
    void cancelSynchronousRequests() override;
    QVector<int> priorityQueueOrder() override;
    RequestId createRequest(qint64 start, qint64 end) override;
    IDownloadRequest* getRequest(RequestId id) override;
    qint64 idealRequestSize() const override { return static_cast<qint64>(mIdealRequestSize); }
    qint64 minRequestSize() const override;
    qint64 maxTimeOutAllowed() const override;
    qint64 currentRequestSize() const override { return static_cast<qint64>(mCurrentRequestSize.load()); }
    qint64 getContentLength() override;
    void shutdown() override;
    const QString& logId() const override { return mLogId; }
    const QUuid& sessionId() const override { return mSessionId; }
    void sendHostIPTelemetry(int a, int b) override;

    // ---- the requests, the workers and the rate limiter ----
    // Emits requestChunkAvailable(id), at once or when the rate limiter allows. Any thread.
    void notifyChunkAvailable(RequestId id);
    void notifyRequestPostponed(RequestId id);
    bool isRetryableError(int type, int code) const;
    const QString& hostText() const { return mHostText; }
    // A worker failed (the worker may be null): reports what the error calls for.
    void workerError(QVector<IDownloadRequest*> requests, int type, int code, DownloadWorker* worker);
    // A worker's request or cluster finished: host choice, speed sample and request size.
    void workerRequestComplete(DownloadWorker* worker);
    // Records the worker's last transfer with the host address map.
    void recordWorkerTransfer(DownloadWorker* worker);
    // The request size after a transfer by the worker at `position` of the active list.
    static quint64 requestSizeFor(int position, const ChunkSizeSpeedTracker& tracker, bool limiting,
                                  qint64 burstSize);
    const ChunkSizeSpeedTracker& speedTracker() const { return mSpeedTracker; }
    bool isLoginSessionAlive() const;
    bool isDiagnosticMode() const { return mDiagnosticMode; }
    bool isFileSession() const { return mFileSession; }
    bool isPhysicalMedia() const { return mPhysicalMedia; }
    qint16 maxWorkers() const { return mMaxWorkers; }

    DownloadRateLimiter* rateLimiter() { return &mRateLimiter; }
    // The range buffers that the session's workers fill and its requests give back.
    const std::shared_ptr<RangeBufferPool>& rangeBuffers() const { return mRangeBuffers; }

    // Test seams of the servicing pass: `permitWait` stands in for the wait of a session without
    // a worker for one of the process's permits (given the permits and the wait in ms), so that a
    // test sees the wait without spending it; `passDone` is called on the event thread at the end
    // of every pass. Empty members: the real wait, no call.
    struct ServicingHooks {
        std::function<bool(QSemaphore& permits, int waitMs)> permitWait;
        std::function<void()> passDone;
    };
    static void setServicingHooksForTesting(ServicingHooks hooks);
    DNSResMap* hostAddressMap() { return mHostAddressMap.get(); }
    QString hostAddress() const;

    // Raised by the workers; reported with the host address map's summary.
    void countSingleRequestChunkDelivered() { ++mSingleRequestChunks; }
    void countClusterRequestServed() { ++mClusterRequests; }
    quint32 singleRequestChunksDelivered() const { return mSingleRequestChunks.load(); }
    quint32 clusterRequestsServed() const { return mClusterRequests.load(); }
    // From any thread: the next beat runs now instead of when its timer falls due (a request was
    // closed, or a worker holds its whole range: its hand-over and the next range need not wait).
    void beatNow();

protected:
    bool event(QEvent* event) override;

private slots:
    void Heartbeat();
    void OnEventThreadStartup();
    void CleanupThreadData();
    // The early beat that beatNow() posted.
    void earlyBeat();

private:
    bool isOnEventThread() const;
    // Posts the named operation to the event thread (see event()).
    template <typename... Arguments>
    void repost(const char* method, Qt::ConnectionType type, Arguments... arguments);
    QString logPrefix() const;
    void emitSessionError(int type, int code, int line, const char* function);

    // Content-length probe steps.
    bool sendProbe(ChannelInterface* channel, const QString& method);
    void logProbeHeaders(const QMap<QString, QString>& headers, const QString& label) const;
    void sendContentLengthMetric(const char* method, const char* result, const QString& range,
                                 const QString& total) const;
    bool readContentRange(ChannelInterface* channel, qint64* length);
    qint64 readContentLengthFromHead(ChannelInterface* channel);

    // Queue helpers, under the queue lock.
    QVector<int> priorityQueueGetUpdatedOrder();
    void priorityQueuePostponeActiveWorkers();

    // Heartbeat passes.
    void armHeartbeat(int milliseconds);
    void tickPass();
    void startPass();
    // True when the worker is in a final state and was released from the active list.
    bool finishWorker(int index);
    void releaseWorker(int index);
    void exitDrain();
    void servicePendingRequestQueue();
    void servicePendingRequestQueueExtraWorkers();
    // The pass itself, under the queue lock.
    void servicePendingRequests();
    void adjustRequestSize(DownloadWorker* worker);
    void checkRetryOnError(DownloadWorker* worker);
    // Servicing steps, under the queue lock.
    DownloadRequest* requestForServicing(RequestId id);
    bool isWaitingForService(DownloadRequest* request);
    bool takeWorkerPermit();
    void givePermitBack();
    // Puts a worker that its pass made into the active list, or drops it with its error.
    bool acceptWorker(DownloadWorker* worker, bool reused, const QVector<DownloadRequest*>& requests,
                      const char* function);
    void giveWorkerItsUrl(DownloadWorker* worker);
    DownloadWorkerOptions workerOptions() const;

    std::mutex mPostLock;
    std::mutex mSyncLock;
    QSet<SyncRequestHelper*> mSyncRequests;
    std::condition_variable mSyncRequestsGone; // the destructor waits for the running ones
    QThread* mEventThread = nullptr;
    std::atomic<bool> mEventThreadRunning {false};
    std::atomic<bool> mExitRequested {false};
    bool mFileSession = false;
    DownloadRateLimiter mRateLimiter;
    QString mUrl;
    QString mHostName;
    QString mHostAddress;
    QString mProbeAddress; // the address the probe's log lines and telemetry name
    QUuid mSessionId;
    QString mLogId;
    QString mHostText;
    bool mPhysicalMedia = false;
    bool mRequiresLoginSession = false;
    quint64 mIdealRequestSize = 0;
    qint16 mMaxWorkers = 0;
    bool mDiagnosticMode = false;
    QWeakPointer<Velmar::Services::Session::AbstractSession> mLoginSession;
    std::atomic<quint64> mCurrentRequestSize {0};
    quint64 mErrorLevel = 0;
    ChunkSizeSpeedTracker mSpeedTracker {10};

    std::recursive_mutex mQueueLock;
    const std::shared_ptr<RangeBufferPool> mRangeBuffers;
    QMap<RequestId, DownloadRequest*> mRequests;
    PriorityQueue mPriorityQueue;
    QList<DownloadWorker*> mActiveWorkers;
    QList<DownloadWorker*> mIdleWorkers[2]; // by kind: 0 single-request, 1 cluster

    std::atomic<bool> mReady {false};
    std::atomic<quint32> mSingleRequestChunks {0};
    std::atomic<quint32> mClusterRequests {0};
    std::unique_ptr<DNSResMap> mHostAddressMap;

    QTimer* mHeartbeatTimer = nullptr; // a child: it moves to the event thread with the session
    std::atomic<bool> mEarlyBeatPosted {false}; // one early beat on its way is enough
    // The event thread's start and end, handed to the owner's thread.
    std::mutex mThreadStateLock;
    std::condition_variable mThreadStateChanged;
    bool mStartupSeen = false;
    bool mCleanupDone = false;
};

} // namespace Downloader
} // namespace Velmar
