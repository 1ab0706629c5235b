#pragma once
// What the package protocol's tests share: download sessions made over the real channels, a
// protocol on the content-protocol thread with its signals recorded for the test, and a
// subclass that reaches the protocol's inner steps.

#include "ChannelRangeSession.h"

#include "services/downloader/source/protocols/ContentProtocolPackage.h"
#include "services/downloader/source/protocols/PackageFile.h"

#include <QEventLoop>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace DownloaderTest {

// While it lives, every download session is a ChannelRangeSession of its URL.
class ScopedRangeSessions {
public:
    ScopedRangeSessions();
    ~ScopedRangeSessions();
};

// The protocol with its inner steps and fields in reach.
class OpenPackageProtocol : public Velmar::Downloader::ContentProtocolPackage {
public:
    OpenPackageProtocol(const QString& productId, const QString& workingDirectory, const QString& prefix = QString())
        : ContentProtocolPackage(productId, workingDirectory, prefix, SessionWeakRef())
    {
    }
    using ContentProtocolPackage::ChangeDiscIfNeeded;
    using ContentProtocolPackage::ClearRunState;
    using ContentProtocolPackage::getPathForDisc;
    using ContentProtocolPackage::onDownloadSessionError;
    using ContentProtocolPackage::setProtocolState;

    void setDiscs(const QString& sourceUrl, int count, int current, int requested)
    {
        mSourceUrl = sourceUrl;
        mDiscCount = count;
        mCurrentDisc = current;
        mRequestedDisc = requested;
    }
    void setDiscSource(bool disc) { mIsDiscSource = disc; }
    // Takes `package` as its model.
    void setPackage(Velmar::Downloader::PackageFile* package)
    {
        delete mPackageFile;
        mPackageFile = package;
    }
    Velmar::Downloader::PackageFile* package() { return mPackageFile; }
    QAtomicInt& pendingReads() { return mPendingAsyncRequests; }
    QMutex& pendingLock() { return mAsyncRequestLock; }
    QWaitCondition& pendingDone() { return mAsyncRequestDone; }
    int discCount() const { return mDiscCount; }
    int currentDisc() const { return mCurrentDisc; }
    qint64 currentDiscLength() const { return mCurrentDiscLength; }
    const QString& sourceUrl() const { return mSourceUrl; }
    bool crcMapHeld() const { return mCrcMap != nullptr; }

    // The transfer's start: the job, its requests and the priority groups.
    using ContentProtocolPackage::CheckNonRequiredGroupsEnabled;
    using ContentProtocolPackage::isKnownBadCrcPath;
    using ContentProtocolPackage::SaveCRCMapPeriodically;
    using ContentProtocolPackage::SendProgressUpdate;
    using ContentProtocolPackage::UpdatePriorityGroupAggregateStats;
    using ContentProtocolPackage::UpdatePriorityGroupChunkMap;
    const QMap<Velmar::Downloader::PackageFileEntry*, PackageFileEntryMetadata>& entryMetadata() const
    {
        return mEntryMetadata;
    }
    const QList<Velmar::Downloader::PackageFileEntry*>& jobEntries() const { return mJobEntries; }
    const QMap<RequestId, DownloadRequestMetadata>& requestMetadata() const { return mRequestMetadata; }
    Velmar::Downloader::IDownloadSession* session() const { return mDownloadSession; }
    QMap<int, PriorityGroup>& priorityGroups() { return mPriorityGroups; }
    qint64 lastCrcMapSaveTick() const { return mLastCrcMapSaveTick; }
    void setSteppedDownload(bool stepped) { mSteppedDownload = stepped; }
    bool nonRequiredGroupsActivated() const { return mNonRequiredGroupsActivated; }
    qint64 uncompressedDone() const { return mUncompressedBytesDone; }
    qint64 uncompressedTotal() const { return mUncompressedBytesTotal; }
};

// Records the protocol's signals, as "Initialized", "Error:<type>:<code>", "CannotFindSource:2,3,-1,0", ...
// They are recorded on the emitting thread under a lock and the recorder's thread is woken for each:
// so ThreadSanitizer sees the hand-over of the signals' arguments and of what the protocol did
// before it emitted them, which Qt's queued connections order inside Qt.
class SignalLog : public QObject {
    Q_OBJECT

public:
    explicit SignalLog(Velmar::Downloader::ContentProtocolPackage* protocol);
    ~SignalLog() override;
    QStringList events() const;
    // Runs this thread's events until an event starting with `prefix` has been recorded.
    bool waitFor(const QString& prefix, int timeoutMs = 30000);
    bool has(const QString& prefix) const;
    int count(const QString& prefix) const;
    void clear();

private:
    // Shared with the connections, which may outlive the recorder on the protocol's thread.
    struct State {
        std::mutex lock;
        QStringList events;
        SignalLog* waker = nullptr; // null once the recorder is gone
        void record(const QString& text);
    };

    Q_INVOKABLE void wake();

    std::shared_ptr<State> mState;
    QEventLoop* mWaiting = nullptr;
};

// Runs `body` on the protocol's thread and waits for it.
void onProtocolThread(QObject* protocol, const std::function<void()>& body);
// Deletes the protocol on its own thread.
void destroyProtocol(QObject* protocol);

} // namespace DownloaderTest
