#include "services/downloader/source/io/UnpackStreamFile.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/source/io/ContentTagUtility.h"
#include "services/downloader/source/io/DeflateStreamDecompressor.h"
#include "services/downloader/source/io/UnpackStream.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/platform/PlatformServiceSecurity.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Files.h"
#include "oslayer/FileTime.h"
#include "oslayer/OpenBeneath.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Velmar {
namespace Downloader {

using ZLibDecompressor::DeflateStreamDecompressor;

namespace {
constexpr quint32 kDefaultCompressedChunk = 524288;
constexpr quint32 kDefaultUncompressedChunk = 2097152;
constexpr int kOpenRetries = 3;
constexpr unsigned long kOpenRetrySleepMs = 1000;

QString nativeDetail(const char* what, int fileError, int nativeError)
{
    return QStringLiteral("%1 (%2) (%3:%4)")
        .arg(QLatin1String(what))
        .arg(fileError)
        .arg(Services::PlatformService::systemResultCodeString(
            static_cast<Services::PlatformService::SystemResultCode>(nativeError)))
        .arg(nativeError);
}

QString crcText(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char(' '));
}

} // namespace

quint32 UnpackStreamFile::sMaxCompressedChunkSize = kDefaultCompressedChunk;
quint32 UnpackStreamFile::sMaxUncompressedChunkSize = kDefaultUncompressedChunk;

void UnpackStreamFile::setMaxChunkSizes(quint32 compressed, quint32 uncompressed)
{
    sMaxCompressedChunkSize = compressed ? compressed : kDefaultCompressedChunk;
    sMaxUncompressedChunkSize = uncompressed ? uncompressed : kDefaultUncompressedChunk;
}

UnpackStreamFile::UnpackStreamFile(QWeakPointer<UnpackStream> stream, UnpackStreamFileId id, const QString& root,
                                   const QString& filePath, qint64 totalPacked, qint64 totalUnpacked,
                                   quint16 dosDate, quint16 dosTime, quint32 attributes, UnpackType::code method,
                                   quint32 expectedCrc, const QString& productId, bool tolerateCrcMismatch)
    : mStream(stream)
    , mOfAStream(!stream.isNull())
    , mProductId(productId)
    , mId(id)
    , mFilePath(filePath)
    , mDosDate(dosDate)
    , mDosTime(dosTime)
    , mAttributes(attributes)
    , mTotalUnpacked(totalUnpacked)
    , mTotalPacked(totalPacked)
    , mExpectedCrc(expectedCrc)
    , mMethod(method)
    , mTolerateCrcMismatch(tolerateCrcMismatch)
    , mChunkLimit(method != UnpackType::Stored ? sMaxCompressedChunkSize : sMaxUncompressedChunkSize)
    , mFile(filePath)
    , mRoot(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'))
{
    mRelative = mFilePath.startsWith(mRoot) ? mFilePath.mid(mRoot.size()) : QFileInfo(mFilePath).fileName();
}

UnpackStreamFile::~UnpackStreamFile()
{
    std::lock_guard<VisibleTimedMutex> lock(mMutex);
    Cleanup(false);
}

void UnpackStreamFile::shutdown()
{
    mShutdown = true;
    // Returns only after a chunk in progress has finished.
    mMutex.lock();
    mMutex.unlock();
}

bool UnpackStreamFile::shutdownWithin(int ms)
{
    mShutdown = true;
    if (ms < 0)
        mMutex.lock();
    else if (!mMutex.try_lock_for(std::chrono::milliseconds(ms)))
        return false;
    mMutex.unlock();
    return true;
}

bool UnpackStreamFile::abandonIfBusy(MemBuffer* chunk)
{
    std::lock_guard<std::mutex> lock(mBusyLock);
    mShutdown = true;
    if (mChunksInProgress == 0)
        return false;
    mAbandoned = true;
    if (chunk && chunk->IsOwner())
        mAdoptedChunks.emplace_back(chunk->Release());
    return true;
}

UnpackStreamFile::ChunkInProgress::ChunkInProgress(UnpackStreamFile& file)
    : mFile(file)
{
    std::lock_guard<std::mutex> lock(mFile.mBusyLock);
    if (mFile.isShutdown())
        return;
    ++mFile.mChunksInProgress;
    mEntered = true;
}

UnpackStreamFile::ChunkInProgress::~ChunkInProgress()
{
    if (!mEntered)
        return;
    // Bytes adopted from the chunk's buffer are freed here, once nothing reads them.
    std::vector<std::unique_ptr<unsigned char, FreeBytes>> adopted;
    std::lock_guard<std::mutex> lock(mFile.mBusyLock);
    if (--mFile.mChunksInProgress == 0)
        adopted.swap(mFile.mAdoptedChunks);
}

void UnpackStreamFile::immediateError(const QString& name, const QString& detail, const char* function,
                                      int line) const
{
    GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(mProductId.toUtf8().constData(), name.toUtf8().constData(),
                                                       detail.toUtf8().constData(), function,
                                                       static_cast<unsigned>(line), 0);
}

void UnpackStreamFile::redownload(const QString& path, const char* reason, int systemError) const
{
    GetTelemetryInterface()->Metric_DL_REDOWNLOAD(mProductId.toUtf8().constData(), path.toUtf8().constData(), reason,
                                                  systemError, static_cast<quint32>(mSaved),
                                                  static_cast<quint32>(mTotalUnpacked));
}

void UnpackStreamFile::raise(qint32 type, int code, const char* function, int line, const QString& context,
                             bool discard, bool halt)
{
    DownloadErrorInfo error;
    error.type = type;
    error.code = code;
    error.sourceFile = QStringLiteral(__FILE__);
    error.sourceLine = line;
    error.sourceFunction = QLatin1String(function);
    error.contextText = context;
    Error(error, discard, halt);
}

void UnpackStreamFile::Error(const DownloadErrorInfo& error, bool discard, bool halt)
{
    Cleanup(discard);
    mErrorType = error.type;
    mErrorCode = error.code;
    if (QSharedPointer<UnpackStream> stream = mStream.toStrongRef())
        stream->reportFileError(mId, error, halt);
}

void UnpackStreamFile::deleteDecompressor()
{
    mDecompressor.reset();
}

bool UnpackStreamFile::processChunk(void* data, quint32 size, QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics,
                                    quint32& bytesWritten, bool& fileComplete)
{
    // Held beyond the lock: when this is the stream's last reference its destructor shuts the
    // files down, which takes this file's mutex.
    const QSharedPointer<UnpackStream> stream = mStream.toStrongRef();
    // Outlives the lock: bytes adopted from the chunk of a file given up are freed after it.
    const ChunkInProgress inProgress(*this);
    if (!inProgress.entered())
        return false;
    std::lock_guard<VisibleTimedMutex> lock(mMutex);
    // A file shut down while this chunk waited for the lock must not read the chunk: its bytes may
    // already be gone.
    if (isShutdown())
        return false;
    // Its stream's last holder let go while this chunk came: the stream's end shuts this file down
    // as soon as the chunk lets go of it, and nobody would hear of what it wrote.
    if (mOfAStream && !stream)
        return false;
    if (stream && stream->isHalted())
        return false;
    if (diagnostics)
        recordChunk(*diagnostics);
    ++mChunkCount;
    if (!prepDestinationFileForWriting())
        return false;

    if (mMethod == UnpackType::Deflate) {
        if (!writeChunk_Compressed(data, size, bytesWritten))
            return false;
    } else {
        if (!mTagWriter && !mContentTags.isEmpty()) {
            mTagWriter.reset(new ContentTagUtility());
            mTagWriter->Begin(mContentTags, mFilePath, mTotalUnpacked);
        }
        // The writer may hold bytes back or hand out a longer buffer; what is written and
        // reported is what it hands back.
        if (mTagWriter)
            mTagWriter->Update(data, size, mCrcRegister, mSaved);
        if (size != 0) {
            if (!writeChunk_Uncompressed(data, size, bytesWritten))
                return false;
        } else {
            bytesWritten = 0;
        }
    }

    fileComplete = false;
    if (mProcessed > mTotalPacked) {
        LOG_ERROR << "Too many bytes processed!  Processed: " << mProcessed
                  << " > total compressed size: " << mTotalPacked << " File: " << mFilePath;
        immediateError(QStringLiteral("TooManyCompressedBytes"), mFilePath, Q_FUNC_INFO, __LINE__);
        DumpDiagnosticData();
        raise(UnpackError::StreamStateInvalid, 1, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
        return false;
    }
    if (mSaved > mTotalUnpacked)
        return refuseExcess(mSaved);
    if (mProcessed == mTotalPacked && mSaved != mTotalUnpacked) {
        LOG_ERROR << "Ran out of compressed stream but did not decompress enough data!  Saved: " << mSaved
                  << " Total Size: " << mTotalUnpacked << " Compressed Processed: " << mProcessed
                  << " File: " << mFilePath;
        immediateError(QStringLiteral("CompressedStreamExhausted"), mFilePath, Q_FUNC_INFO, __LINE__);
        DumpDiagnosticData();
        raise(UnpackError::StreamStateInvalid, 3, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
        return false;
    }
    if (mSaved == mTotalUnpacked) {
        if (!finishFile())
            return false;
        fileComplete = true;
    }
    if (stream)
        stream->reportChunkProcessed(mId, size, bytesWritten, fileComplete);
    return true;
}

bool UnpackStreamFile::refuseExcess(qint64 wouldBeSaved)
{
    LOG_ERROR << "Too many bytes!  Saved: " << wouldBeSaved << " > total size: " << mTotalUnpacked
              << " File: " << mFilePath;
    immediateError(QStringLiteral("TooManyBytes"), mFilePath, Q_FUNC_INFO, __LINE__);
    DumpDiagnosticData();
    raise(UnpackError::StreamStateInvalid, 2, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
    return false;
}

bool UnpackStreamFile::prepDestinationFileForWriting()
{
    int nativeError = 0;
    if (!mFile.isOpen()) {
        const std::string root = mRoot.toStdString();
        const std::string relative = mRelative.toStdString();
        oslayer::BeneathResult opened = oslayer::OpenRegularFileBeneath(root, relative, mNameProbed);
        if (opened.kind == oslayer::BeneathResult::FolderMissing) {
            const QString folder = QString::fromStdString(opened.folder);
            LOG_ERROR << "Directory did not exist, \"" << folder;
            immediateError(QStringLiteral("DirectoryMissing"), folder, Q_FUNC_INFO, __LINE__);
            raise(UnpackError::DirectoryNotFound, -1, Q_FUNC_INFO, __LINE__, folder, true, false);
            return false;
        }
        if (opened.kind == oslayer::BeneathResult::Refused) {
            // A link or a non-file on the way: never followed, never replaced; nothing is deleted.
            LOG_ERROR << "Refusing to unpack outside the unpack folder: " << mRelative;
            raise(UnpackError::IOCreateOpenFailed, static_cast<int>(oslayer::ERROR_ACCESS_DENIED), Q_FUNC_INFO,
                  __LINE__, mFilePath, false, false);
            return false;
        }
        if (opened.fd < 0) {
            nativeError = static_cast<int>(oslayer::ErrnoToWinError(opened.error));
            struct stat st {};
            if (::lstat(mFilePath.toLocal8Bit().constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                !(st.st_mode & S_IWUSR))
                ::fchmodat(AT_FDCWD, mFilePath.toLocal8Bit().constData(), (st.st_mode & 07777) | S_IWUSR, 0);
            for (int retry = 1; retry <= kOpenRetries; ++retry) {
                opened = oslayer::OpenRegularFileBeneath(root, relative, mNameProbed);
                if (opened.fd >= 0) {
                    LOG_WARNING << "Opened file (" << mFilePath << ") for read/write after retry #" << retry << ".";
                    break;
                }
                nativeError = opened.kind == oslayer::BeneathResult::Refused
                                  ? static_cast<int>(oslayer::ERROR_ACCESS_DENIED)
                                  : static_cast<int>(oslayer::ErrnoToWinError(opened.error));
                LOG_ERROR << "Unable to open file (" << mFilePath << ") for read/write.  Retry #" << retry
                          << " failed.  Sleeping " << static_cast<int>(kOpenRetrySleepMs) << "ms";
                QThread::msleep(kOpenRetrySleepMs);
            }
        }
        if (opened.fd >= 0 && !mFile.open(opened.fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                                          QFileDevice::DontCloseHandle)) {
            ::close(opened.fd);
            nativeError = static_cast<int>(oslayer::ERROR_ACCESS_DENIED);
        }
    }
    if (mFile.isOpen()) {
        if (::lseek(mFile.handle(), mSaved, SEEK_SET) == mSaved)
            return true;
        const int native = static_cast<int>(oslayer::ErrnoToWinError(errno));
        const QString detail = nativeDetail("SetFilePtr", QFileDevice::PositionError, native);
        LOG_ERROR << "Couldn't set file pointer to correct offset into destination file \"" << mFilePath << "\". ("
                  << detail << ")";
        immediateError(QStringLiteral("SetFilePtr"), mFilePath, Q_FUNC_INFO, __LINE__);
        raise(UnpackError::IOWriteFailed, native, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
        return false;
    }
    QString detail = nativeDetail("OpenFileError", QFileDevice::OpenError, nativeError);
    if (nativeError == static_cast<int>(oslayer::ERROR_ACCESS_DENIED)) {
        QString sddl;
        // A file that could not be created has no list of its own: its folder's decides.
        const bool folder = !QFileInfo::exists(mFilePath);
        if (Services::PlatformService::GetDACLStringFromPath(mFilePath, folder, sddl) && !sddl.isEmpty())
            detail += QStringLiteral("[DACL;%1]").arg(sddl);
    } else if (nativeError == static_cast<int>(oslayer::ERROR_SHARING_VIOLATION)) {
        QString reason;
        QString summary;
        QList<::EnvUtils::FileLockProcessInfo> holders;
        if (::EnvUtils::GetFileInUseDetails(mFilePath, reason, summary, holders) && !summary.isEmpty())
            detail += QStringLiteral("[InUse;%1/%2]").arg(reason, summary);
    }
    LOG_ERROR << "Error opening file \"" << mFilePath << "\". " << detail;
    immediateError(detail, mFilePath, Q_FUNC_INFO, __LINE__);
    raise(UnpackError::IOCreateOpenFailed, nativeError, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
    return false;
}

bool UnpackStreamFile::writeChunk_Compressed(const void* data, quint32 size, quint32& bytesWritten)
{
    if (!mDecompressor) {
        mDecompressor.reset(new DeflateStreamDecompressor());
        mDecompressor->Init();
    }
    if (mDecompressor->GetTotalInputBytesProcessed() != static_cast<quint64>(mProcessed)) {
        LOG_WARNING << "Decompression stream doesn't match downloaded stream....redownloading: " << mFilePath
                    << " Processed: " << static_cast<qint64>(mDecompressor->GetTotalInputBytesProcessed())
                    << " Downloaded: " << mProcessed;
        redownload(mFilePath, "BYTES_PROCESSED_MISMATCH", 0);
        DumpDiagnosticData();
        raise(UnpackError::StreamStateInvalid, 0, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
        return false;
    }
    mDecompressor->StartBuffer(data, size);
    do {
        const int status = mDecompressor->Decompress();
        if (status != 0 && status != 1) {
            LOG_ERROR << "Couldn't decompress downloaded data:  Error code: " << status
                      << "!\nRedownloading file: " << mFilePath << "\n";
            redownload(mFilePath, "DECOMPRESSION_FAIL", status);
            DumpDiagnosticData();
            raise(UnpackError::StreamUnpackFailed, status, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
            return false;
        }
        const qint64 produced = mDecompressor->GetDecompressedBytes();
        if (produced > 0) {
            if (mSaved + produced > mTotalUnpacked)
                return refuseExcess(mSaved + produced);
            if (mExpectedCrc != 0)
                mCrcRegister = CRCMap::CalculateCRC(mCrcRegister, mDecompressor->GetDecompressedBuffer(),
                                                    static_cast<quint32>(produced));
            if (!writeChunkToDisk(mDecompressor->GetDecompressedBuffer(), produced))
                return false;
        }
        mSaved += produced;
        bytesWritten += static_cast<quint32>(produced);
        mProcessed = static_cast<qint64>(mDecompressor->GetTotalInputBytesProcessed());
    } while (mDecompressor->HasMoreOutput() && !isShutdown());

    if (mTotalPacked > size && mChunkCount % 5 == 0 && mDecompressor->NeedsMoreInput())
        SaveDecompressor();
    if (mDecompressor->NeedsMoreInput())
        return true;

    deleteDecompressor();
    const QString statePath = GetDecompressorFilename(mFilePath);
    QFile state(statePath);
    if (state.exists()) {
        if (!state.remove())
            GetTelemetryInterface()->Metric_ERROR_DELETE_FILE("UnpackStreamFile_processPartialChunk",
                                                              statePath.toUtf8().constData(), state.error());
        removeInterruptedSave();
    }
    if (mSaved == mTotalUnpacked)
        return true;
    LOG_ERROR << "Decompression State is Z_STREAM_END but bytes saved: " << mSaved
              << " != total size:" << mTotalUnpacked << " File: " << mFilePath;
    redownload(mFilePath, "BYTES_WRITTEN_MISMATCH", 0);
    raise(UnpackError::StreamStateInvalid, 0, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
    return false;
}

bool UnpackStreamFile::writeChunk_Uncompressed(const void* data, quint32 size, quint32& bytesWritten)
{
    if (mSaved + size > mTotalUnpacked)
        return refuseExcess(mSaved + size);
    if (mExpectedCrc != 0)
        mCrcRegister = CRCMap::CalculateCRC(mCrcRegister, data, size);
    if (!writeChunkToDisk(data, size))
        return false;
    bytesWritten = size;
    mSaved += size;
    mProcessed += size;
    return true;
}

bool UnpackStreamFile::writeChunkToDisk(const void* data, qint64 length)
{
    const auto* bytes = static_cast<const char*>(data);
    qint64 done = 0;
    int err = 0;
    int native = static_cast<int>(oslayer::ConsumeInjectedWriteFailure(mFilePath.toStdString()));
    while (native == 0 && done < length) {
        const ssize_t n = ::write(mFile.handle(), bytes + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (done == length && native == 0)
        return true;
    if (native == 0)
        native = static_cast<int>(oslayer::ErrnoToWinError(err));
    const bool diskFull = native == static_cast<int>(oslayer::ERROR_DISK_FULL);
    if (diskFull)
        deleteDecompressor(); // no state for a file that could not be written
    const QString detail = nativeDetail("WriteChunkToDisk", QFileDevice::WriteError, native);
    LOG_ERROR << "Couldn't write to file \"" << mFilePath << "\". (" << detail << ") ";
    immediateError(QStringLiteral("WriteError"), mFilePath, Q_FUNC_INFO, __LINE__);
    raise(UnpackError::IOWriteFailed, native, Q_FUNC_INFO, __LINE__, mFilePath, !diskFull, diskFull);
    return false;
}

bool UnpackStreamFile::finishFile()
{
    const quint32 computed = CRCMap::CalculateFinalCRC(mCrcRegister);
    if (mExpectedCrc != 0 && computed != mExpectedCrc) {
        LOG_WARNING << "CRC Mismatch [" << crcText(mExpectedCrc) << " != " << crcText(computed)
                    << "]! Redownloading File: " << mFilePath;
        GetTelemetryInterface()->Metric_DL_CRC_FAILURE(mProductId.toUtf8().constData(), mFilePath.toUtf8().constData(),
                                                       mMethod, mExpectedCrc, computed, mDosDate, mDosTime);
        DumpDiagnosticData();
        if (!mTolerateCrcMismatch) {
            raise(UnpackError::CRCFailed, 0, Q_FUNC_INFO, __LINE__, mFilePath, true, false);
            return false;
        }
    }
    const int fd = mFile.handle();
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // Cut only what an earlier run left behind: a cut to the size a file has costs as much as one
    // that frees pages.
    struct stat st {};
    const bool cut = end >= 0 && (::fstat(fd, &st) != 0 || st.st_size != end);
    if (end < 0 || (cut && ::ftruncate(fd, end) != 0)) {
        LOG_WARNING << "Couldn't truncate file at the end of the download.(" << static_cast<int>(QFileDevice::ResizeError)
                    << ")";
        immediateError(QStringLiteral("TruncateFailure"), mFilePath, Q_FUNC_INFO, __LINE__);
    }
    // DOS date and time, 2-second steps, read as local time.
    const QDate date(1980 + (mDosDate >> 9), (mDosDate >> 5) & 0x0F, mDosDate & 0x1F);
    const QTime time(mDosTime >> 11, (mDosTime >> 5) & 0x3F, (mDosTime & 0x1F) * 2);
    const QDateTime stamp(date, time, Qt::LocalTime);
    bool stamped = false;
    if (stamp.isValid()) {
        const oslayer::FILETIME when = oslayer::FileTimeFromUnix(stamp.toSecsSinceEpoch(), 0);
        stamped = oslayer::SetFileTime(fd, &when, &when, &when);
    }
    if (!stamped) {
        LOG_WARNING << "Couldn't update the filetime for file " << mFilePath << ".";
        immediateError(QStringLiteral("FileTimeError"), mFilePath, Q_FUNC_INFO, __LINE__);
    }
    closeDestination();
    return true;
}

void UnpackStreamFile::closeDestination()
{
    if (!mFile.isOpen())
        return;
    const int fd = mFile.handle();
    mFile.close();
    ::close(fd);
}

} // namespace Downloader
} // namespace Velmar
