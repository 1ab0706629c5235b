#pragma once
// A worker that serves a group of small neighbouring requests with one range request from the
// first request's start to the last one's end. Each request is completed as soon as the bytes it
// covers are in, with a view into the one cluster buffer, which therefore lives until every request
// of the cluster has been closed.

#include "services/downloader/DownloadWorker.h"

#include <QVector>

namespace Velmar {
namespace Downloader {

class DownloadClusterWorker : public DownloadWorker {
public:
    DownloadClusterWorker(DownloadSession* session, DownloadWorkerOptions options,
                          const QVector<DownloadRequest*>& requests, quint64 totalLength);
    ~DownloadClusterWorker() override;

    // New work for a new or cached worker; the requests in ascending offset order.
    void init(const QVector<DownloadRequest*>& requests, quint64 totalLength);

    int workerType() const override { return 1; }
    void requestClosed(RequestId id, bool sessionExiting) override;

    const QVector<DownloadRequest*>& requests() const { return mRequests; }
    quint64 totalLength() const { return mTotalLength; }

protected:
    bool setupWorker() override;
    void handleIncomingData(bool allReceived) override;
    void handleWorkerError() override;
    void handleCancel() override;
    void handlePostpone() override;

private:
    QVector<IDownloadRequest*> servedRequests() const;

    QVector<DownloadRequest*> mRequests;
    quint64 mTotalLength = 0;
    int mClosedCount = 0;
    int mNextIndex = 0;
    bool mDelivered = false;
};

} // namespace Downloader
} // namespace Velmar
