#include "services/downloader/source/io/UnpackStream.h"

#include "services/downloader/CFilePath.h"
#include "services/downloader/ContentPackageConstants.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/log/Logger.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/CaseFold.h"
#include "oslayer/OpenBeneath.h"

#include <QThreadPool>

namespace Velmar {
namespace Downloader {

namespace {
QString foldedKey(const QString& path)
{
    const std::u16string folded =
        oslayer::FoldCase(std::u16string(reinterpret_cast<const char16_t*>(path.utf16()), path.size()));
    return QString::fromUtf16(folded.data(), static_cast<int>(folded.size()));
}
} // namespace

UnpackStream::UnpackStream(const QString& productId, const QString& unpackRoot,
                           const QMap<QString, QString>& contentTags, QThreadPool* pool)
    : mUnpackRoot(unpackStreamRoot(unpackRoot))
    , mProductId(productId)
    , mContentTags(contentTags)
    , mPool(pool)
{
}

UnpackStream::~UnpackStream()
{
    LOG_DEBUG << "Unpack Stream cleaning up.  Outstanding files: " << mFiles.size();
    for (const QSharedPointer<UnpackStreamFile>& file : qAsConst(mFiles))
        file->shutdown();
    mFiles.clear();
    mDestinations.clear();
}

UnpackStreamFileId UnpackStream::generateFileId()
{
    return ++mNextId;
}

qint32 UnpackStream::createUnpackFile(UnpackStreamFileId id, const QString& productId, const QString& relativePath,
                                      qint64 packedSize, qint64 unpackedSize, quint16 dosDate, quint16 dosTime,
                                      quint32 attributes, UnpackType::code method, quint32 expectedCrc,
                                      bool tolerateCrcMismatch, bool discardExisting)
{
    // Names come from the package: one that could leave the root is refused before anything is
    // made or looked at.
    if (!IsContainedPackageName(relativePath)) {
        LOG_ERROR << "Refusing to unpack outside the unpack folder: " << relativePath;
        return UnpackError::IOCreateOpenFailed;
    }
    QString relative(relativePath);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString path = CFilePath::Absolutize(CFilePath(mUnpackRoot), CFilePath(relative)).ToString();

    if (method != UnpackType::Stored && method != UnpackType::Deflate) {
        LOG_ERROR << "Unsupported compression format [" << static_cast<int>(method) << "] for file:" << path;
        GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(mProductId.toUtf8().constData(), "UnsupportedZipFormat",
                                                           path.toUtf8().constData(), Q_FUNC_INFO, __LINE__, 0);
        return UnpackError::StreamTypeInvalid;
    }

    const oslayer::BeneathResult probe =
        oslayer::ProbeFileBeneath(mUnpackRoot.toStdString(), relative.toStdString());
    if (probe.kind == oslayer::BeneathResult::Refused) {
        LOG_ERROR << "Refusing to unpack outside the unpack folder: " << relativePath;
        return UnpackError::IOCreateOpenFailed;
    }
    if (probe.kind == oslayer::BeneathResult::Missing || probe.kind == oslayer::BeneathResult::Regular)
        path = QString::fromStdString(probe.path);

    const QString key = foldedKey(path);
    const auto owner = mDestinations.constFind(key);
    if (owner != mDestinations.constEnd() && owner.value() != id && mFiles.contains(owner.value())) {
        LOG_ERROR << "Refusing to unpack a second member to one destination: " << relativePath;
        return UnpackError::IOCreateOpenFailed;
    }

    const QWeakPointer<UnpackStream> self = UnpackService::findStream(this);
    QSharedPointer<UnpackStreamFile> file(new UnpackStreamFile(self, id, mUnpackRoot, path, packedSize, unpackedSize,
                                                               dosDate, dosTime, attributes, method, expectedCrc,
                                                               productId, tolerateCrcMismatch));
    if (!mContentTags.isEmpty())
        file->setContentTagBlock(mContentTags);
    if (probe.kind == oslayer::BeneathResult::Missing || probe.kind == oslayer::BeneathResult::Regular)
        file->setNameProbed();
    qint32 result = 0;
    if (discardExisting)
        file->Cleanup(true);
    else
        result = file->tryResume();
    if (result != 0)
        return result; // the new object goes; the destination stays as it is
    if (const QSharedPointer<UnpackStreamFile> earlier = mFiles.value(id))
        mDestinations.remove(foldedKey(earlier->getFileName()));
    mFiles.insert(id, file);
    mDestinations.insert(key, id);
    return 0;
}

IUnpackStreamFile* UnpackStream::getUnpackFile(UnpackStreamFileId id)
{
    return mFiles.value(id).data();
}

int UnpackStream::closeUnpackFile(UnpackStreamFileId id)
{
    const auto it = mFiles.find(id);
    if (it == mFiles.end())
        return 0;
    it.value()->shutdown();
    mDestinations.remove(foldedKey(it.value()->getFileName()));
    mFiles.erase(it);
    return 1;
}

bool UnpackStream::closeUnpackFileWithin(UnpackStreamFileId id, int ms, MemBuffer* chunk)
{
    const QSharedPointer<UnpackStreamFile> file = mFiles.value(id);
    if (file && !file->shutdownWithin(ms)) {
        abandonUnpackFile(id, chunk);
        return false;
    }
    closeUnpackFile(id);
    return true;
}

void UnpackStream::abandonUnpackFile(UnpackStreamFileId id, MemBuffer* chunk)
{
    const QSharedPointer<UnpackStreamFile> file = mFiles.take(id);
    if (!file)
        return;
    // A chunk in progress holds the file until it ends; nothing waits for it.
    if (!file->abandonIfBusy(chunk))
        file->shutdown();
    mDestinations.remove(foldedKey(file->getFileName()));
}

void UnpackStream::processFileChunk(UnpackStreamFileId id, void* data, quint32 size,
                                    QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics)
{
    const QSharedPointer<UnpackStreamFile> file = mFiles.value(id);
    if (!file)
        return;
    UnpackStreamFileChunk::start(mPool, new UnpackStreamFileChunk(file.toWeakRef(), data, size, diagnostics), 0);
}

void UnpackStream::reportFileError(UnpackStreamFileId id, const DownloadErrorInfo& error, bool halt)
{
    if (halt)
        mHalted = true;
    emit UnpackFileError(id, error);
}

void UnpackStream::reportChunkProcessed(UnpackStreamFileId id, qint64 consumed, qint64 written, bool complete)
{
    emit UnpackFileChunkProcessed(id, consumed, written, complete);
}

} // namespace Downloader
} // namespace Velmar
