#pragma once
// A download worker: fetches one byte range through its channel and hands the bytes to the
// requests that asked for them. Only the state machine's states and what requests call are
// declared here; the workers themselves are built with the session that runs them.

#include "services/downloader/ChannelInterface.h"
#include "services/downloader/DownloadServiceOptions.h"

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

    State state() const { return static_cast<State>(mState.load()); }
    // The served request has all its bytes: the worker stops and waits for the request's close.
    void markRequestComplete() { mState = RequestComplete; }

protected:
    DownloadSession* mSession;
    DownloadWorkerOptions mOptions;
    quint64 mStartOffset;
    quint64 mEndOffset;
    std::atomic<qint32> mState {Setup};
};

} // namespace Downloader
} // namespace Velmar
