#pragma once
// A download worker: fetches one byte range of its session's source through its own channel and
// hands the bytes to the requests that asked for them. The session creates workers on its event
// thread, ticks the busy ones at every heartbeat and decides retries; a worker never retries by
// itself. DownloadSingleRequestWorker fetches one request chunk by chunk; DownloadClusterWorker
// fetches a group of small neighbouring requests in one range.
//
// Threads: everything runs on the session's event thread, except that a file channel's reader
// calls the spy operations from its pool thread; the received count and the state are therefore
// atomics. tick() holds the state lock for reading and cancel() for writing, so a cancel never
// lands in the middle of a tick.

#include "services/downloader/ChannelInterface.h"
#include "services/downloader/DownloadServiceOptions.h"
#include "services/downloader/RequestId.h"

#include <QReadWriteLock>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

namespace Velmar {
namespace Downloader {

class DownloadRequest;
class DownloadSession;
class IDownloadRequest;
class MemBuffer;
class RangeBufferPool;

class DownloadWorker : public ChannelSpy {
public:
    enum State : qint32 {
        Setup = 0,
        Ready = 1,
        Receiving = 2,
        Received = 3,
        CancelRequested = 4,
        Canceled = 5,
        PostponeRequested = 6,
        Postponed = 7,
        Done = 8,
        ChannelError = 9,
        RequestComplete = 10,
        Error = 11,
    };

    DownloadWorker(DownloadSession* session, DownloadWorkerOptions options, quint64 start, quint64 end);
    virtual ~DownloadWorker();
    DownloadWorker(const DownloadWorker&) = delete;
    DownloadWorker& operator=(const DownloadWorker&) = delete;

    // ---- ChannelSpy ----
    void onConnected(ChannelInterface*) override {}
    void onBufferRequested(ChannelInterface* channel, int* size, char** buffer) override;
    void onDataReceived(ChannelInterface* channel, int bytes) override;
    void onDisconnected(ChannelInterface*) override {}
    void onError(ChannelInterface* channel, int type) override;

    virtual int workerType() const { return 2; }
    // The session closed a request this worker serves.
    virtual void requestClosed(RequestId id, bool sessionExiting);
    // Whether a worker in Error may go back to its idle cache.
    virtual bool canRelease();

    // One step of the state machine, on the session's event thread.
    void tick();
    bool start();
    bool requestData();
    bool receiveData();
    bool reserveBuffer();
    bool initializeWorker(quint64 start, quint64 end);
    // The stop request: the next tick cancels.
    bool cancel();
    // Back to the first state before the worker is cached for reuse.
    void reset();
    // The served request has all its bytes: the worker stops and waits for the request's close.
    void markRequestComplete() { mState = RequestComplete; }
    void setUrl(const QString& url);
    bool isTransferring() const;

    State state() const { return static_cast<State>(mState.load()); }
    quint64 startOffset() const { return mStartOffset; }
    quint64 endOffset() const { return mEndOffset; }
    const QString& url() const { return mUrl; }
    int errorType() const { return mErrorType.load(); }
    int errorCode() const { return mErrorCode.load(); }
    qint64 startTick() const { return mStartTick; }
    qint64 completeTick() const { return mCompleteTick; }
    quint64 bytesReceived() const { return mBytesReceived.load(); }
    // The host part of the worker's URL (an address once the host map chose one).
    QString urlHost() const;
    // How long the current range may go without a new byte before it is given up (the same for
    // every range length).
    quint64 stallLimitMs() const;
    ChannelInterface* channel() const { return mChannel.get(); }

protected:
    virtual bool setupWorker();
    virtual void handleIncomingData(bool allReceived);
    virtual void handleWorkerError();
    virtual void handleCancel() {}
    virtual void handlePostpone() {}

    QString logPrefix() const;
    void sendMetric(const char* tag, const char* function, int line) const;
    void setState(State state) { mState = state; }
    // Ends the channel's current transfer and waits until it has let go of the buffer.
    void stopTransfer();
    // The requests that a failure or cancel reports, passed on to the session.
    void reportToSession(const QVector<IDownloadRequest*>& requests, int type, int code);
    // The range buffer's bytes (if it still owns them) back to the session's pool.
    void giveBufferBack();

    std::atomic<qint32> mErrorType {0};
    std::atomic<qint32> mErrorCode {0};
    DownloadSession* mSession;
    QReadWriteLock mStateLock;
    std::unique_ptr<MemBuffer> mBuffer;
    // Shared with the session and its requests: the last of them frees the kept blocks.
    std::shared_ptr<RangeBufferPool> mRangeBuffers;
    qint64 mStartTick = 0;
    qint64 mCompleteTick = 0;
    qint64 mProgressTick = 0;
    quint64 mProgressBytes = 0;
    // Written by a file channel's reader thread, read on the event thread.
    std::atomic<quint64> mBytesReceived {0};
    quint64 mStartOffset;
    quint64 mEndOffset;
    std::unique_ptr<ChannelInterface> mChannel;
    std::atomic<qint32> mState {Setup};
    QString mUrl;
    DownloadWorkerOptions mOptions;
};

} // namespace Downloader
} // namespace Velmar
