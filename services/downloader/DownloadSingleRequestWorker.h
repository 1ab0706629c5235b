#pragma once
// A worker that serves one request piece by piece: each chunk is one range request, sized by the
// session's current request size, delivered into the request's chunk slots without a copy. Several
// of these may share one request; each takes the next unassigned stretch of it.

#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadWorker.h"

#include <QPointer>

namespace Velmar {
namespace Downloader {

class DownloadSingleRequestWorker : public DownloadWorker {
public:
    DownloadSingleRequestWorker(DownloadSession* session, DownloadWorkerOptions options, DownloadRequest* request);
    ~DownloadSingleRequestWorker() override;

    // New work for a new or cached worker.
    void init(DownloadRequest* request);

    int workerType() const override { return 0; }
    void requestClosed(RequestId id, bool sessionExiting) override;
    bool canRelease() override;

    DownloadRequest* request() const { return mRequest; }
    quint64 chunkSize() const { return mChunkSize; }
    int chunkSequence() const { return mChunkSequence; }

protected:
    bool setupWorker() override;
    void handleIncomingData(bool allReceived) override;
    void handleWorkerError() override;
    void handleCancel() override;
    void handlePostpone() override;

private:
    // The next stretch of the request for this worker; false when all of it is handed out.
    bool calculateNextRange(quint64* start, quint64* end);
    void handOver();
    void attachDiagnostics(void* slot);

    // Guarded: a worker the request has let go of (a retry it refused) may still be ticked after
    // the owner closed the request and the request was deleted.
    QPointer<DownloadRequest> mRequest;
    quint64 mDeliveredTotal = 0;
    quint64 mChunkSize = 0;
    quint64 mChunkSizeLimit = 0;
    int mChunkSequence = -1;
};

} // namespace Downloader
} // namespace Velmar
