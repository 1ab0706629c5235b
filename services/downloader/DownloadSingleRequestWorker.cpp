#include "services/downloader/DownloadSingleRequestWorker.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadChunkDiagnosticInfo.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/MemBuffer.h"
#include "services/log/Logger.h"

#include <QDateTime>
#include <QUrl>

namespace Velmar {
namespace Downloader {

DownloadSingleRequestWorker::DownloadSingleRequestWorker(DownloadSession* session, DownloadWorkerOptions options,
                                                         DownloadRequest* request)
    : DownloadWorker(session, std::move(options), 0, 0)
{
    init(request);
}

DownloadSingleRequestWorker::~DownloadSingleRequestWorker() = default;

void DownloadSingleRequestWorker::init(DownloadRequest* request)
{
    static const char* const kFunction = "Velmar::Downloader::DownloadSingleRequestWorker::init";
    mRequest = request;
    mChunkSequence = -1;
    if (!request) {
        LOG_ERROR << logPrefix() << "Download request is NULL";
        mSession->workerError(QVector<IDownloadRequest*>(), DownloadError::InvalidDownloadRequest, 0, this);
        sendMetric("NULLDownloadReq", kFunction, __LINE__);
        setState(Error);
        return;
    }
    if (request->length() < 1) {
        LOG_ERROR << logPrefix() << "Invalid download length requested";
        request->setError(DownloadError::InvalidDownloadRequest, 0);
        mSession->workerError(QVector<IDownloadRequest*> {request}, DownloadError::InvalidDownloadRequest, 0, this);
        sendMetric("InvalidDownloadLenReq", kFunction, __LINE__);
        setState(Error);
        return;
    }
    mChunkSizeLimit = static_cast<quint64>(mSession->currentRequestSize());
    mChunkSize = 0;
    mChunkSequence = 0;
    mDeliveredTotal = static_cast<quint64>(request->bytesReceived());
    request->addWorker(this);
    request->setPostponed(false);
}

bool DownloadSingleRequestWorker::calculateNextRange(quint64* start, quint64* end)
{
    const quint64 total = static_cast<quint64>(mRequest->length());
    mChunkSizeLimit = static_cast<quint64>(mSession->currentRequestSize());
    const quint64 limit = mChunkSizeLimit;
    const quint64 assigned = static_cast<quint64>(mRequest->assignedBytes());
    if (assigned >= total)
        return false;
    quint64 size = qMin(total - assigned, limit);
    // A tail under a quarter of the request size never gets a range request of its own.
    if (total - assigned - size < limit / 4)
        size = total - assigned;
    *start = static_cast<quint64>(mRequest->rangeStart()) + assigned;
    *end = *start + size;
    mRequest->setRemainingBytes(mRequest->rangeEnd() - static_cast<qint64>(*end));
    mRequest->addAssignedBytes(static_cast<qint64>(size));
    mChunkSize = size;
    mChunkSequence = mRequest->nextChunkSequence();
    return true;
}

bool DownloadSingleRequestWorker::setupWorker()
{
    if (!mRequest)
        return false;
    quint64 start = 0;
    quint64 end = 0;
    return calculateNextRange(&start, &end) && initializeWorker(start, end);
}

void DownloadSingleRequestWorker::handleIncomingData(bool allReceived)
{
    if (!mRequest || mRequest->isComplete())
        return;
    if (mRequest->isCanceled()) {
        if (state() != CancelRequested && state() != Canceled)
            setState(CancelRequested);
        return;
    }
    if (!allReceived)
        return;
    if (!mRequest->hasWorker(this)) {
        LOG_ERROR << "Handling Worker Error setting state to completed - req: " << mRequest->id()
                  << " order index: " << mChunkSequence;
        setState(Done);
        return;
    }
    if (mChunkSequence < 0 || !mRequest->canAcceptChunk(mChunkSequence) || mRequest->isAllDataReceived()
        || mRequest->isRetryPending())
        return; // tried again at the next tick
    handOver();
}

void DownloadSingleRequestWorker::handOver()
{
    DownloadRequest* request = mRequest;
    bool postponed = false;
    if (request->isPostponed()) {
        LOG_EVENT << "[Req:" << request->id() << "] Worker postponed ; # Workers for this request: "
                  << request->workerCount();
        if (state() != PostponeRequested && state() != Postponed)
            setState(PostponeRequested);
        postponed = true;
    }
    DownloadRequest::ChunkSlot* slot = request->takeFreeChunk(mChunkSequence);
    if (!slot)
        return; // no place after all: tried again at the next tick
    mSession->countSingleRequestChunkDelivered();
    slot->data.Assign(*mBuffer);
    if (request->isDiagnosticsEnabled())
        attachDiagnostics(slot);
    request->queueReadyChunk(slot);
    mChunkSequence = -1;

    mDeliveredTotal = static_cast<quint64>(request->bytesReceived()) + mChunkSize;
    const bool allData = mDeliveredTotal == static_cast<quint64>(request->length());
    request->setAllDataReceived(allData);
    request->setResult(static_cast<qint64>(mDeliveredTotal), true, false, 0, 0);
    if (request->isChunkAvailable() && !request->isNotificationPending()) {
        request->setNotificationPending(true);
        mSession->notifyChunkAvailable(request->id());
    }
    if (allData) {
        mSession->recordWorkerTransfer(this);
        return;
    }
    mSession->workerRequestComplete(this);
    if (postponed)
        return;
    quint64 start = 0;
    quint64 end = 0;
    if (calculateNextRange(&start, &end)) {
        reset();
        initializeWorker(start, end);
    }
}

void DownloadSingleRequestWorker::attachDiagnostics(void* place)
{
    auto* slot = static_cast<DownloadRequest::ChunkSlot*>(place);
    QSharedPointer<DownloadChunkDiagnosticInfo> info(new DownloadChunkDiagnosticInfo());
    const QUrl url(mUrl.isEmpty() ? mSession->url() : mUrl);
    info->sessionHost = mSession->hostName();
    info->servingHost = url.host();
    if (info->servingHost == mSession->hostName() && !mSession->hostAddress().isEmpty())
        info->servingHost = mSession->hostAddress();
    info->urlPath = url.path();
    info->record.rangeStart = static_cast<qint64>(mStartOffset);
    info->record.rangeEnd = static_cast<qint64>(mEndOffset);
    const quint32 crc = CRCMap::CalculateCRC(CRCMap::GetCRCInitialValue(), slot->data.GetBufferPtr(),
                                             slot->data.TotalSize());
    info->record.crc = CRCMap::CalculateFinalCRC(crc);
    info->record.time = QDateTime::currentSecsSinceEpoch();
    slot->diagnostic = info;
}

void DownloadSingleRequestWorker::handleWorkerError()
{
    QVector<IDownloadRequest*> requests;
    if (mRequest) {
        mRequest->setAssigned(false);
        mRequest->setError(mErrorType.load(), mErrorCode.load());
        requests.append(mRequest);
    }
    reportToSession(requests, mErrorType.load(), mErrorCode.load());
}

void DownloadSingleRequestWorker::handleCancel()
{
    QVector<IDownloadRequest*> requests;
    if (mRequest) {
        mRequest->setAssigned(false);
        mRequest->setError(DownloadError::DownloadWorkerCancelled, 0);
        mRequest->markCancelReported();
        mRequest->addWorker(nullptr);
        requests.append(mRequest);
    }
    reportToSession(requests, DownloadError::DownloadWorkerCancelled, 0);
}

void DownloadSingleRequestWorker::handlePostpone()
{
    if (!mRequest)
        return;
    mRequest->setAssigned(false);
    mRequest->setPostponed(true);
    mRequest->removeWorker(this);
    mSession->notifyRequestPostponed(mRequest->id());
}

void DownloadSingleRequestWorker::requestClosed(RequestId id, bool sessionExiting)
{
    if (!mRequest || id != mRequest->id()) {
        LOG_ERROR << logPrefix() << "Request closed call on worker with different request id " << id << " - "
                  << (mRequest ? mRequest->id() : -1);
        return;
    }
    mSession->workerRequestComplete(this);
    if (!mRequest->removeWorker(this))
        mRequest->deleteLater();
    mRequest = nullptr;
    if (!sessionExiting)
        setState(Done);
}

bool DownloadSingleRequestWorker::canRelease()
{
    return !(mRequest && mRequest->hasWorker(this));
}

} // namespace Downloader
} // namespace Velmar
