#pragma once
// The unpacking of one content package into one unpack root: the registry of its unpack files.

#include "services/downloader/source/io/IUnpackStream.h"

#include <QHash>
#include <QMap>
#include <QSharedPointer>

#include <atomic>

class QThreadPool;

namespace Velmar {
namespace Downloader {

class UnpackStreamFile;

class UnpackStream : public IUnpackStream {
    Q_OBJECT

public:
    UnpackStream(const QString& productId, const QString& unpackRoot, const QMap<QString, QString>& contentTags,
                 QThreadPool* pool);
    ~UnpackStream() override;

    UnpackStreamFileId generateFileId() override;
    qint32 createUnpackFile(UnpackStreamFileId id, const QString& productId, const QString& relativePath,
                            qint64 packedSize, qint64 unpackedSize, quint16 dosDate, quint16 dosTime,
                            quint32 attributes, UnpackType::code method, quint32 expectedCrc,
                            bool tolerateCrcMismatch, bool discardExisting) override;
    IUnpackStreamFile* getUnpackFile(UnpackStreamFileId id) override;
    int closeUnpackFile(UnpackStreamFileId id) override;
    bool closeUnpackFileWithin(UnpackStreamFileId id, int ms, MemBuffer* chunk) override;
    void abandonUnpackFile(UnpackStreamFileId id, MemBuffer* chunk) override;
    void processFileChunk(UnpackStreamFileId id, void* data, quint32 size,
                          QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics) override;

    void reportFileError(UnpackStreamFileId id, const DownloadErrorInfo& error, bool halt);
    void reportChunkProcessed(UnpackStreamFileId id, qint64 consumed, qint64 written, bool complete);
    bool isHalted() const { return mHalted.load(); }
    const QString& unpackRoot() const { return mUnpackRoot; }

private:
    UnpackStreamFileId mNextId = 0;
    QString mUnpackRoot;
    QString mProductId;
    QMap<QString, QString> mContentTags;
    // Written by the pool thread whose file met a full disk, read by every other.
    std::atomic<bool> mHalted {false};
    QMap<UnpackStreamFileId, QSharedPointer<UnpackStreamFile>> mFiles;
    // Destination (case-folded) → the file registered for it, so two members never share one.
    QHash<QString, UnpackStreamFileId> mDestinations;
    QThreadPool* mPool;
};

} // namespace Downloader
} // namespace Velmar
