// The engine room of a download session: the passes that start workers for the priority queue,
// clusters of small neighbouring requests, the request size that follows the measured speed, and
// what happens with worker results and errors. All of it runs on the session's event thread.

#include "services/downloader/DownloadSession.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DNSResMap.h"
#include "services/downloader/DownloadClusterWorker.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSingleRequestWorker.h"
#include "services/downloader/GetTick.h"
#include "services/log/Logger.h"

#include <QSemaphore>

#include <cmath>

namespace Velmar {
namespace Downloader {

namespace {

constexpr qint64 kRetryDelayMs = 4000;
constexpr int kMaxRequestsWithDataWaiting = 10;
constexpr int kPermitWaitMs = 5000;
constexpr qint64 kClusterGapLimit = 16384;

std::mutex gHooksLock;
DownloadSession::ServicingHooks gHooks;
std::atomic<bool> gHooksSet {false};

DownloadSession::ServicingHooks servicingHooks()
{
    if (!gHooksSet.load())
        return {};
    std::lock_guard<std::mutex> lock(gHooksLock);
    return gHooks;
}

} // namespace

void DownloadSession::setServicingHooksForTesting(ServicingHooks hooks)
{
    std::lock_guard<std::mutex> lock(gHooksLock);
    gHooksSet = hooks.permitWait || hooks.passDone;
    gHooks = std::move(hooks);
}

DownloadRequest* DownloadSession::requestForServicing(RequestId id)
{
    auto it = mRequests.find(id);
    if (it == mRequests.end()) {
        mRequests.insert(id, nullptr);
        return nullptr;
    }
    return it.value();
}

bool DownloadSession::isWaitingForService(DownloadRequest* request)
{
    if (request->isCanceled() || request->isComplete() || request->isAllDataReceived())
        return false;
    const qint64 retryTick = request->retryTick();
    if (retryTick != 0) {
        const qint64 now = GetTick();
        if (retryTick > now || now - retryTick < kRetryDelayMs)
            return false;
        request->resetRetryTick();
    }
    return !request->isRetryPending();
}

bool DownloadSession::takeWorkerPermit()
{
    QSemaphore* permits = DownloadService::workerPermits();
    if (!permits)
        return false;
    if (!mActiveWorkers.isEmpty())
        return permits->tryAcquire();
    // Without a worker of its own the session has nothing else to do meanwhile.
    const ServicingHooks hooks = servicingHooks();
    const bool taken =
        hooks.permitWait ? hooks.permitWait(*permits, kPermitWaitMs) : permits->tryAcquire(1, kPermitWaitMs);
    if (!taken)
        return false;
    if (mExitRequested) {
        permits->release();
        return false;
    }
    return true;
}

void DownloadSession::givePermitBack()
{
    if (QSemaphore* permits = DownloadService::workerPermits())
        permits->release();
}

bool DownloadSession::acceptWorker(DownloadWorker* worker, bool reused, const QVector<DownloadRequest*>& requests,
                                   const char* function)
{
    if (!reused && (worker->state() == DownloadWorker::Error || !isLoginSessionAlive())) {
        // No request may go on listing a worker that is about to go.
        for (DownloadRequest* request : requests)
            request->removeWorker(worker);
        delete worker;
        givePermitBack();
        LOG_ERROR << logPrefix() << "Failed to initialize download worker, not connected.";
        emitSessionError(DownloadError::NotConnectedError, 0, __LINE__, function);
        return false;
    }
    mActiveWorkers.append(worker);
    giveWorkerItsUrl(worker);
    return true;
}

void DownloadSession::giveWorkerItsUrl(DownloadWorker* worker)
{
    if (mFileSession || mPhysicalMedia)
        return;
    QString url;
    mHostAddressMap->GetBestIP(url);
    worker->setUrl(url);
}

void DownloadSession::servicePendingRequestQueue()
{
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    servicePendingRequests();
    if (const std::function<void()> passDone = servicingHooks().passDone)
        passDone();
}

void DownloadSession::servicePendingRequests()
{
    static const char* const kFunction = "Velmar::Downloader::DownloadSession::servicePendingRequestQueue";
    const int allowed = mRateLimiter.getAllowedWorkers(mMaxWorkers);
    int withDataWaiting = 0;
    PriorityQueueIterator it(&mPriorityQueue);
    while (it.isValid()) {
        DownloadRequest* request = requestForServicing(it.value());
        if (!request || !isWaitingForService(request)) {
            it.next();
            continue;
        }
        if (mActiveWorkers.size() >= allowed)
            break;
        if (request->isAssigned() && request->isChunkAvailable() && ++withDataWaiting >= kMaxRequestsWithDataWaiting)
            break; // the owner is behind in taking data
        if (!request->isSubmitted() || request->isAssigned()) {
            it.next();
            continue;
        }
        if (!takeWorkerPermit())
            break;

        // A small request takes its close neighbours along in one range.
        QVector<DownloadRequest*> cluster {request};
        quint64 span = static_cast<quint64>(request->length());
        const quint64 currentSize = mCurrentRequestSize.load();
        bool stoppedOnCandidate = false;
        if (span < currentSize) {
            while (it.next()) {
                DownloadRequest* next = mRequests.value(it.value(), nullptr);
                if (!next)
                    break; // that id is used up
                const qint64 lastEnd = cluster.last()->rangeEnd();
                const qint64 gap = next->rangeStart() - lastEnd;
                const quint64 length = static_cast<quint64>(next->length());
                if (next->isComplete() || next->isAssigned() || gap < 0 || gap >= kClusterGapLimit
                    || span + length >= currentSize) {
                    stoppedOnCandidate = true;
                    break;
                }
                span += static_cast<quint64>(gap) + length;
                cluster.append(next);
            }
        }

        DownloadWorker* worker = nullptr;
        bool reused = false;
        if (cluster.size() >= 2) {
            if (!mIdleWorkers[1].isEmpty()) {
                auto* clusterWorker = static_cast<DownloadClusterWorker*>(mIdleWorkers[1].takeFirst());
                clusterWorker->init(cluster, span);
                worker = clusterWorker;
                reused = true;
            } else {
                worker = new DownloadClusterWorker(this, workerOptions(), cluster, span);
            }
        } else {
            cluster.resize(1);
            request->setAssigned(true);
            if (!mIdleWorkers[0].isEmpty()) {
                auto* single = static_cast<DownloadSingleRequestWorker*>(mIdleWorkers[0].takeFirst());
                single->init(request);
                worker = single;
                reused = true;
            } else {
                worker = new DownloadSingleRequestWorker(this, workerOptions(), request);
            }
        }
        acceptWorker(worker, reused, cluster, kFunction);
        if (!stoppedOnCandidate && it.isValid())
            it.next();
    }
}

void DownloadSession::servicePendingRequestQueueExtraWorkers()
{
    static const char* const kFunction = "Velmar::Downloader::DownloadSession::servicePendingRequestQueueExtraWorkers";
    std::lock_guard<std::recursive_mutex> lock(mQueueLock);
    const int allowed = mRateLimiter.getAllowedWorkers(mMaxWorkers);
    if (mActiveWorkers.size() >= allowed)
        return;
    for (PriorityQueueIterator it(&mPriorityQueue); it.isValid(); it.next()) {
        if (mActiveWorkers.size() >= allowed)
            break;
        DownloadRequest* request = requestForServicing(it.value());
        if (!request || !isWaitingForService(request) || !request->isSubmitted() || !request->isAssigned()
            || !request->hasRemainingData())
            continue;
        if (!takeWorkerPermit())
            break;
        DownloadWorker* worker = nullptr;
        bool reused = false;
        if (!mIdleWorkers[0].isEmpty()) {
            auto* single = static_cast<DownloadSingleRequestWorker*>(mIdleWorkers[0].takeFirst());
            single->init(request);
            worker = single;
            reused = true;
        } else {
            worker = new DownloadSingleRequestWorker(this, workerOptions(), request);
        }
        acceptWorker(worker, reused, {request}, kFunction);
    }
}

DownloadWorkerOptions DownloadSession::workerOptions() const
{
    DownloadWorkerOptions options;
    options.requiresLoginSession = mRequiresLoginSession;
    options.loginSession = mLoginSession;
    return options;
}

// ---------------------------------------------------------------------------------------------
// Worker results

void DownloadSession::recordWorkerTransfer(DownloadWorker* worker)
{
    int transferring = 0;
    for (DownloadWorker* active : qAsConst(mActiveWorkers))
        if (active->isTransferring())
            ++transferring;
    const qint64 milliseconds = worker->completeTick() - worker->startTick();
    mHostAddressMap->RecordDownloadRate(worker->urlHost(), worker->bytesReceived(),
                                        static_cast<quint64>(qMax<qint64>(milliseconds, 0)), mActiveWorkers.size(),
                                        mActiveWorkers.size(), transferring);
}

void DownloadSession::workerRequestComplete(DownloadWorker* worker)
{
    if (!mFileSession && !mPhysicalMedia) {
        if (worker->state() == DownloadWorker::Received)
            recordWorkerTransfer(worker);
        giveWorkerItsUrl(worker);
    }
    const qint64 milliseconds = worker->completeTick() - worker->startTick();
    mSpeedTracker.addSample(worker->bytesReceived(), static_cast<quint64>(qMax<qint64>(milliseconds, 0)));
    adjustRequestSize(worker);
}

quint64 DownloadSession::requestSizeFor(int position, const ChunkSizeSpeedTracker& tracker, bool limiting,
                                        qint64 burstSize)
{
    const quint64 minimum = DownloadService::minRequestSize();
    quint64 size = position == 0 ? tracker.slowestRecentBPS() : tracker.averageRecentBPS();
    if (size < minimum)
        size = minimum;
    size = static_cast<quint64>(static_cast<double>(size) * std::pow(2.0, position));
    qint64 cap = static_cast<qint32>(DownloadService::maxRequestSize());
    if (limiting)
        cap = qMax<qint64>(static_cast<qint32>(burstSize), static_cast<qint32>(minimum));
    if (cap > 0 && size > static_cast<quint64>(cap))
        size = static_cast<quint64>(cap);
    return minimum == 0 ? size : size / minimum * minimum;
}

void DownloadSession::adjustRequestSize(DownloadWorker* worker)
{
    const int state = worker->state();
    if (state == DownloadWorker::Received || state == DownloadWorker::RequestComplete) {
        if (worker->startTick() == worker->completeTick()) {
            LOG_ERROR << logPrefix() << "Worker reporting 0ms time to complete.";
            return;
        }
        const int position = qMax(0, mActiveWorkers.indexOf(worker));
        mCurrentRequestSize =
            requestSizeFor(position, mSpeedTracker, mRateLimiter.isLimiting(), mRateLimiter.getBurstSize());
    } else if (state == DownloadWorker::Error) {
        LOG_DEBUG << logPrefix() << "Transfer experiencing errors [error level = " << mErrorLevel << "]";
    }
}

void DownloadSession::checkRetryOnError(DownloadWorker* worker)
{
    const int type = worker->errorType();
    const int code = worker->errorCode();
    if (!isRetryableError(type, code))
        return; // workerError reported it
    const int kind = worker->workerType();
    if (kind == 0) {
        DownloadRequest* request = static_cast<DownloadSingleRequestWorker*>(worker)->request();
        if (mExitRequested || !request || !request->retrySingle(worker))
            emit requestError(request ? request->id() : -1, type, code);
    } else if (kind == 1) {
        for (DownloadRequest* request : static_cast<DownloadClusterWorker*>(worker)->requests()) {
            if (request->isComplete())
                continue;
            if (mExitRequested || !request->retryFromCluster(true))
                emit requestError(request->id(), type, code);
        }
    } else {
        LOG_ERROR << logPrefix() << "Unrecognized worker type [" << kind << "] cannot retry";
    }
}

void DownloadSession::workerError(QVector<IDownloadRequest*> requests, int type, int code, DownloadWorker* worker)
{
    const bool retryable = isRetryableError(type, code);
    const bool network = !mFileSession && !mPhysicalMedia;
    if (!requests.isEmpty()) {
        for (IDownloadRequest* request : qAsConst(requests)) {
            if (retryable) {
                if (network && worker)
                    mHostAddressMap->HandleError(worker->urlHost(), static_cast<DownloadError::type>(type), code);
                continue;
            }
            emit requestError(request->id(), mPhysicalMedia ? int(DownloadError::FileRead) : type, code);
        }
        if (retryable || type == DownloadError::DownloadWorkerCancelled)
            return;
    } else {
        if (worker && network && retryable)
            mHostAddressMap->HandleError(worker->urlHost(), static_cast<DownloadError::type>(type), code);
        if (type == DownloadError::DownloadWorkerCancelled)
            return;
    }
    const QByteArray text = QStringLiteral("Type=%1,Code=%2").arg(type).arg(code).toUtf8();
    GetTelemetryInterface()->Metric_ERROR_NOTIFY("WorkerErrorRaw", text.constData());
    emitSessionError(mPhysicalMedia ? int(DownloadError::FileRead) : type, code, __LINE__,
                     "Velmar::Downloader::DownloadSession::workerError");
}

} // namespace Downloader
} // namespace Velmar
