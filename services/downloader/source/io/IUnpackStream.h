#pragma once
// What the unpack service hands out: the unpacking of one content package, and one zip entry.

#include "services/downloader/DownloadChunkDiagnosticInfo.h"
#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/source/io/UnpackTypes.h"

#include <QObject>
#include <QSharedPointer>

namespace Velmar {
namespace Downloader {

class MemBuffer;

class IUnpackStreamFile : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual UnpackStreamFileId getId() const = 0;
    virtual qint64 getTotalUnpackedBytes() const = 0;
    virtual qint64 getTotalPackedBytes() const = 0;
    virtual qint64 getSavedBytes() const = 0;
    virtual qint64 getProcessedBytes() const = 0;
    virtual QString getFileName() const = 0;
    virtual qint32 getErrorType() const = 0;
    virtual int getErrorCode() const = 0;
    virtual bool processChunk(void* data, quint32 size, QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics,
                              quint32& bytesWritten, bool& fileComplete) = 0;
};

class IUnpackStream : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual UnpackStreamFileId generateFileId() = 0;
    virtual qint32 createUnpackFile(UnpackStreamFileId id, const QString& productId, const QString& relativePath,
                                    qint64 packedSize, qint64 unpackedSize, quint16 dosDate, quint16 dosTime,
                                    quint32 attributes, UnpackType::code method, quint32 expectedCrc,
                                    bool tolerateCrcMismatch, bool discardExisting) = 0;
    virtual IUnpackStreamFile* getUnpackFile(UnpackStreamFileId id) = 0;
    // Waits for a chunk the file is writing, then closes it.
    virtual int closeUnpackFile(UnpackStreamFileId id) = 0;
    // As closeUnpackFile, waiting at most `ms` for the chunk. A chunk still going then (a write
    // that does not return) is given up as abandonUnpackFile does, and the result is false.
    virtual bool closeUnpackFileWithin(UnpackStreamFileId id, int ms, MemBuffer* chunk) = 0;
    // Closes the file without waiting for a chunk in progress (a write that does not return):
    // that chunk's bytes are taken out of `chunk`, the buffer they came from, and go with the file.
    virtual void abandonUnpackFile(UnpackStreamFileId id, MemBuffer* chunk) = 0;
    virtual void processFileChunk(UnpackStreamFileId id, void* data, quint32 size,
                                  QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics) = 0;

signals:
    void UnpackFileChunkProcessed(UnpackStreamFileId id, qint64 bytesConsumed, qint64 bytesWritten, bool fileComplete);
    void UnpackFileError(UnpackStreamFileId id, Velmar::Downloader::DownloadErrorInfo error);
};

} // namespace Downloader
} // namespace Velmar
