#include "services/downloader/source/io/UnpackService.h"

#include "services/downloader/source/io/UnpackStream.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/log/Logger.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QFileInfo>

#include <mutex>

namespace Velmar {
namespace Downloader {

UnpackService* UnpackService::sInstance = nullptr;

namespace {

// A chunk is queued under this lock and run() takes it before it reads the chunk; run() takes it
// again once it has let go of everything it held, and release() after the pool is idle. The pool
// hands chunks on and reports itself idle under Qt's own locks, which ThreadSanitizer cannot see:
// without this one, what the queueing thread wrote (the chunk, the buffer it points to) would read
// as written by a thread the pool thread never synchronised with, and what a chunk did last (it
// may drop the last hold on a stream) as racing with whatever the releasing thread does next.
std::mutex gChunkHandOver;

} // namespace

UnpackStreamFileChunk::UnpackStreamFileChunk(QWeakPointer<UnpackStreamFile> file, void* data, quint32 size,
                                             QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics)
    : mFile(std::move(file))
    , mData(data)
    , mSize(size)
    , mDiagnostics(std::move(diagnostics))
{
}

void UnpackStreamFileChunk::start(QThreadPool* pool, UnpackStreamFileChunk* chunk, int priority)
{
    std::lock_guard<std::mutex> handOver(gChunkHandOver);
    pool->start(chunk, priority);
}

void UnpackStreamFileChunk::run()
{
    {
        std::lock_guard<std::mutex> handedOver(gChunkHandOver);
    }
    {
        const QSharedPointer<UnpackStreamFile> file = mFile.toStrongRef();
        if (file && !file->isShutdown()) {
            quint32 written = 0;
            bool complete = false;
            file->processChunk(mData, mSize, mDiagnostics, written, complete);
        }
    }
    // Let go of here rather than by the pool's delete, so that the lock below covers them.
    mFile.clear();
    mDiagnostics.reset();
    std::lock_guard<std::mutex> done(gChunkHandOver);
}

void UnpackService::init()
{
    if (sInstance)
        return;
    sInstance = new UnpackService();
    sInstance->mData = new UnpackServiceData();
    qRegisterMetaType<UnpackStreamFileId>("UnpackStreamFileId");
    DownloadErrorInfo::registerMetaType();
    const int threads = static_cast<int>(Services::readSetting(Services::SETTING_MaxUnpackServiceThreads));
    if (threads >= 1)
        sInstance->mData->pool.setMaxThreadCount(threads);
    const int compressed = static_cast<int>(Services::readSetting(Services::SETTING_MaxUnpackCompressedChunkSize));
    const int uncompressed = static_cast<int>(Services::readSetting(Services::SETTING_MaxUnpackUncompressedChunkSize));
    UnpackStreamFile::setMaxChunkSizes(compressed > 0 ? static_cast<quint32>(compressed) : 0,
                                       uncompressed > 0 ? static_cast<quint32>(uncompressed) : 0);
}

void UnpackService::release()
{
    if (!sInstance)
        return;
    UnpackServiceData* data = sInstance->mData;
    QMap<IUnpackStream*, QSharedPointer<IUnpackStream>> streams;
    QMap<IUnpackStreamFile*, QSharedPointer<IUnpackStreamFile>> files;
    {
        QMutexLocker lock(&data->mutex);
        streams.swap(data->streams);
        files.swap(data->standaloneFiles);
    }
    // Dropped outside the lock: a stream's destructor may ask the service about itself.
    streams.clear();
    files.clear();
    data->pool.waitForDone();
    {
        std::lock_guard<std::mutex> chunksDone(gChunkHandOver);
    }
    delete data;
    delete sInstance;
    sInstance = nullptr;
}

UnpackServiceData* UnpackService::GetInternalData()
{
    return sInstance ? sInstance->mData : nullptr;
}

IUnpackStream* UnpackService::GetUnpackStream(const QString& productId, const QString& unpackRoot,
                                              const QMap<QString, QString>& contentTags)
{
    UnpackServiceData* data = GetInternalData();
    if (!data)
        return nullptr;
    QSharedPointer<IUnpackStream> stream(new UnpackStream(productId, unpackRoot, contentTags, &data->pool));
    QMutexLocker lock(&data->mutex);
    data->streams.insert(stream.data(), stream);
    return stream.data();
}

IUnpackStreamFile* UnpackService::GetStandaloneUnpackStreamFile(const QString& productId, const QString& filePath,
                                                                qint64 packedSize, qint64 unpackedSize,
                                                                quint16 dosDate, quint16 dosTime, quint32 attributes,
                                                                UnpackType::code method, quint32 expectedCrc)
{
    UnpackServiceData* data = GetInternalData();
    if (!data)
        return nullptr;
    // Anything but stored or deflate would be written as if stored: a corrupt file.
    if (method != UnpackType::Stored && method != UnpackType::Deflate) {
        LOG_ERROR << "Unsupported compression format [" << static_cast<int>(method) << "] for file:" << filePath;
        return nullptr;
    }
    QString path(filePath);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A single file must arrive intact: its CRC is checked, not tolerated.
    QSharedPointer<IUnpackStreamFile> file(new UnpackStreamFile(QWeakPointer<UnpackStream>(), -1,
                                                                QFileInfo(path).absolutePath(), path, packedSize,
                                                                unpackedSize, dosDate, dosTime, attributes, method,
                                                                expectedCrc, productId, false));
    QMutexLocker lock(&data->mutex);
    data->standaloneFiles.insert(file.data(), file);
    return file.data();
}

void UnpackService::DestroyUnpackStream(IUnpackStream* stream)
{
    UnpackServiceData* data = GetInternalData();
    if (!data || !stream)
        return;
    QSharedPointer<IUnpackStream> last;
    QMutexLocker lock(&data->mutex);
    last = data->streams.take(stream);
    lock.unlock();
}

void UnpackService::DestroyStandaloneUnpackStreamFile(IUnpackStreamFile* file)
{
    UnpackServiceData* data = GetInternalData();
    if (!data || !file)
        return;
    QSharedPointer<IUnpackStreamFile> last;
    QMutexLocker lock(&data->mutex);
    last = data->standaloneFiles.take(file);
    lock.unlock();
}

QWeakPointer<UnpackStream> UnpackService::findStream(const IUnpackStream* stream)
{
    UnpackServiceData* data = GetInternalData();
    if (!data)
        return {};
    QMutexLocker lock(&data->mutex);
    const QSharedPointer<IUnpackStream> owner = data->streams.value(const_cast<IUnpackStream*>(stream));
    return owner.objectCast<UnpackStream>().toWeakRef();
}

} // namespace Downloader
} // namespace Velmar
