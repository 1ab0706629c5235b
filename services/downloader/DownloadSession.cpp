#include "services/downloader/DownloadSession.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/downloader/ChannelInterface.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DNSResMap.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadWorker.h"
#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/HostLookup.h"
#include "services/downloader/LogHelpers.h"
#include "services/downloader/NetUtil.h"
#include "services/downloader/RangeBufferPool.h"
#include "services/downloader/StripNamespaces.h"
#include "services/downloader/SyncRequestHelper.h"
#include "services/log/Logger.h"
#include "services/rest/NetworkAccessManager.h"

#include <QEvent>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>

// The bare name under which a re-posted operation finds itself again in the meta-object system.
#define VELMAR_REPOST_NAME \
    ::Velmar::_stripNamespaces(::Velmar::Services::Logger::QualifiedFunctionName(__PRETTY_FUNCTION__))

namespace Velmar {
namespace Downloader {

namespace {

constexpr int kProbeTimeoutMs = 15000;
constexpr int kProbeAttempts = 3;
constexpr unsigned long kProbeRetryPauseMs = 1000;
constexpr int kFirstHeartbeatMs = 10;
// Every request sent from the event thread carries it, so the network layer can tell downloader
// traffic from the rest.
constexpr int kDownloaderRequestSource = 2;

// A decimal number without sign, blanks or anything else; false for every other text and for a
// value too large for 64 bits.
bool parseUnsignedDecimal(const QString& text, quint64* value)
{
    if (text.isEmpty() || text.size() > 20)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    *value = text.toULongLong(&ok, 10);
    return ok;
}

// The same with an optional leading "-", as a signed 64-bit value.
bool parseSignedDecimal(const QString& text, qint64* value)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    quint64 magnitude = 0;
    if (!parseUnsignedDecimal(negative ? text.mid(1) : text, &magnitude))
        return false;
    if (magnitude > static_cast<quint64>(std::numeric_limits<qint64>::max()))
        return false;
    *value = negative ? -static_cast<qint64>(magnitude) : static_cast<qint64>(magnitude);
    return true;
}

QString textBehindLastSlash(const QString& value)
{
    return value.mid(value.lastIndexOf(QLatin1Char('/')) + 1);
}

// The part of a Content-Range value between "bytes" and the "/", as sent; "0" for other shapes.
QString contentRangeText(const QString& value)
{
    const QStringList parts = value.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return QStringLiteral("0");
    const QStringList pieces = parts.at(0).split(QStringLiteral("bytes"), Qt::SkipEmptyParts);
    return pieces.size() == 1 ? pieces.at(0) : QStringLiteral("0");
}

// Range buffers kept for reuse: one per ring slot of the request the owner is taking.
constexpr int kKeptRangeBuffers = 4;

bool isFinalWorkerState(int state)
{
    return state == DownloadWorker::Canceled || state == DownloadWorker::Postponed || state == DownloadWorker::Done
           || state == DownloadWorker::Error;
}

} // namespace

DownloadSession::DownloadSession(const QString& url, DownloadServiceOptions options)
    : mFileSession(url.startsWith(QLatin1String("file:")) && !options.physicalMedia)
    , mRateLimiter(this)
    , mUrl(url)
    , mSessionId(QUuid::createUuid())
    , mLogId(options.logId)
    , mHostText(QUrl(url).host())
    , mPhysicalMedia(options.physicalMedia)
    , mRequiresLoginSession(options.requiresLoginSession)
    , mIdealRequestSize(options.idealRequestSize)
    , mMaxWorkers(options.maxWorkersForSession)
    , mDiagnosticMode(options.diagnosticMode)
    , mLoginSession(options.loginSession)
    , mCurrentRequestSize(options.idealRequestSize)
    , mRangeBuffers(std::make_shared<RangeBufferPool>(kKeptRangeBuffers))
    , mHeartbeatTimer(new QTimer(this))
{
    mHeartbeatTimer->setSingleShot(true);
    connect(mHeartbeatTimer, &QTimer::timeout, this, &DownloadSession::Heartbeat);
    mHostAddressMap = std::make_unique<DNSResMap>(url, this);
}

DownloadSession::~DownloadSession()
{
    // First: running synchronous requests still use their requests, which the event thread's
    // clean-up deletes.
    {
        std::unique_lock<std::mutex> lock(mSyncLock);
        if (!mSyncRequests.isEmpty()) {
            LOG_WARNING << logPrefix()
                        << "Destroying download session while active synchronous requests are still working.  "
                           "Canceling them.";
            for (SyncRequestHelper* helper : qAsConst(mSyncRequests))
                helper->cancel(true);
            // Their callers still read this session and their requests: they leave the set as they
            // return, and only then may both go.
            mSyncRequestsGone.wait(lock, [this] { return mSyncRequests.isEmpty(); });
        }
    }
    if (mEventThread) {
        {
            // The event thread's clean-up takes this lock before it deletes what is left of the
            // workers and requests: what this thread did with them comes first, in a way
            // ThreadSanitizer sees (QThread::exit hands over inside Qt).
            std::lock_guard<std::mutex> lock(mThreadStateLock);
            mEventThread->exit(0);
        }
        mEventThread->wait();
        // QThread::wait's hand-over is invisible to ThreadSanitizer; this makes what the thread's
        // clean-up wrote visible here.
        std::unique_lock<std::mutex> lock(mThreadStateLock);
        mThreadStateChanged.wait(lock, [this] { return mCleanupDone || !mStartupSeen; });
        lock.unlock();
        delete mEventThread;
        mEventThread = nullptr;
    }
    LOG_EVENT << logPrefix() << "Download session destroyed for url: "
              << LogHelpers::logSafeDownloadUrl(QUrl(mUrl));
    mHostAddressMap->cleanup();
    // Requests the event thread never saw (the session was not initialized) are still ours.
    qDeleteAll(mRequests);
    mRequests.clear();
}

QString DownloadSession::logPrefix() const
{
    return QStringLiteral("[ID:") + mLogId + QStringLiteral("] ");
}

bool DownloadSession::isOnEventThread() const
{
    return QThread::currentThread() == thread();
}

template <typename... Arguments>
void DownloadSession::repost(const char* method, Qt::ConnectionType type, Arguments... arguments)
{
    // The call's arguments are copied here and read on the event thread; Qt's posted-event queue
    // orders the two, but in a way ThreadSanitizer cannot see. The post lock, taken here and again
    // before the event thread unpacks the call (event()), states that order in the open.
    std::lock_guard<std::mutex> guard(mPostLock);
    QMetaObject::invokeMethod(this, method, type, arguments...);
}

bool DownloadSession::event(QEvent* event)
{
    if (event->type() == QEvent::MetaCall) {
        mPostLock.lock();
        mPostLock.unlock();
    }
    return IDownloadSession::event(event);
}

void DownloadSession::emitSessionError(int type, int code, int line, const char* function)
{
    DownloadErrorInfo error;
    error.type = type;
    error.code = code;
    error.sourceFile = QStringLiteral(__FILE__);
    error.sourceLine = line;
    error.sourceFunction = QString::fromLatin1(function);
    emit IDownloadSession_error(error);
}

qint64 DownloadSession::minRequestSize() const
{
    return static_cast<qint64>(DownloadService::minRequestSize());
}

qint64 DownloadSession::maxTimeOutAllowed() const
{
    return static_cast<qint64>(mPhysicalMedia ? DownloadService::physicalMediaRequestTimeOut()
                                              : DownloadService::requestTimeOut());
}

QString DownloadSession::hostAddress() const
{
    return mHostAddress;
}

void DownloadSession::sendHostIPTelemetry(int a, int b)
{
    mHostAddressMap->sendHostIPTelemetry(logId(), a, b);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void DownloadSession::initialize()
{
    if (!mPhysicalMedia && !mFileSession) {
        mHostName = QUrl(mUrl).host();
        const QHostInfo info = HostLookup::lookupHost(mHostName);
        if (info.error() != QHostInfo::NoError) {
            LOG_EVENT << logPrefix() << info.errorString();
        } else if (!info.addresses().isEmpty()) {
            mHostAddress = info.addresses().constFirst().toString();
            LOG_EVENT << logPrefix() << "Host IP: " << mHostAddress;
        }
    }
    if (!mEventThread) {
        mEventThread = new QThread();
        mEventThread->setObjectName(QStringLiteral("Download Session Event Thread"));
        moveToThread(mEventThread);
        connect(mEventThread, &QThread::started, this, &DownloadSession::OnEventThreadStartup);
        connect(mEventThread, &QThread::finished, this, &DownloadSession::CleanupThreadData);
    }
    mEventThread->start(QThread::InheritPriority);
    {
        std::unique_lock<std::mutex> lock(mThreadStateLock);
        mThreadStateChanged.wait(lock, [this] { return mStartupSeen; });
    }
    mEventThread->setPriority(QThread::LowPriority);
    mReady = true;
}

void DownloadSession::OnEventThreadStartup()
{
    mEventThreadRunning = true;
    mExitRequested = false;
    {
        // Notified under the lock: the waiter may go on to destroy the condition variable.
        std::lock_guard<std::mutex> lock(mThreadStateLock);
        mStartupSeen = true;
        mThreadStateChanged.notify_all();
    }
    Services::NetworkAccessManager::threadDefaultInstance()->setRequestSource(
        static_cast<Services::NetworkAccessManager::RequestSourceHint>(kDownloaderRequestSource));
    getContentLength();
    armHeartbeat(kFirstHeartbeatMs);
}

void DownloadSession::shutdown()
{
    if (!isOnEventThread()) {
        repost(VELMAR_REPOST_NAME, Qt::QueuedConnection);
        return;
    }
    if (mExitRequested)
        return;
    LOG_EVENT << logPrefix() << "Canceling all active download workers...";
    {
        std::lock_guard<std::recursive_mutex> lock(mQueueLock);
        for (DownloadWorker* worker : qAsConst(mActiveWorkers))
            worker->cancel();
    }
    LOG_EVENT << logPrefix() << "Shutting down event thread...";
    mExitRequested = true;
}

void DownloadSession::CleanupThreadData()
{
    {
        // Free once the owner has asked this thread to exit (~DownloadSession).
        std::lock_guard<std::mutex> lock(mThreadStateLock);
    }
    mHeartbeatTimer->stop();
    {
        std::lock_guard<std::recursive_mutex> lock(mQueueLock);
        LOG_EVENT << logPrefix() << "Deleting all active download workers...";
        for (DownloadWorker* worker : qAsConst(mActiveWorkers)) {
            if (QSemaphore* permits = DownloadService::workerPermits())
                permits->release();
            delete worker;
        }
        mActiveWorkers.clear();
        LOG_EVENT << logPrefix() << "Deleting all cached single download workers...";
        qDeleteAll(mIdleWorkers[0]);
        mIdleWorkers[0].clear();
        LOG_EVENT << logPrefix() << "Deleting all cached cluster download workers...";
        qDeleteAll(mIdleWorkers[1]);
        mIdleWorkers[1].clear();
        if (!mRequests.isEmpty()) {
            LOG_WARNING << logPrefix()
                        << "We aren't properly cleaning up all DownloadRequests during normal download operations. "
                           "Deleting them.";
            qDeleteAll(mRequests);
            mRequests.clear();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mThreadStateLock);
        mCleanupDone = true;
        mThreadStateChanged.notify_all();
    }
}

// ---------------------------------------------------------------------------------------------
// Requests

RequestId DownloadSession::createRequest(qint64 start, qint64 end)
{
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    if (start < 0 || start > end)
        LOG_ERROR << logPrefix() << "CreateRequest called with invalid range [" << start << " to " << end << "].";
    auto* request = new DownloadRequest(this, start, end);
    mRequests.insert(request->id(), request);
    return request->id();
}

IDownloadRequest* DownloadSession::getRequest(RequestId id)
{
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    return mRequests.value(id, nullptr);
}

void DownloadSession::submitRequest(RequestId id, QSet<int> groups, bool enabled)
{
    if (!isOnEventThread()) {
        repost(VELMAR_REPOST_NAME, Qt::QueuedConnection, Q_ARG(RequestId, id),
                                  Q_ARG(QSet<int>, groups), Q_ARG(bool, enabled));
        return;
    }
    bool known = false;
    if (mReady) {
        std::lock_guard<std::recursive_mutex> lock(mQueueLock);
        const auto it = mRequests.constFind(id);
        known = it != mRequests.constEnd();
        if (known && it.value()) {
            QList<int> ordered = groups.values();
            std::sort(ordered.begin(), ordered.end());
            for (const int group : qAsConst(ordered))
                mPriorityQueue.addRequestToGroup(id, group, enabled);
            it.value()->setSubmitted(true);
        }
    }
    if (!known)
        emitSessionError(DownloadError::InvalidDownloadRequest, -1, __LINE__,
                         "Velmar::Downloader::DownloadSession::submitRequest");
}

void DownloadSession::submitRequests(QVector<RequestId> ids, int group, bool enabled)
{
    if (!isOnEventThread()) {
        repost(VELMAR_REPOST_NAME, Qt::QueuedConnection, Q_ARG(QVector<RequestId>, ids),
                                  Q_ARG(int, group), Q_ARG(bool, enabled));
        return;
    }
    if (!mReady)
        return;
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    for (const RequestId id : qAsConst(ids)) {
        const auto it = mRequests.constFind(id);
        if (it == mRequests.constEnd())
            return;
        if (it.value())
            it.value()->setSubmitted(true);
    }
    mPriorityQueue.addRequestsToGroup(ids, group, enabled);
}

void DownloadSession::closeRequest(RequestId id)
{
    if (!isOnEventThread()) {
        repost(VELMAR_REPOST_NAME, Qt::QueuedConnection, Q_ARG(RequestId, id));
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    const auto it = mRequests.find(id);
    if (it == mRequests.end()) {
        LOG_WARNING << logPrefix() << "Closing a request that isn't being tracked: [" << id << "]";
        return;
    }
    DownloadRequest* request = it.value();
    mRequests.erase(it);
    if (!request) {
        LOG_WARNING << logPrefix() << "Closing a NULL request: [" << id << "]";
        return;
    }
    beatNow(); // its workers are free for the next range at once
    const int attached = request->workerCount();
    if (attached == 0) {
        request->deleteLater();
        return;
    }
    // Each worker detaches itself; the last one to go deletes the request.
    for (int i = 0; i < attached; ++i)
        if (DownloadWorker* worker = request->firstWorker())
            worker->requestClosed(id, mExitRequested.load());
}

void DownloadSession::notifyChunkAvailable(RequestId id)
{
    if (mRateLimiter.isLimiting()) {
        qint64 chunkBytes = -1;
        {
            std::lock_guard<std::recursive_mutex> lock(mQueueLock);
            DownloadRequest* request = mRequests.value(id, nullptr);
            if (request && request->isChunkAvailable()) {
                const MemBuffer* chunk = request->chunkData();
                chunkBytes = chunk ? static_cast<qint64>(chunk->TotalSize()) : 0;
            }
        }
        if (chunkBytes >= 0) {
            mRateLimiter.holdNotice(id, chunkBytes);
            return;
        }
    }
    emit requestChunkAvailable(id);
}

void DownloadSession::notifyRequestPostponed(RequestId id)
{
    if (id != -1)
        emit requestPostponed(id);
}

bool DownloadSession::isRetryableError(int type, int code) const
{
    if (mPhysicalMedia)
        return false;
    switch (type) {
    case DownloadError::HttpError:
        return code == 206 || code == 400 || code == 404 || code == 408 || (code >= 500 && code <= 504);
    case DownloadError::TimeOut:
    case DownloadError::NetworkConnectionRefused:
    case DownloadError::NetworkRemoteHostClosed:
    case DownloadError::NetworkHostNotFound:
    case DownloadError::NetworkOperationCanceled:
    case DownloadError::TemporaryNetworkFailure:
    case DownloadError::NetworkProxyConnectionClosed:
    case DownloadError::UNKNOWN:
        return true;
    default:
        return false;
    }
}

bool DownloadSession::isLoginSessionAlive() const
{
    return !mRequiresLoginSession || !mLoginSession.toStrongRef().isNull();
}

bool DownloadSession::requestAndWait(RequestId id, int timeoutMs)
{
    DownloadRequest* request = nullptr;
    if (mReady) {
        std::lock_guard<std::recursive_mutex> lock(mQueueLock);
        request = mRequests.value(id, nullptr);
    }
    if (!request) {
        LOG_ERROR << logPrefix() << "Invalid request.";
        return false;
    }
    auto helper = std::make_unique<SyncRequestHelper>(request, mLoginSession, QString(), mRequiresLoginSession);
    {
        std::lock_guard<std::mutex> lock(mSyncLock);
        mSyncRequests.insert(helper.get());
    }
    const bool result = helper->runAndWait(timeoutMs);
    {
        std::lock_guard<std::mutex> lock(mSyncLock);
        mSyncRequests.remove(helper.get());
        helper.reset();
        // Under the lock: the destructor may be waiting to free the session.
        mSyncRequestsGone.notify_all();
    }
    return result;
}

void DownloadSession::cancelSynchronousRequests()
{
    std::lock_guard<std::mutex> lock(mSyncLock);
    for (SyncRequestHelper* helper : qAsConst(mSyncRequests))
        helper->cancel(true);
}

// ---------------------------------------------------------------------------------------------
// Priority queue

QVector<int> DownloadSession::priorityQueueOrder()
{
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    return priorityQueueGetUpdatedOrder();
}

QVector<int> DownloadSession::priorityQueueGetUpdatedOrder()
{
    const QVector<int> order = mPriorityQueue.groupOrder();
    QStringList ids;
    for (const int group : order)
        ids.append(QString::number(group));
    LOG_EVENT << logPrefix() << "[PRIORITY QUEUE] Queue Order: " << ids.join(QStringLiteral(", "));
    return order;
}

void DownloadSession::priorityMoveToTop(int group)
{
    if (!isOnEventThread()) {
        repost(VELMAR_REPOST_NAME, Qt::QueuedConnection, Q_ARG(int, group));
        return;
    }
    if (!mReady) {
        LOG_ERROR << logPrefix() << "Invalid call to priorityMoveToTop, session not ready.";
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    LOG_EVENT << logPrefix() << "[PRIORITY QUEUE] Move to top: " << group;
    mPriorityQueue.moveGroupToTop(group);
    emit priorityQueueOrderUpdate(priorityQueueGetUpdatedOrder());
    priorityQueuePostponeActiveWorkers();
}

void DownloadSession::prioritySetQueueOrder(QVector<int> order)
{
    if (!isOnEventThread()) {
        repost(VELMAR_REPOST_NAME, Qt::QueuedConnection, Q_ARG(QVector<int>, order));
        return;
    }
    if (!mReady) {
        LOG_ERROR << logPrefix() << "Invalid call to prioritySetQueueOrder, session not ready.";
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    QStringList ids;
    for (const int group : qAsConst(order))
        ids.append(QString::number(group));
    LOG_EVENT << logPrefix() << "[PRIORITY QUEUE] Set Queue Order: " << ids.join(QStringLiteral(", "));
    mPriorityQueue.setGroupOrder(order);
    emit priorityQueueOrderUpdate(priorityQueueGetUpdatedOrder());
    if (!order.isEmpty()) {
        LOG_EVENT << logPrefix() << "[PRIORITY QUEUE] Postponing all active downloads for queue order change.";
        priorityQueuePostponeActiveWorkers();
    }
}

void DownloadSession::prioritySetGroupEnableState(int group, bool enabled)
{
    if (!isOnEventThread()) {
        repost(VELMAR_REPOST_NAME, Qt::QueuedConnection, Q_ARG(int, group),
                                  Q_ARG(bool, enabled));
        return;
    }
    if (!mReady) {
        LOG_ERROR << logPrefix() << "Invalid call to prioritySetGroupEnableState, session not ready.";
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    LOG_EVENT << logPrefix() << "[PRIORITY QUEUE] Set Queue Group " << group << " Enabled Status: "
              << (enabled ? "true" : "false");
    mPriorityQueue.setGroupEnabled(group, enabled);
}

void DownloadSession::priorityQueuePostponeActiveWorkers()
{
    for (DownloadWorker* worker : qAsConst(mActiveWorkers)) {
        if (worker->workerType() != 0)
            continue;
        for (DownloadRequest* request : qAsConst(mRequests)) {
            if (!request || !request->hasWorker(worker))
                continue;
            LOG_EVENT << logPrefix() << "[PRIORITY QUEUE] Postpone active request id: " << request->id();
            request->setPostponed(true);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Content-length probe

qint64 DownloadSession::getContentLength()
{
    static const char* const kFunction = "Velmar::Downloader::DownloadSession::getContentLength";
    const QString safeUrl = LogHelpers::logSafeDownloadUrl(QUrl(mUrl));
    std::unique_ptr<ChannelInterface> channel;
    if (isLoginSessionAlive())
        channel.reset(ChannelInterface::CreateChannel(mUrl, mLoginSession, mHostText, mRequiresLoginSession));
    if (!channel) {
        LOG_ERROR << logPrefix() << "Invalid content URL detected: " << safeUrl;
        emitSessionError(DownloadError::InvalidDownloadRequest, 0, __LINE__, kFunction);
        return -1;
    }
    mProbeAddress = Util::NetUtil::ipFromUrl(mUrl);
    channel->Connect();
    channel->SetRequestHeader(QStringLiteral("Range"), QStringLiteral("bytes=0-0"));
    channel->SetRequestHeader(QStringLiteral("Host"), mHostName);

    if (DownloadService::isDownloadLoggingEnabled()) {
        LOG_ERROR << logPrefix() << " Sending GET request with URL (" << safeUrl << ").";
        logProbeHeaders(channel->GetRequestHeaders(), QStringLiteral(" GET request key["));
    }
    const bool sent = sendProbe(channel.get(), QStringLiteral("GET"));
    if (DownloadService::isDownloadLoggingEnabled())
        logProbeHeaders(channel->GetResponseHeaders(), QStringLiteral(" GET response key["));

    qint64 length = -1;
    if (!sent) {
        LOG_ERROR << logPrefix() << "Failed to get content length with error [GET] ["
                  << ErrorTranslator::Translate(channel->GetLastError()) << "] error code ["
                  << channel->GetStatusCode() << "] " << safeUrl << " (" << mProbeAddress << ")";
        sendContentLengthMetric("GET", "FAILURE", QStringLiteral("0-0"), QStringLiteral("0"));
    } else if (channel->HasResponseHeader(QStringLiteral("Content-Range"))) {
        if (readContentRange(channel.get(), &length))
            return length;
    } else {
        LOG_ERROR << logPrefix() << "Failed to determine content length for URL [GET]: " << safeUrl << " ("
                  << mProbeAddress << ")";
        sendContentLengthMetric("GET", "FAILURE", QStringLiteral("0-0"), QStringLiteral("0"));
    }

    if (!isLoginSessionAlive())
        return -1;
    channel->RemoveRequestHeader(QStringLiteral("Range"));
    if (DownloadService::isDownloadLoggingEnabled()) {
        LOG_ERROR << logPrefix() << " Sending HEAD request with URL (" << safeUrl << ").";
        logProbeHeaders(channel->GetRequestHeaders(), QStringLiteral(" HEAD request key["));
    }
    return readContentLengthFromHead(channel.get());
}

bool DownloadSession::sendProbe(ChannelInterface* channel, const QString& method)
{
    for (int attempt = 1;; ++attempt) {
        if (channel->SendRequest(method, QString(), QString(), QByteArray(), kProbeTimeoutMs))
            return true;
        if (attempt >= kProbeAttempts || !isRetryableError(channel->GetLastError(), channel->GetStatusCode())
            || !isLoginSessionAlive())
            return false;
        QThread::msleep(kProbeRetryPauseMs);
    }
}

void DownloadSession::logProbeHeaders(const QMap<QString, QString>& headers, const QString& label) const
{
    int index = 0;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it, ++index)
        LOG_ERROR << logPrefix() << label << index << "] = " << it.key() << "; value[" << index
                  << "] = " << it.value();
}

void DownloadSession::sendContentLengthMetric(const char* method, const char* result, const QString& range,
                                              const QString& total) const
{
    // The log-safe form: the link must not carry the source's access tokens.
    const QByteArray link = LogHelpers::logSafeDownloadUrl(QUrl(mUrl)).toLocal8Bit();
    GetTelemetryInterface()->Metric_DL_CONTENT_LENGTH(mLogId.toUtf8().constData(), link.constData(), method, result,
                                                      range.toLocal8Bit().constData(), total.toLocal8Bit().constData(),
                                                      mProbeAddress.toLocal8Bit().constData());
}

bool DownloadSession::readContentRange(ChannelInterface* channel, qint64* length)
{
    const QString value = channel->GetResponseHeader(QStringLiteral("Content-Range"));
    LOG_EVENT << logPrefix() << "Server Responded with Content-Range: \"" << value << "\"";
    const QString safeUrl = LogHelpers::logSafeDownloadUrl(QUrl(mUrl));
    const QString totalText = textBehindLastSlash(value);
    qint64 total = 0;
    if (!parseSignedDecimal(totalText, &total)) {
        // "*" (unknown total) or any other text says nothing about the length: ask with HEAD.
        LOG_ERROR << logPrefix() << "Failed to get content length with error [GET] Content-Range [" << value
                  << "] is not a number: " << totalText << ", " << safeUrl << " (" << mProbeAddress << ")";
        sendContentLengthMetric("GET", "FAILURE", value, totalText);
        return false;
    }
    if (total < 0) {
        LOG_ERROR << logPrefix() << "Failed to get content length with error [GET] Content-Range [" << value
                  << "] calculated as negative number: " << totalText << ", " << safeUrl << " (" << mProbeAddress
                  << ")";
        sendContentLengthMetric("GET", "FAILURE", value, totalText);
        return false;
    }
    emit initialized(total);
    sendContentLengthMetric("GET", "SUCCESS", contentRangeText(value), totalText);
    *length = total;
    return true;
}

qint64 DownloadSession::readContentLengthFromHead(ChannelInterface* channel)
{
    static const char* const kFunction = "Velmar::Downloader::DownloadSession::getContentLength";
    const QString safeUrl = LogHelpers::logSafeDownloadUrl(QUrl(mUrl));
    const bool sent = sendProbe(channel, QStringLiteral("HEAD"));
    if (DownloadService::isDownloadLoggingEnabled())
        logProbeHeaders(channel->GetResponseHeaders(), QStringLiteral(" HEAD response key["));
    if (!sent) {
        sendContentLengthMetric("HEAD", "FAILURE", QStringLiteral("0-0"), QStringLiteral("0"));
        LOG_ERROR << logPrefix() << "Failed to get content length with error [HEAD] ["
                  << ErrorTranslator::Translate(channel->GetLastError()) << "] error code ["
                  << channel->GetStatusCode() << "] " << safeUrl << " (" << mProbeAddress << ")";
        emitSessionError(channel->GetLastError(), channel->GetStatusCode(), __LINE__, kFunction);
        return -1;
    }
    if (!channel->HasResponseHeader(QStringLiteral("Content-Length"))) {
        LOG_ERROR << logPrefix() << "Failed to determine content length for URL  [HEAD] : " << safeUrl << " ("
                  << mProbeAddress << ")";
        sendContentLengthMetric("HEAD", "FAILURE", QStringLiteral("0-0"), QStringLiteral("0"));
        emitSessionError(DownloadError::ContentLength, 0, __LINE__, kFunction);
        return -1;
    }
    const QString value = channel->GetResponseHeader(QStringLiteral("Content-Length"));
    const QString numberText = textBehindLastSlash(value);
    quint64 number = 0;
    if (!parseUnsignedDecimal(numberText, &number)) {
        LOG_ERROR << logPrefix() << "Failed to get content length with error [HEAD] Content-Length [" << value
                  << "] is not a number: " << numberText << ", " << safeUrl << " (" << mProbeAddress << ")";
        sendContentLengthMetric("HEAD", "FAILURE", value, numberText);
        emitSessionError(DownloadError::ContentLength, 0, __LINE__, kFunction);
        return -1;
    }
    if (static_cast<qint64>(number) < 0) {
        LOG_ERROR << logPrefix() << "Failed to get content length with error [HEAD] Content-Length [" << value
                  << "] calculated as negative number: " << numberText << ", " << safeUrl << " (" << mProbeAddress
                  << ")";
        sendContentLengthMetric("HEAD", "FAILURE", value, numberText);
        emitSessionError(DownloadError::ContentLength, 0, __LINE__, kFunction);
        return -1;
    }
    const qint64 length = static_cast<qint64>(number);
    emit initialized(length);
    sendContentLengthMetric("HEAD", "SUCCESS", QStringLiteral("0-0"), numberText);
    return length;
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

void DownloadSession::armHeartbeat(int milliseconds)
{
    mHeartbeatTimer->start(milliseconds);
}

void DownloadSession::beatNow()
{
    if (mEarlyBeatPosted.exchange(true))
        return;
    // Queued to the session itself: dropped if the session goes first. Posted by name, so that no
    // object of ours travels through Qt's event queue: a file reader calls this from its pool
    // thread, and the queue's hand-over is invisible to ThreadSanitizer.
    QMetaObject::invokeMethod(this, "earlyBeat", Qt::QueuedConnection);
}

void DownloadSession::earlyBeat()
{
    mEarlyBeatPosted = false;
    // A stopped timer means the session is not beating (not started, or ending).
    if (!mHeartbeatTimer->isActive() || mExitRequested)
        return;
    mHeartbeatTimer->stop();
    Heartbeat();
}

void DownloadSession::Heartbeat()
{
    tickPass();
    if (mExitRequested) {
        exitDrain();
        return;
    }
    mRateLimiter.releaseNotices();
    servicePendingRequestQueue();
    startPass();
    servicePendingRequestQueueExtraWorkers();
    startPass();
    armHeartbeat(DownloadService::sessionBaseTick()
                 + DownloadService::tickIncreasePerActiveSession() * DownloadService::GetActiveDownloadSessionCount());
}

void DownloadSession::tickPass()
{
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    for (int i = 0; i < mActiveWorkers.size();) {
        DownloadWorker* worker = mActiveWorkers.at(i);
        if (worker->state() != DownloadWorker::Error)
            worker->tick();
        if (!finishWorker(i))
            ++i;
    }
}

void DownloadSession::startPass()
{
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < mActiveWorkers.size();) {
            DownloadWorker* worker = mActiveWorkers.at(i);
            const int state = worker->state();
            if (state != DownloadWorker::Setup && state != DownloadWorker::Ready) {
                ++i;
                continue;
            }
            worker->tick();
            if (!finishWorker(i))
                ++i;
        }
    }
}

bool DownloadSession::finishWorker(int index)
{
    DownloadWorker* worker = mActiveWorkers.at(index);
    const int state = worker->state();
    if (!isFinalWorkerState(state))
        return false;
    if (state == DownloadWorker::Error) {
        adjustRequestSize(worker);
        checkRetryOnError(worker);
        if (!worker->canRelease())
            return false;
    }
    releaseWorker(index);
    return true;
}

void DownloadSession::releaseWorker(int index)
{
    DownloadWorker* worker = mActiveWorkers.takeAt(index);
    worker->reset();
    const int kind = worker->workerType();
    if (kind == 0 || kind == 1)
        mIdleWorkers[kind].append(worker);
    else
        delete worker;
    if (QSemaphore* permits = DownloadService::workerPermits())
        permits->release();
}

void DownloadSession::exitDrain()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mQueueLock);
        LOG_EVENT << logPrefix() << "Canceling and clearing all download requests on event thread exit.";
        for (auto it = mRequests.cbegin(); it != mRequests.cend(); ++it) {
            DownloadRequest* request = it.value();
            if (!request || request->workerCount() > 0)
                continue;
            request->cancel();
            // A worker that held the request at the shutdown has let it go on the tick just before
            // and reported the cancel itself: the owner hears of it once.
            if (request->isCancelReported())
                continue;
            emit requestError(it.key(), DownloadError::DownloadWorkerCancelled, 0);
        }
        while (!mActiveWorkers.isEmpty())
            tickPass();
    }
    LOG_EVENT << logPrefix() << "Cancel and exit complete.";
    mEventThreadRunning = false;
    emit shutdownComplete();
}

} // namespace Downloader
} // namespace Velmar
