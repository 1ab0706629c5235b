#pragma once
// The download session as its owner holds it: one source (http(s) or "file:"), requests by id in
// priority groups, and a signal per ready chunk.

#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/RequestId.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVector>

namespace Velmar {
namespace Downloader {

class IDownloadRequest;

class IDownloadSession : public QObject {
    Q_OBJECT

public:
    ~IDownloadSession() override = default;

    virtual const QString& url() const = 0;
    virtual const QString& hostName() const = 0;
    virtual bool isReady() const = 0;
    virtual bool isEventThreadRunning() const = 0;
    Q_INVOKABLE virtual void initialize() = 0;
    Q_INVOKABLE virtual void submitRequest(RequestId id, QSet<int> groups = QSet<int>(), bool enabled = true) = 0;
    Q_INVOKABLE virtual void submitRequests(QVector<RequestId> ids, int group = 0, bool enabled = true) = 0;
    Q_INVOKABLE virtual void closeRequest(RequestId id) = 0;
    Q_INVOKABLE virtual void priorityMoveToTop(int group) = 0;
    Q_INVOKABLE virtual void prioritySetQueueOrder(QVector<int> order) = 0;
    Q_INVOKABLE virtual void prioritySetGroupEnableState(int group, bool enabled) = 0;
    virtual bool requestAndWait(RequestId id, int timeoutMs) = 0;
    virtual void cancelSynchronousRequests() = 0;
    virtual QVector<int> priorityQueueOrder() = 0;
    virtual RequestId createRequest(qint64 start, qint64 end) = 0;
    virtual IDownloadRequest* getRequest(RequestId id) = 0;
    virtual qint64 idealRequestSize() const = 0;
    virtual qint64 minRequestSize() const = 0;
    virtual qint64 maxTimeOutAllowed() const = 0;
    virtual qint64 currentRequestSize() const = 0;
    virtual qint64 getContentLength() = 0;
    Q_INVOKABLE virtual void shutdown() = 0;
    virtual const QString& logId() const = 0;
    virtual const QUuid& sessionId() const = 0;
    virtual void sendHostIPTelemetry(int a, int b) = 0;

signals:
    void initialized(qint64 contentLength);
    void shutdownComplete();
    void IDownloadSession_error(Velmar::Downloader::DownloadErrorInfo error);
    void requestChunkAvailable(RequestId id);
    void requestError(RequestId id, qint32 type, qint32 code);
    void requestPostponed(RequestId id);
    void priorityQueueOrderUpdate(QVector<int> order);
};

} // namespace Downloader
} // namespace Velmar
