#include "services/downloader/DownloadClusterWorker.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/MemBuffer.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

DownloadClusterWorker::DownloadClusterWorker(DownloadSession* session, DownloadWorkerOptions options,
                                             const QVector<DownloadRequest*>& requests, quint64 totalLength)
    : DownloadWorker(session, std::move(options), 0, 0)
{
    init(requests, totalLength);
}

DownloadClusterWorker::~DownloadClusterWorker() = default;

void DownloadClusterWorker::init(const QVector<DownloadRequest*>& requests, quint64 totalLength)
{
    mRequests = requests;
    mTotalLength = totalLength;
    mClosedCount = 0;
    mNextIndex = 0;
    mDelivered = false;
    for (DownloadRequest* request : requests) {
        request->setAssigned(true);
        request->setPostponed(false);
        request->addWorker(this);
    }
    setState(Setup);
}

QVector<IDownloadRequest*> DownloadClusterWorker::servedRequests() const
{
    QVector<IDownloadRequest*> requests;
    for (DownloadRequest* request : mRequests)
        requests.append(request);
    return requests;
}

bool DownloadClusterWorker::setupWorker()
{
    if (mTotalLength == 0 || mRequests.isEmpty()) {
        LOG_ERROR << logPrefix() << "Invalid request length in cluster download task";
        for (DownloadRequest* request : qAsConst(mRequests))
            request->setError(DownloadError::InvalidDownloadRequest, 0);
        reportToSession(servedRequests(), DownloadError::InvalidDownloadRequest, 0);
        return false;
    }
    return initializeWorker(static_cast<quint64>(mRequests.first()->rangeStart()),
                            static_cast<quint64>(mRequests.last()->rangeEnd()));
}

void DownloadClusterWorker::handleIncomingData(bool allReceived)
{
    if (mDelivered)
        return;
    const quint64 received = mBytesReceived.load();
    if (allReceived && received != mTotalLength) {
        LOG_ERROR << logPrefix() << "Cluster read error, expected " << mTotalLength << " but only received "
                  << received << " bytes.";
        QVector<IDownloadRequest*> failed;
        for (DownloadRequest* request : qAsConst(mRequests)) {
            if (request->isComplete())
                continue;
            request->setError(DownloadError::ClusterRead, 0);
            failed.append(request);
        }
        if (!failed.isEmpty())
            reportToSession(failed, DownloadError::ClusterRead, 0);
        return;
    }
    const qint64 base = mRequests.first()->rangeStart();
    for (; mNextIndex < mRequests.size(); ++mNextIndex) {
        DownloadRequest* request = mRequests.at(mNextIndex);
        const quint64 startInBuffer = static_cast<quint64>(request->rangeStart() - base);
        const quint64 endInBuffer = static_cast<quint64>(request->rangeEnd() - base);
        if (endInBuffer > received)
            break;
        DownloadRequest::ChunkSlot* slot = request->takeFreeChunk(0);
        if (!slot)
            break; // the owner still holds every place of it: tried again at the next tick
        if (startInBuffer < received && mBuffer)
            slot->data.Assign(mBuffer->GetBufferPtr() + startInBuffer,
                              static_cast<unsigned>(endInBuffer - startInBuffer), false);
        request->queueReadyChunk(slot);
        request->setResult(request->length(), true, true, 0, 0);
        mSession->notifyChunkAvailable(request->id());
    }
    if (allReceived) {
        mDelivered = true;
        for (int i = 0; i < mRequests.size(); ++i)
            mSession->countClusterRequestServed();
    }
}

void DownloadClusterWorker::handleWorkerError()
{
    for (DownloadRequest* request : qAsConst(mRequests)) {
        request->setAssigned(false);
        request->setError(mErrorType.load(), mErrorCode.load());
        request->addWorker(nullptr);
    }
    reportToSession(servedRequests(), mErrorType.load(), mErrorCode.load());
}

void DownloadClusterWorker::handleCancel()
{
    for (DownloadRequest* request : qAsConst(mRequests)) {
        request->setAssigned(false);
        request->setError(DownloadError::DownloadWorkerCancelled, 0);
        request->markCancelReported();
        request->addWorker(nullptr);
    }
    reportToSession(servedRequests(), DownloadError::DownloadWorkerCancelled, 0);
}

void DownloadClusterWorker::handlePostpone()
{
    for (DownloadRequest* request : qAsConst(mRequests)) {
        request->setAssigned(false);
        request->setPostponed(true);
        request->addWorker(nullptr);
    }
    for (DownloadRequest* request : qAsConst(mRequests))
        mSession->notifyRequestPostponed(request->id());
}

void DownloadClusterWorker::requestClosed(RequestId, bool sessionExiting)
{
    ++mClosedCount;
    if (mClosedCount < mRequests.size())
        return;
    mSession->workerRequestComplete(this);
    for (DownloadRequest* request : qAsConst(mRequests))
        if (!request->removeWorker(this))
            request->deleteLater();
    mRequests.clear();
    if (!sessionExiting) {
        setState(Done);
        giveBufferBack();
    }
}

} // namespace Downloader
} // namespace Velmar
