#pragma once
// A download worker: fetches one byte range through its channel and hands the bytes to the
// requests that asked for them. Declared here with what the session and the requests call; the
// state machine itself is not part of this build: a worker that is ticked stops in Error.

#include "services/downloader/ChannelInterface.h"
#include "services/downloader/DownloadServiceOptions.h"
#include "services/downloader/RequestId.h"

#include <atomic>

namespace Velmar {
namespace Downloader {

class DownloadSession;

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

    virtual int workerType() const { return 2; }
    // The session closed a request this worker serves.
    virtual void requestClosed(RequestId id, bool sessionExiting);
    // Whether a worker in Error may go back to its idle cache.
    virtual bool canRelease();

    // One step of the state machine, on the session's event thread.
    void tick();
    // The stop request: the next tick cancels.
    bool cancel();
    // Back to the first state before the worker is cached for reuse.
    void reset();

    State state() const { return static_cast<State>(mState.load()); }
    // The served request has all its bytes: the worker stops and waits for the request's close.
    void markRequestComplete() { mState = RequestComplete; }

protected:
    DownloadSession* mSession;
    DownloadWorkerOptions mOptions;
    quint64 mStartOffset;
    quint64 mEndOffset;
    std::atomic<qint32> mState {Setup};
    std::atomic<qint32> mErrorType {0};
    std::atomic<qint32> mErrorCode {0};
    std::atomic<quint64> mBytesReceived {0};
};

} // namespace Downloader
} // namespace Velmar
