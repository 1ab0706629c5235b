#pragma once
// A download request as its owner sees it: one byte range of the session's source, delivered in
// chunks that the owner takes one at a time, in order.

#include "services/downloader/RequestId.h"

#include <QObject>
#include <QSharedPointer>

namespace Velmar {
namespace Downloader {

class DownloadChunkDiagnosticInfo;
class MemBuffer;

class IDownloadRequest : public QObject {
    Q_OBJECT

public:
    ~IDownloadRequest() override = default;

    virtual RequestId id() const = 0;
    virtual qint64 rangeStart() const = 0;
    virtual qint64 rangeEnd() const = 0; // one past the last byte
    virtual qint64 bytesReceived() const = 0;
    virtual qint64 length() const = 0;
    virtual bool isSubmitted() const = 0;
    virtual bool isAssigned() const = 0;
    virtual bool isComplete() const = 0;
    virtual bool isCanceled() const = 0;
    virtual bool isPostponed() const = 0;
    virtual bool isDiagnosticsEnabled() const = 0;
    virtual void cancel() = 0;
    virtual void setDiagnosticsEnabled(bool enabled) = 0;
    virtual int errorType() const = 0;
    virtual int errorCode() const = 0;
    virtual bool isChunkAvailable() const = 0;
    // The next chunk's bytes, valid until chunkConsumed(); null when none is ready.
    virtual MemBuffer* chunkData() = 0;
    virtual void chunkConsumed() = 0;
    virtual QSharedPointer<DownloadChunkDiagnosticInfo> chunkDiagnosticInfo() = 0;
    virtual bool hasRemainingData() const = 0;
};

} // namespace Downloader
} // namespace Velmar
