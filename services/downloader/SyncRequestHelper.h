#pragma once
// One synchronous request: fetches a request's whole range in a single blocking GET on the
// download service's synchronous-request pool while the caller waits.
//
// Hand-over: the caller and the job share this object. After a time-out or a cancel the caller
// aborts the channel under the channel lock (which the job also takes before it deletes the
// channel) and then waits for the job's end, unless the job had not started yet and could be
// taken back from the pool; so the caller frees the object only once the job has let go of it,
// the channel and the request.

#include "services/downloader/ChannelInterface.h"

#include <QRunnable>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Velmar {
namespace Downloader {

class DownloadRequest;
class DownloadSession;

class SyncRequestHelper : public QRunnable {
public:
    SyncRequestHelper(DownloadRequest* request, const ChannelInterface::SessionWeakRef& loginSession,
                      const QString& hostText, bool requiresLoginSession);
    ~SyncRequestHelper() override;

    // Starts the job and waits for it; 0 waits without limit. True when the whole range arrived.
    bool runAndWait(int timeoutMs);
    void run() override;
    // Marks the job canceled and aborts its channel's current request, when it has one.
    void cancel(bool aborted);
    bool isCanceled() const { return mCanceled.load(); }

private:
    // The send with its retries; false when the channel reports an error.
    bool sendWithRetries(ChannelInterface* channel);
    void readBody(ChannelInterface* channel);
    QString logPrefix() const;

    std::mutex mChannelLock;
    ChannelInterface* mChannel = nullptr; // the job's; guarded by the channel lock
    DownloadRequest* mRequest;
    DownloadSession* mSession;
    ChannelInterface::SessionWeakRef mLoginSession;
    QString mHostText;
    bool mRequiresLoginSession;
    // The job's end, told under a lock of the standard library so that ThreadSanitizer sees the
    // hand-over back to the caller.
    std::mutex mDoneLock;
    std::condition_variable mDoneSignal;
    bool mFinished = false;
    std::atomic<bool> mCanceled {false};
    std::atomic<bool> mSucceeded {false};
    std::condition_variable mCancelSignal; // ends the pause between attempts early
};

} // namespace Downloader
} // namespace Velmar
