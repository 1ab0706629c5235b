#pragma once
// What the package protocol's tests share: download sessions made over the real channels, a
// protocol on the content-protocol thread with its signals recorded on the test's thread, and a
// subclass that reaches the protocol's inner steps.

#include "ChannelRangeSession.h"

#include "services/downloader/source/protocols/ContentProtocolPackage.h"
#include "services/downloader/source/protocols/PackageFile.h"

#include <QEventLoop>
#include <QObject>
#include <QStringList>

#include <functional>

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
    const QString& sourceUrl() const { return mSourceUrl; }
    bool crcMapHeld() const { return mCrcMap != nullptr; }
};

// Records the protocol's signals, as "Initialized", "Error:<type>:<code>", "CannotFindSource:2,3,-1,0", ...
class SignalLog : public QObject {
public:
    explicit SignalLog(Velmar::Downloader::ContentProtocolPackage* protocol);
    QStringList events() const { return mEvents; }
    // Runs this thread's events until an event starting with `prefix` has been recorded.
    bool waitFor(const QString& prefix, int timeoutMs = 30000);
    bool has(const QString& prefix) const;
    void clear() { mEvents.clear(); }

private:
    void record(const QString& text);

    QStringList mEvents;
    QEventLoop* mWaiting = nullptr;
};

// Runs `body` on the protocol's thread and waits for it.
void onProtocolThread(QObject* protocol, const std::function<void()>& body);
// Deletes the protocol on its own thread.
void destroyProtocol(QObject* protocol);

} // namespace DownloaderTest
