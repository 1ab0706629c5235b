#pragma once
// The process-wide owner of every unpack stream and standalone unpack file, and of the pool on
// which received chunks are unpacked. A static facade over one data record made by init.

#include "services/downloader/source/io/IUnpackStream.h"

#include <QMap>
#include <QMutex>
#include <QRunnable>
#include <QSharedPointer>
#include <QThreadPool>
#include <QWeakPointer>

namespace Velmar {
namespace Downloader {

class UnpackStream;
class UnpackStreamFile;

struct UnpackServiceData {
    QMutex mutex;
    QMap<IUnpackStream*, QSharedPointer<IUnpackStream>> streams;
    QMap<IUnpackStreamFile*, QSharedPointer<IUnpackStreamFile>> standaloneFiles;
    QThreadPool pool;
};

class UnpackStreamFileChunk : public QRunnable {
public:
    UnpackStreamFileChunk(QWeakPointer<UnpackStreamFile> file, void* data, quint32 size,
                          QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics);
    UnpackStreamFileChunk(const UnpackStreamFileChunk&) = default;
    UnpackStreamFileChunk(UnpackStreamFileChunk&&) = default;
    UnpackStreamFileChunk& operator=(const UnpackStreamFileChunk&) = default;
    UnpackStreamFileChunk& operator=(UnpackStreamFileChunk&&) = default;

    void run() override;

    // Queues the chunk on `pool`, which then owns it, in a way run() can be seen to follow.
    static void start(QThreadPool* pool, UnpackStreamFileChunk* chunk, int priority);

private:
    QWeakPointer<UnpackStreamFile> mFile;
    void* mData;
    quint32 mSize;
    QSharedPointer<DownloadChunkDiagnosticInfo> mDiagnostics;
};

class UnpackService {
public:
    static void init();
    static void release();

    static IUnpackStream* GetUnpackStream(const QString& productId, const QString& unpackRoot,
                                          const QMap<QString, QString>& contentTags);
    static IUnpackStreamFile* GetStandaloneUnpackStreamFile(const QString& productId, const QString& filePath,
                                                            qint64 packedSize, qint64 unpackedSize, quint16 dosDate,
                                                            quint16 dosTime, quint32 attributes,
                                                            UnpackType::code method, quint32 expectedCrc);
    static void DestroyUnpackStream(IUnpackStream* stream);
    static void DestroyStandaloneUnpackStreamFile(IUnpackStreamFile* file);

    // The owning reference registered for a stream, as a weak one; empty when not registered.
    static QWeakPointer<UnpackStream> findStream(const IUnpackStream* stream);

    UnpackService& operator=(const UnpackService&) = default;

private:
    UnpackService() = default;
    static UnpackServiceData* GetInternalData();

    UnpackServiceData* mData = nullptr;
    static UnpackService* sInstance;
};

} // namespace Downloader
} // namespace Velmar
