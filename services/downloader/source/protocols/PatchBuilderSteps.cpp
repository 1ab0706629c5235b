// The patch builder's steps, from the sync package's directory to the files in place.
#include "services/downloader/source/protocols/PatchBuilder.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/ContentPackageConstants.h"
#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/source/io/UnpackTypes.h"
#include "services/downloader/source/protocols/ContentProtocolUtilities.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/downloader/source/protocols/PatchFileJob.h"
#include "oslayer/ErrorMapping.h"
#include "services/log/Logger.h"
#include "support/io/File.h"
#include "support/io/FileStream.h"
#include "support/patch/FileSpanCopier.h"
#include "support/patch/Serializer.h"
#include "support/thread/Thread.h"
#include "support/thread/ThreadPool.h"

#include <algorithm>
#include <limits>

using Yarro::IO::FileStream;
using Yarro::IO::IStream;
using Yarro::Patch::BuiltFileSpan;
using Yarro::Patch::Error;

namespace Velmar {
namespace Downloader {

namespace {

constexpr std::uint64_t kWriterBufferSize = 0x10000;

std::string joinPatchPath(const QString& root, const std::string& name)
{
    QString base = root;
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('/');
    QString path = base + QString::fromStdString(name);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.toUtf8().toStdString();
}

Error patchError(int errorClass, int systemError, int errorId, const std::string& context, int line)
{
    return Error(errorClass, systemError, errorId, YarroSTL::string8(context.c_str()), __FILE__, line);
}

} // namespace

// 2.
void PatchBuilder::onDownloadSessionInitialized(qint64 contentLength)
{
    if (sender() != mDownloadSession)
        return;
    if (stoppedOrFailed()) {
        Shutdown();
        return;
    }
    LOG_EVENT << logPrefix();
    LOG_EVENT << "Download Session intialized";
    mSyncPackage.reset(new PackageFile);
    int discCount = 0;
    DownloadErrorInfo readError;
    if (!ContentProtocolUtilities::ReadZipCentralDirectory(
            mDownloadSession, contentLength, mGameTitle, mProductId, *mSyncPackage, discCount, readError)) {
        LOG_ERROR << "Couldn't read central directory for sync package";
        RaiseFatalError(ProtocolError::ContentInvalid, 0, nullptr, __LINE__, __FUNCTION__);
        FinishIfIdle();
        return;
    }
    // Checked against the root as the paths below are joined to it, ending in its separator.
    if (!ContentProtocolUtilities::VerifyPackageFile(
            unpackStreamRoot(mRootPath), contentLength, mGameTitle, mProductId, *mSyncPackage)) {
        LOG_ERROR << "Sync Package file failed validation.";
        RaiseFatalError(ProtocolError::ZipOffsetCalculationFailed, 0, nullptr, __LINE__, __FUNCTION__);
        FinishIfIdle();
        return;
    }
    if (!BeginStateBegin()) {
        FinishIfIdle();
        return;
    }
    BeginStateDownloadingPatchDiffFiles();
}

// 3.
bool PatchBuilder::BeginStateBegin()
{
    logFormatted(Velmar::Services::LogEvent, "PatchBuilder Job list: %d files.", int(mJobs.size()));
    static const char* const kReasons[] = {
        "PatchBuilder shutting down due to invalid sync package.  Can't find base file entry.  File %s, Reason %d",
        "PatchBuilder shutting down due to invalid sync package.  CRC mismatch.  File %s, Reason %d",
        "PatchBuilder shutting down due to invalid sync package.  Base File compressed.  File %s, Reason %d",
        "PatchBuilder shutting down due to invalid sync package.  Can't find diff file entry.  File %s, Reason %d",
        "PatchBuilder shutting down due to invalid sync package.  Diff file compressed.  File %s, Reason %d",
    };
    for (auto& owned : mJobs) {
        PatchFileJob& job = *owned;
        if (stoppedOrFailed())
            return false;
        int reason = -1;
        job.baseEntry = mSyncPackage->GetEntry(job.metadata.fileName, false);
        job.diffEntry = mSyncPackage->GetEntry(job.metadata.fileName + QStringLiteral(".yarroPatchDiff"), false);
        if (!job.baseEntry)
            reason = 0;
        else if (job.baseEntry->GetFileCRC() != job.metadata.crc)
            reason = 1;
        else if (job.baseEntry->GetCompressionMethod() != UnpackType::Stored)
            reason = 2;
        else if (!job.diffEntry)
            reason = 3;
        else if (job.diffEntry->GetCompressionMethod() != UnpackType::Stored)
            reason = 4;
        if (reason >= 0) {
            logFormatted(Velmar::Services::LogEvent, kReasons[reason], job.fileName.c_str(), reason);
            RaiseFatalError(PatchBuilderError::SyncPackageInvalid, reason, &job, __LINE__, __FUNCTION__);
            return false;
        }
        if (!deriveJobPaths(job))
            return false;
    }
    return true;
}

bool PatchBuilder::deriveJobPaths(PatchFileJob& job)
{
    // The names come from the caller, and every path below is opened, moved over or deleted: a name
    // that could leave the root fails its job before any of that.
    if (!IsContainedPackageName(job.metadata.fileName) || !IsContainedPackageName(job.metadata.stagedFileName)) {
        LOG_ERROR << logPrefix() << " Name outside the root: " << job.metadata.fileName << " / "
                  << job.metadata.stagedFileName;
        RaiseFatalError(
            patchError(Yarro::Patch::kErrorClassPatch, 0, Yarro::Patch::kErrorFileNotSpecified, job.fileName, __LINE__),
            &job, __LINE__, __FUNCTION__);
        return false;
    }
    job.diffPath = joinPatchPath(mRootPath, job.fileName + ".yarroPatchDiff");
    job.diffTempPath = job.diffPath + ".yarroPatchTemp";
    job.oldPath = joinPatchPath(mRootPath, job.fileName);
    job.destinationPath = joinPatchPath(mRootPath, job.stagedFileName);
    job.destinationTempPath = job.destinationPath + ".yarroPatchTemp";
    job.builtFileInfoPath = job.destinationPath + ".yarroPatchBFI";
    return true;
}

// 4.
void PatchBuilder::BeginStateDownloadingPatchDiffFiles()
{
    mState = DownloadingPatchDiffFiles;
    QVector<RequestId> ids;
    for (auto& owned : mJobs) {
        PatchFileJob& job = *owned;
        if (stoppedOrFailed())
            break;
        PatchDownloadRecord& record = job.diffDownload;
        const qint64 length = job.diffEntry->GetCompressedSize();
        record.rangeStart = job.diffEntry->GetOffsetToFileData();
        record.rangeEnd = record.rangeStart + length;
        record.received = 0;
        mBaseBytesTotal += job.baseEntry->GetUncompressedSize();
        if (Yarro::IO::File::Exists(job.diffPath.c_str())) {
            if (Yarro::IO::File::Exists(job.diffTempPath.c_str()))
                Yarro::IO::File::Remove(job.diffTempPath.c_str());
            if (qint64(Yarro::IO::File::GetSize(job.diffPath.c_str())) == length)
                continue;
            Yarro::IO::File::Remove(job.diffPath.c_str());
        }
        if (Yarro::IO::File::Exists(job.diffTempPath.c_str())) {
            const qint64 held = qint64(Yarro::IO::File::GetSize(job.diffTempPath.c_str()));
            if (held <= length) {
                record.rangeStart += held;
                record.received = held;
            } else {
                Yarro::IO::File::Remove(job.diffTempPath.c_str());
            }
        }
        if (record.rangeStart == record.rangeEnd) {
            ProcessCompletedDiffFileDownload(job);
            continue;
        }
        record.id = mDownloadSession->createRequest(record.rangeStart, record.rangeEnd);
        mActiveRequests.insert(record.id, &record);
        ids.append(record.id);
        mDiffBytesTotal += record.rangeEnd - record.rangeStart;
    }
    if (stoppedOrFailed()) {
        FinishIfIdle();
        return;
    }
    emit InitializeMetadataProgress(0, mDiffBytesTotal + mBaseBytesTotal);
    if (ids.isEmpty()) {
        BeginStateBuildingDestinationFileInfo();
        return;
    }
    LOG_EVENT << "[Patch Builder] Downloading " << ids.size() << " yarroPatchDiff files. ("
              << mDiffBytesTotal << " bytes)";
    mDownloadSession->submitRequests(ids, 0, true);
}

// 5.
void PatchBuilder::ProcessReceivedDiffData(PatchDownloadRecord& record, MemBuffer& chunk)
{
    PatchFileJob& job = *record.job;
    if (!job.error.IsOk())
        return;
    if (!job.diffWriter.IsOpen()) {
        if (!job.diffWriter.Open(job.diffTempPath.c_str(), IStream::kAccessFlagReadWrite, FileStream::kCDOpenAlways,
                FileStream::kShareRead, FileStream::kUsageHintSequential, kWriterBufferSize, kWriterBufferSize)
            || !job.diffWriter.SetPosition(0, 2)) {
            Error error = job.diffWriter.GetError();
            LOG_ERROR << logPrefix() << FormatPatchError(error);
            RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
            return;
        }
    }
    // `received` counts the bytes a resumed download found on disk too.
    const qint64 length = job.diffEntry->GetCompressedSize();
    const qint64 n = std::min<qint64>(chunk.Remaining(), length - record.received);
    if (n > 0 && !job.diffWriter.Write(chunk.GetReadPtr(), std::uint64_t(n))) {
        Error error = job.diffWriter.GetError();
        LOG_ERROR << logPrefix() << FormatPatchError(error);
        RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
        return;
    }
    record.received += std::max<qint64>(n, 0);
    mDiffBytesReceived += std::max<qint64>(n, 0);
    if (record.received == length) {
        mActiveRequests.remove(record.id);
        mCloseInHand = true;
        job.diffWriter.Close();
        ProcessCompletedDiffFileDownload(job);
    }
    emit InitializeMetadataProgress(mDiffBytesReceived + mBaseBytesScanned, mDiffBytesTotal + mBaseBytesTotal);
}

void PatchBuilder::ProcessCompletedDiffFileDownload(PatchFileJob& job)
{
    if (Yarro::IO::File::Move(job.diffTempPath.c_str(), job.diffPath.c_str(), true))
        return;
    const int system = int(oslayer::GetLastError());
    LOG_ERROR << "Unable to rename: " << QString::fromStdString(job.diffTempPath) << " to "
              << QString::fromStdString(job.diffPath);
    RaiseFatalError(
        patchError(Yarro::Patch::kErrorClassPatch, system, Yarro::Patch::kErrorFileRename, job.diffTempPath, __LINE__),
        &job, __LINE__, __FUNCTION__);
}

// 6.
void PatchBuilder::GenerateBuiltFileInfoEvent(const Yarro::Patch::DiffData&, Yarro::Patch::BuiltFileInfo& builtFileInfo,
    Yarro::Patch::ErrorBase&, void* context, std::uint64_t bytes)
{
    const PatchFileJob* job = static_cast<const PatchFileJob*>(context);
    const qint64 count = qint64(bytes);
    const qint64 oldSize = qint64(builtFileInfo.mLocalFileSize);
    if (job != mProgressJob) {
        mProgressJob = job;
        mProgressBytes = count;
    } else if (count == oldSize) {
        mProgressBytes = count;
    } else {
        mProgressBytes += count;
    }
    const double fraction = oldSize > 0 ? std::min(1.0, double(mProgressBytes) / double(oldSize)) : 1.0;
    emit InitializeMetadataProgress(
        mDiffBytesReceived + mBaseBytesScanned + qint64(fraction * double(job->metadata.uncompressedSize)),
        mDiffBytesTotal + mBaseBytesTotal);
}

// 7.
void PatchBuilder::BeginStateBuildingDestinationFileInfo()
{
    mState = BuildingDestinationFileInfo;
    Yarro::Thread::ThreadPoolParameters parameters;
    const int threads = std::max(1, std::min(Yarro::Thread::GetProcessorCount(), 4));
    parameters.mInitialCount = threads;
    parameters.mMinCount = threads;
    parameters.mMaxCount = threads;
    parameters.mThreadParameters.mName = "PatchBuilderWorker";
    DiffFileErrorList rejected;
    {
        Yarro::Thread::ThreadPool pool(&parameters);
        for (std::size_t k = 0; k < mJobs.size() && !stoppedOrFailed();) {
            PatchFileJob& job = *mJobs[k];
            if (!buildJobFileInfo(job, pool)) {
                ++k;
                continue;
            }
            if (job.builtFileInfo.mRemoteTotal > std::uint64_t(job.metadata.compressedSize)) {
                rejected.append(DiffFileError(job.metadata.id, PatchBuilderError::RejectFileNonOptimal));
                rejectJob(job);
                mJobs.erase(mJobs.begin() + std::ptrdiff_t(k));
                continue;
            }
            mRemoteBytesTotal += qint64(job.builtFileInfo.mRemoteTotal);
            mLocalBytesTotal += qint64(job.builtFileInfo.mLocalTotal);
            emit PatchFileProgress(
                job.metadata.id, qint64(job.builtFileInfo.mRemoteWritten), qint64(job.builtFileInfo.mRemoteTotal));
            job.diffData.mSignatures.clear();
            job.diffData.mSignatures.shrink_to_fit();
            ++k;
        }
    }
    if (!rejected.isEmpty())
        emit InitializeRejectFiles(rejected);
    if (stoppedOrFailed()) {
        FinishIfIdle();
        return;
    }
    emit Initialized(mRemoteBytesTotal);
}

// True when the job has a plan that is not a resumed one (which is counted here already).
bool PatchBuilder::buildJobFileInfo(PatchFileJob& job, Yarro::Thread::ThreadPool& pool)
{
    Yarro::Patch::Serializer serializer;
    if (!serializer.LoadDiffData(job.diffData, job.diffPath.c_str())) {
        job.error.TakeErrorFrom(serializer);
        Error error = job.error.GetError();
        LOG_ERROR << logPrefix() << FormatPatchError(error);
        RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
        return false;
    }
    Yarro::Patch::BuiltFileInfo& info = job.builtFileInfo;
    if (Yarro::IO::File::Exists(job.builtFileInfoPath.c_str())) {
        Yarro::Patch::Serializer loader;
        // A plan for another version of the file is no plan for this one.
        if (loader.LoadBuiltFileInfo(info, job.builtFileInfoPath.c_str())
            && info.CoveredSize() == job.diffData.mFileSize) {
            mBaseBytesScanned += job.baseEntry->GetUncompressedSize();
            mRemoteBytesTotal += qint64(info.mRemoteTotal);
            mLocalBytesTotal += qint64(info.mLocalTotal);
            emit PatchFileProgress(job.metadata.id, qint64(info.mRemoteWritten), qint64(info.mRemoteTotal));
            job.diffData.mSignatures.clear();
            job.diffData.mSignatures.shrink_to_fit();
            return false;
        }
        info.Clear();
        if (!Yarro::IO::File::Remove(job.builtFileInfoPath.c_str())) {
            const int system = int(oslayer::GetLastError());
            LOG_ERROR << "Unable to delete file: " << QString::fromStdString(job.builtFileInfoPath);
            RaiseFatalError(patchError(Yarro::Patch::kErrorClassPatch, system, Yarro::Patch::kErrorFileRemove,
                                job.builtFileInfoPath, __LINE__),
                &job, __LINE__, __FUNCTION__);
            return false;
        }
    }
    info.mLocalPath = job.oldPath.c_str();
    info.mDestinationPath = job.destinationPath.c_str();
    info.mDestinationTempPath = job.destinationTempPath.c_str();
    if (!Yarro::Patch::PatchBuilder::GenerateBuiltFileInfo(job.diffData, info, job.error, this, &job, &pool)) {
        Error error = job.error.GetError();
        LOG_ERROR << logPrefix() << FormatPatchError(error);
        RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
        return false;
    }
    if (!serializer.SaveBuiltFileInfo(info, job.builtFileInfoPath.c_str())) {
        Error error = serializer.GetError();
        LOG_ERROR << logPrefix() << FormatPatchError(error);
        RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
        return false;
    }
    mBaseBytesScanned += job.baseEntry->GetUncompressedSize();
    emit InitializeMetadataProgress(mDiffBytesReceived + mBaseBytesScanned, mDiffBytesTotal + mBaseBytesTotal);
    return true;
}

void PatchBuilder::rejectJob(PatchFileJob& job)
{
    closeJobRequests(job);
    closeJobWriters(job);
    DeleteJobTempFiles(job);
}

// 8.
void PatchBuilder::BeginStateDownloadingDestinationFiles()
{
    mState = DownloadingDestinationFiles;
    QVector<RequestId> ids;
    qint64 total = 0;
    qint64 smallest = std::numeric_limits<qint64>::max();
    qint64 largest = 0;
    for (auto& job : mJobs) {
        if (stoppedOrFailed())
            break;
        QueueDestinationSpanRequests(*job, ids, total, smallest, largest);
        // One job at a time unless batched; a job with nothing to fetch does not hold up the next.
        if (!mBatchDownload && !ids.isEmpty())
            break;
    }
    if (!ids.isEmpty()) {
        submitSpanRequests(ids, total, smallest, largest);
        return;
    }
    if (stoppedOrFailed()) {
        FinishIfIdle();
        return;
    }
    BeginStateCopyingLocalFiles();
}

void PatchBuilder::submitSpanRequests(const QVector<RequestId>& ids, qint64 total, qint64 smallest, qint64 largest)
{
    LOG_EVENT << "[Patch Builder] Downloading " << ids.size() << " remote spans. (Total: " << total
              << " bytes  Min: " << smallest << " Max: " << largest << ")";
    mDownloadSession->submitRequests(ids, 0, true);
}

// 9.
void PatchBuilder::QueueDestinationSpanRequests(
    PatchFileJob& job, QVector<RequestId>& ids, qint64& total, qint64& smallest, qint64& largest)
{
    Yarro::Patch::BuiltFileInfo& info = job.builtFileInfo;
    if (Yarro::IO::File::Exists(job.builtFileInfoPath.c_str())) {
        Yarro::Patch::BuiltFileInfo stored;
        Yarro::Patch::Serializer loader;
        if (loader.LoadBuiltFileInfo(stored, job.builtFileInfoPath.c_str())
            && stored.mSpans.size() == info.mSpans.size()) {
            info.mLocalCopied = stored.mLocalCopied;
            info.mRemoteWritten = stored.mRemoteWritten;
            auto from = stored.mSpans.begin();
            for (auto to = info.mSpans.begin(); to != info.mSpans.end(); ++to, ++from) {
                to->second.mProgress = from->second.mProgress;
                to->second.mReserved = from->second.mReserved;
            }
        } else if (!Yarro::IO::File::Remove(job.builtFileInfoPath.c_str())) {
            RaiseFatalError(patchError(Yarro::Patch::kErrorClassPatch, int(oslayer::GetLastError()),
                                Yarro::Patch::kErrorFileRemove, job.builtFileInfoPath, __LINE__),
                &job, __LINE__, __FUNCTION__);
            return;
        }
    }
    if (info.mRemoteWritten >= info.mRemoteTotal)
        return;
    const qint64 dataOffset = job.baseEntry->GetOffsetToFileData();
    for (auto& entry : info.mSpans) {
        if (stoppedOrFailed())
            return;
        BuiltFileSpan& span = entry.second;
        if (span.mKind != Yarro::Patch::kSpanRemote || span.mProgress >= span.mCount)
            continue;
        std::unique_ptr<PatchDownloadRecord> record(new PatchDownloadRecord);
        record->job = &job;
        record->span = &span;
        record->destinationOffset = qint64(span.mDestinationStart + span.mProgress);
        record->rangeStart = record->destinationOffset + dataOffset;
        record->rangeEnd = record->rangeStart + qint64(span.mCount - span.mProgress);
        record->id = mDownloadSession->createRequest(record->rangeStart, record->rangeEnd);
        mActiveRequests.insert(record->id, record.get());
        ids.append(record->id);
        const qint64 length = record->rangeEnd - record->rangeStart;
        total += length;
        smallest = std::min(smallest, length);
        largest = std::max(largest, length);
        job.spanDownloads.push_back(std::move(record));
    }
}

// 10.
void PatchBuilder::ProcessReceivedFileSpanData(PatchDownloadRecord& record, MemBuffer& chunk)
{
    PatchFileJob& job = *record.job;
    if (!job.error.IsOk())
        return;
    Yarro::Patch::BuiltFileInfo& info = job.builtFileInfo;
    Yarro::Patch::File& writer = info.FileStreamTemp;
    if (!writer.IsOpen()
        && !writer.Open(job.destinationTempPath.c_str(), IStream::kAccessFlagReadWrite, FileStream::kCDOpenAlways,
            FileStream::kShareRead, FileStream::kUsageHintRandom, kWriterBufferSize, kWriterBufferSize)) {
        Error error = writer.GetError();
        LOG_ERROR << logPrefix() << FormatPatchError(error);
        RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
        return;
    }
    const qint64 position = record.destinationOffset + record.received;
    if (position < 0) {
        LOG_WARNING << QStringLiteral("[Patch Buider] Negative offset detected! deststart=%1 byteswritten=%2")
                           .arg(record.destinationOffset)
                           .arg(record.received);
        // Written there it would land at the start of the file, over other bytes: the build stops.
        RaiseFatalError(patchError(Yarro::Patch::kErrorClassPatch, 0, Yarro::Patch::kErrorFilePosition,
                            job.destinationTempPath, __LINE__),
            &job, __LINE__, __FUNCTION__);
        return;
    }
    const qint64 n = std::min<qint64>(chunk.Remaining(), record.rangeEnd - record.rangeStart - record.received);
    if (n <= 0)
        return;
    if (!writer.WriteAt(chunk.GetReadPtr(), std::uint64_t(n), position)) {
        Error error = writer.GetError();
        LOG_ERROR << logPrefix() << FormatPatchError(error);
        RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
        return;
    }
    const std::uint64_t builtBefore = info.mLocalCopied + info.mRemoteWritten;
    record.received += n;
    record.span->mProgress += std::uint64_t(n);
    info.mRemoteWritten += std::uint64_t(n);
    const std::uint64_t builtAfter = info.mLocalCopied + info.mRemoteWritten;
    const bool completed = record.received == record.rangeEnd - record.rangeStart;
    if ((builtBefore >> 20) != (builtAfter >> 20) || completed) {
        writer.Flush();
        Yarro::Patch::Serializer saver;
        if (!saver.SaveBuiltFileInfo(info, job.builtFileInfoPath.c_str())) {
            Error error = saver.GetError();
            LOG_ERROR << logPrefix() << FormatPatchError(error);
            RaiseFatalError(error, &job, __LINE__, __FUNCTION__);
            return;
        }
        info.MarkSaved();
        if (job.error.IsOk())
            emit PatchFileProgress(job.metadata.id, qint64(info.mRemoteWritten), qint64(info.mRemoteTotal));
    }
    mRemoteBytesReceived += n;
    if (!completed)
        return;
    mActiveRequests.remove(record.id);
    mCloseInHand = true;
    job.spanDownloads.remove_if(
        [&record](const std::unique_ptr<PatchDownloadRecord>& held) { return held.get() == &record; });
    if (!job.spanDownloads.empty())
        return;
    writer.Close();
    OnJobDownloadsComplete(job);
}

// 11.
void PatchBuilder::OnJobDownloadsComplete(PatchFileJob& job)
{
    if (job.builtFileInfo.FileStreamTemp.IsOpen())
        job.builtFileInfo.FileStreamTemp.Close();
    if (!mBatchDownload)
        StartNextDestinationFileDownload(job);
    if (!mDeferLocalCopy && !stoppedOrFailed()) {
        CopyLocalFile(job);
        if (!stoppedOrFailed())
            FinishPatchedFile(job);
    }
}

void PatchBuilder::StartNextDestinationFileDownload(PatchFileJob& job)
{
    auto it = std::find_if(
        mJobs.begin(), mJobs.end(), [&job](const std::unique_ptr<PatchFileJob>& held) { return held.get() == &job; });
    if (it == mJobs.end())
        return;
    QVector<RequestId> ids;
    qint64 total = 0;
    qint64 smallest = std::numeric_limits<qint64>::max();
    qint64 largest = 0;
    // The next job that still has something to fetch: one without remote spans is copied later.
    for (++it; it != mJobs.end() && ids.isEmpty() && !stoppedOrFailed(); ++it)
        QueueDestinationSpanRequests(**it, ids, total, smallest, largest);
    if (!ids.isEmpty())
        submitSpanRequests(ids, total, smallest, largest);
}

// 12.
void PatchBuilder::onDownloadRequestChunkAvailable(RequestId id)
{
    if (sender() != mDownloadSession || !mActiveRequests.contains(id))
        return;
    IDownloadRequest* request = mDownloadSession->getRequest(id);
    if (!request || !request->isChunkAvailable())
        return;
    MemBuffer* chunk = request->chunkData();
    if (!chunk)
        return;
    PatchDownloadRecord* record = mActiveRequests.value(id);
    mRequestInHand = id;
    mCloseInHand = false;
    if (!stoppedOrFailed()) {
        if (mState == DownloadingPatchDiffFiles && !record->span)
            ProcessReceivedDiffData(*record, *chunk);
        else if (mState == DownloadingDestinationFiles && record->span)
            ProcessReceivedFileSpanData(*record, *chunk);
    }
    request->chunkConsumed();
    mRequestInHand = -1;
    if (mCloseInHand) {
        mCloseInHand = false;
        mActiveRequests.remove(id);
        if (mDownloadSession)
            mDownloadSession->closeRequest(id);
    } else if (request->isComplete() && mActiveRequests.remove(id) > 0) {
        mDownloadSession->closeRequest(id);
    }
    if (stoppedOrFailed() || mUnexplainedCancel) {
        FinishIfIdle();
        return;
    }
    if (!mActiveRequests.isEmpty())
        return;
    if (mState == DownloadingPatchDiffFiles)
        BeginStateBuildingDestinationFileInfo();
    else if (mState == DownloadingDestinationFiles)
        BeginStateCopyingLocalFiles();
}

// 13.
void PatchBuilder::BeginStateCopyingLocalFiles()
{
    // Every job is copied and finished here, whether or not the copy waited for the downloads: a
    // job without remote spans never passes through OnJobDownloadsComplete.
    mState = CopyingLocalFiles;
    for (auto& job : mJobs) {
        if (stoppedOrFailed())
            break;
        if (!job->finished)
            CopyLocalFile(*job);
    }
    if (stoppedOrFailed()) {
        FinishIfIdle();
        return;
    }
    BeginStateCompletingFiles();
}

void PatchBuilder::BeginStateCompletingFiles()
{
    mState = CompletingFiles;
    for (auto& job : mJobs) {
        if (stoppedOrFailed())
            break;
        if (!job->finished)
            FinishPatchedFile(*job);
    }
    BeginStateComplete();
}

// 14.
void PatchBuilder::BeginStateComplete()
{
    if (stoppedOrFailed()) {
        FinishIfIdle();
        return;
    }
    mState = PatchBuilderState::Complete;
    emit Complete();
}

// 15.
void PatchBuilder::CopyLocalFile(PatchFileJob& job)
{
    Yarro::Patch::BuiltFileInfo& info = job.builtFileInfo;
    emit ProcessingPatchFile(qint64(info.mLocalFileSize));
    if (info.mLocalCopied < info.mLocalTotal) {
        Yarro::Patch::FileSpanCopier copier;
        if (!copier.Open(job.oldPath.c_str(), job.destinationTempPath.c_str())) {
            Error error = copier.GetError();
            RaiseFatalError(patchError(error.mErrorClass, error.mSystemErrorId, Yarro::Patch::kErrorFileCorrupt,
                                FormatPatchError(error).toStdString(), __LINE__),
                &job, __LINE__, __FUNCTION__);
            return;
        }
        for (auto& entry : info.mSpans) {
            BuiltFileSpan& span = entry.second;
            if (stoppedOrFailed())
                break;
            if (span.mKind != Yarro::Patch::kSpanLocal || span.mProgress >= span.mCount)
                continue;
            const std::uint64_t count = span.mCount - span.mProgress;
            if (!copier.CopySpan(span.mSourceStart + span.mProgress, span.mDestinationStart + span.mProgress, count)) {
                Error error = copier.GetError();
                LOG_WARNING << QStringLiteral("FileSpanCopier error ; spos=%1 dpos=%2 count=%3 ; ")
                                   .arg(span.mSourceStart + span.mProgress)
                                   .arg(span.mDestinationStart + span.mProgress)
                                   .arg(count)
                            << QString::fromUtf8(error.GetDescription().c_str());
                // A span left uncopied leaves the file wrong: the build stops here.
                copier.Close();
                RaiseFatalError(patchError(error.mErrorClass, error.mSystemErrorId, Yarro::Patch::kErrorFileCorrupt,
                                    FormatPatchError(error).toStdString(), __LINE__),
                    &job, __LINE__, __FUNCTION__);
                return;
            }
            span.mProgress += count;
            info.mLocalCopied += count;
            mLocalBytesCopied += qint64(count);
        }
        if (!copier.Close()) {
            Error error = copier.GetError();
            RaiseFatalError(patchError(error.mErrorClass, error.mSystemErrorId, Yarro::Patch::kErrorFileCorrupt,
                                FormatPatchError(error).toStdString(), __LINE__),
                &job, __LINE__, __FUNCTION__);
            return;
        }
    }
    if (stoppedOrFailed())
        return;
    Yarro::Patch::Serializer saver;
    if (!saver.SaveBuiltFileInfo(info, job.builtFileInfoPath.c_str())) {
        Error error = saver.GetError();
        LOG_WARNING << "BFI Serializer error ; dest= " << QString::fromStdString(job.builtFileInfoPath) << ' '
                    << QString::fromUtf8(error.GetDescription().c_str());
    } else {
        info.MarkSaved();
    }
    if (!info.FileStreamTemp.IsOk()) {
        Error error = info.FileStreamTemp.GetError();
        LOG_WARNING << "FileStreamTemp error ; " << QString::fromUtf8(error.GetDescription().c_str());
    }
}

// 16.
void PatchBuilder::FinishPatchedFile(PatchFileJob& job)
{
    // The rebuilt file replaces the destination only when it is the file the package holds.
    if (!checkRebuiltFile(job)) {
        LOG_ERROR << logPrefix()
                  << " Rebuilt file does not match the package: " << QString::fromStdString(job.destinationTempPath);
        RaiseFatalError(patchError(Yarro::Patch::kErrorClassPatch, 0, Yarro::Patch::kErrorFileCorrupt,
                            job.destinationTempPath, __LINE__),
            &job, __LINE__, __FUNCTION__);
        return;
    }
    if (!Yarro::IO::File::Move(job.destinationTempPath.c_str(), job.destinationPath.c_str(), true)) {
        const int system = int(oslayer::GetLastError());
        LOG_ERROR << logPrefix() << " Unable to move " << QString::fromStdString(job.destinationTempPath) << " to "
                  << QString::fromStdString(job.destinationPath);
        RaiseFatalError(patchError(Yarro::Patch::kErrorClassPatch, system, Yarro::Patch::kErrorFileCorrupt,
                            job.destinationPath, __LINE__),
            &job, __LINE__, __FUNCTION__);
        return;
    }
    Yarro::IO::File::Remove(job.builtFileInfoPath.c_str());
    Yarro::IO::File::Remove(job.diffPath.c_str());
    job.finished = true;
    emit PatchFileComplete(job.metadata.id);
    emit ProcessingPatchFile(0);
}

bool PatchBuilder::checkRebuiltFile(PatchFileJob& job)
{
    const QString path = QString::fromStdString(job.destinationTempPath);
    if (!Yarro::IO::File::Exists(job.destinationTempPath.c_str())) {
        // An empty new file has no span, so nothing wrote it.
        if (job.metadata.uncompressedSize != 0)
            return false;
        QFile empty(path);
        return empty.open(QIODevice::WriteOnly);
    }
    if (CRCMap::GetFileLength(path) != job.metadata.uncompressedSize)
        return false;
    return job.metadata.uncompressedSize == 0 || CRCMap::CalculateCRCForFile(path) == job.metadata.crc;
}

} // namespace Downloader
} // namespace Velmar
