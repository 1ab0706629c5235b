#pragma once
// The base of every content protocol: identity, the twelve states, the signals owners follow and a
// once-a-second throttle for progress. Public operations run on the protocol's own thread: called
// from elsewhere, they post themselves there by method name and return at once.

#include "services/downloader/ContentPackageConstants.h"
#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/StripNamespaces.h"
#include "services/session/AbstractSession.h"

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWeakPointer>

#include <atomic>
#include <mutex>

namespace Velmar {
namespace Downloader {

class IContentProtocol : public QObject {
    Q_OBJECT

public:
    using SessionWeakRef = QWeakPointer<Velmar::Services::Session::AbstractSession>;

    IContentProtocol(const QString& productId, const SessionWeakRef& session);
    ~IContentProtocol() override;

    ContentProtocolState protocolState() const { return mProtocolState; }
    static const QString& protocolStateString(int state);

    QString getGameTitle() const { return mGameTitle; }
    void setGameTitle(const QString& title) { mGameTitle = title; }
    QString getJobId() const { return mJobId; }
    void setJobId(const QString& id) { mJobId = id; }
    void setReportDebugInfo(bool report) { mReportDebugInfo = report; }

public slots:
    virtual void Initialize(const QString& url, const QString& unpackPath, bool isDisc) = 0;
    virtual void Start() = 0;
    virtual void Resume() = 0;
    virtual void Pause(bool forceShutdown) = 0;
    virtual void Cancel() = 0;
    virtual void Retry() = 0;
    virtual void GetContentLength() = 0;
    virtual void Finalize() = 0;

    void Initialize(const QString& url, const QString& unpackPath) { Initialize(url, unpackPath, false); }
    void Pause() { Pause(false); }

signals:
    void Initialized();
    void Started();
    void Resumed();
    void Paused();
    void Canceled();
    void Finished();
    void Finalized();
    void SourceFound(bool sameDisc = false);
    void IContentProtocol_Error(Velmar::Downloader::DownloadErrorInfo error);
    void CannotFindSource(int requestedDisc, int discCount, int otherDisc, bool sourceWentAway = false);
    void TransferProgress(qint64 done, qint64 total, qint64 rate, qint64 remaining);
    void NonTransferProgress(qint64 a, qint64 b, qint64 c, qint64 d);
    void ContentLength(qint64 uncompressedBytes, qint64 compressedBytes);

protected:
    void setProtocolState(ContentProtocolState newState);
    bool checkToSendThrottledUpdate();
    // "[Game Title: <title>][ProductID:<id>]", the start of every log line of a protocol.
    QString logPrefix() const;

    // The re-posting step: off the object's thread, queues the call of `function` (a qualified
    // name, as __FUNCTION__ gives it) with the same arguments and answers true; the caller then
    // returns. Argument types must be known to Qt's meta-type system.
    template <typename... Args>
    bool repostIfOffThread(const char* function, const Args&... args)
    {
        if (QThread::currentThread() == thread())
            return false;
        const QByteArray method = _stripNamespaces(function);
        std::lock_guard<std::mutex> post(repostLock());
        QMetaObject::invokeMethod(this, method.constData(), Qt::QueuedConnection,
                                  QArgument<Args>(QMetaType::typeName(qMetaTypeId<Args>()), args)...);
        return true;
    }
    // The call's arguments, and what the caller did before, are written here and read on the
    // object's thread; Qt's posted-event queue orders the two, but in a way ThreadSanitizer cannot
    // see. This lock, taken around the post and again before a queued call is unpacked (event()),
    // states that order in the open. One for all protocols: a call may come before any other
    // hand-over of the object itself.
    static std::mutex& repostLock();
    bool event(QEvent* event) override;

    // The function name bound first, so that the macro below passes its own arguments as a whole
    // list, empty or not, without the comma elision that not every compiler mode offers.
    struct OffThreadRepost {
        IContentProtocol* protocol;
        const char* function;
        template <typename... Args>
        bool operator()(const Args&... args) const
        {
            return protocol->repostIfOffThread(function, args...);
        }
    };
    OffThreadRepost offThreadRepost(const char* function) { return { this, function }; }

    SessionWeakRef mSession;
    QString mGameTitle;
    QString mProductId;
    qint64 mLastThrottledUpdateTick = 0;
    bool mReportDebugInfo = false;
    // Set on the protocol's thread, read by its owner on another.
    std::atomic<ContentProtocolState> mProtocolState {ContentProtocolUnknown};
    QString mJobId;
};

} // namespace Downloader
} // namespace Velmar

#define VELMAR_REPOST_OFF_THREAD(...)                                                                              \
    do {                                                                                                           \
        if (offThreadRepost(__FUNCTION__)(__VA_ARGS__))                                                            \
            return;                                                                                                \
    } while (0)
