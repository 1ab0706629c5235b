#pragma once
// A download session for tests, until the downloader's own sessions exist: synchronous ranged
// reads through the real channels (HttpChannel for http, FileChannel for "file:"), one request at a
// time on the calling thread. Everything asynchronous is absent.

#include "services/downloader/ChannelInterface.h"
#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/MemBuffer.h"

#include <QMap>

#include <atomic>
#include <memory>

namespace DownloaderTest {

class RangeRequest : public Velmar::Downloader::IDownloadRequest {
public:
    RangeRequest(RequestId id, qint64 start, qint64 end);

    RequestId id() const override { return mId; }
    qint64 rangeStart() const override { return mStart; }
    qint64 rangeEnd() const override { return mEnd; }
    qint64 bytesReceived() const override { return mData.size(); }
    qint64 length() const override { return mEnd - mStart; }
    bool isSubmitted() const override { return true; }
    bool isAssigned() const override { return false; }
    bool isComplete() const override { return mComplete; }
    bool isCanceled() const override { return false; }
    bool isPostponed() const override { return false; }
    bool isDiagnosticsEnabled() const override { return false; }
    void cancel() override {}
    void setDiagnosticsEnabled(bool) override {}
    int errorType() const override { return mErrorType; }
    int errorCode() const override { return mErrorCode; }
    bool isChunkAvailable() const override { return mChunkReady; }
    Velmar::Downloader::MemBuffer* chunkData() override { return mChunkReady ? &mChunk : nullptr; }
    void chunkConsumed() override { mChunkReady = false; }
    QSharedPointer<Velmar::Downloader::DownloadChunkDiagnosticInfo> chunkDiagnosticInfo() override { return {}; }
    bool hasRemainingData() const override { return false; }

    void complete(const QByteArray& data);
    void fail(int type, int code);

private:
    RequestId mId;
    qint64 mStart;
    qint64 mEnd;
    QByteArray mData;
    Velmar::Downloader::MemBuffer mChunk;
    bool mChunkReady = false;
    bool mComplete = false;
    int mErrorType = 0;
    int mErrorCode = 0;
};

class ChannelRangeSession : public Velmar::Downloader::IDownloadSession {
public:
    explicit ChannelRangeSession(const QString& url);
    ~ChannelRangeSession() override;

    const QString& url() const override { return mUrl; }
    const QString& hostName() const override { return mHost; }
    bool isReady() const override { return true; }
    bool isEventThreadRunning() const override { return false; }
    // Emits initialized with the source's length, or IDownloadSession_error with the failed read's error.
    void initialize() override;
    void submitRequest(RequestId, QSet<int>, bool) override {}
    void submitRequests(QVector<RequestId>, int, bool) override {}
    void closeRequest(RequestId id) override;
    void priorityMoveToTop(int) override {}
    void prioritySetQueueOrder(QVector<int>) override {}
    void prioritySetGroupEnableState(int, bool) override {}
    bool requestAndWait(RequestId id, int timeoutMs) override;
    void cancelSynchronousRequests() override { mCanceled = true; }
    QVector<int> priorityQueueOrder() override { return {}; }
    RequestId createRequest(qint64 start, qint64 end) override;
    Velmar::Downloader::IDownloadRequest* getRequest(RequestId id) override;
    qint64 idealRequestSize() const override { return 1 << 20; }
    qint64 minRequestSize() const override { return 1 << 15; }
    qint64 maxTimeOutAllowed() const override { return 10000; }
    qint64 currentRequestSize() const override { return 1 << 20; }
    // The source's length: the file's size, or through a request of the first byte; -1 when that fails.
    qint64 getContentLength() override;
    void shutdown() override { emit shutdownComplete(); }
    const QString& logId() const override { return mHost; }
    const QUuid& sessionId() const override { return mId; }
    void sendHostIPTelemetry(int, int) override {}

    int openRequests() const { return mRequests.size(); }
    // The error of the last failed read.
    int lastErrorType() const { return mLastErrorType; }
    int lastErrorCode() const { return mLastErrorCode; }

private:
    QString mUrl;
    QString mHost;
    QUuid mId;
    RequestId mNext = 1;
    QMap<RequestId, RangeRequest*> mRequests;
    std::unique_ptr<Velmar::Downloader::ChannelInterface> mChannel;
    std::atomic<bool> mCanceled {false};
    int mLastErrorType = 0;
    int mLastErrorCode = 0;
};

} // namespace DownloaderTest
