// The package protocol's chunk flow (each received chunk handed to its member's unpack file, the
// results counted, failed members fetched again within their limits), the completion scan, the
// staging of files that cannot take their final name at once and their move into place.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/debug/DebugService.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/DownloadDebugDataCollector.h"
#include "services/downloader/DownloadDebugDataManager.h"
#include "services/downloader/DownloadFileMetadata.h"
#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/source/io/IUnpackStream.h"
#include "services/downloader/source/protocols/ContentProtocolUtilities.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileAttributes.h"

#include <algorithm>
#include "oslayer/FileSystem.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <utility>
#include <vector>

namespace Velmar {
namespace Downloader {

namespace {

std::atomic<int> gFileRetryDelayMs {250};
constexpr int kFileAttempts = 39;

bool isTransientFileError(oslayer::DWORD error)
{
    switch (error) {
    case 5:   // access denied
    case 32:  // sharing violation
    case 33:  // lock violation
    case 54:  // network busy
    case 170: // busy
        return true;
    default:
        return false;
    }
}

bool fileExists(const QString& path)
{
    qint64 size = 0;
    return EnvUtils::GetFileDetailsNative(path, size);
}

std::u16string wide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

qint64 nowTick()
{
    return static_cast<qint64>(GetTick());
}

} // namespace

void ContentProtocolPackage::setFileRetryDelayForTesting(int ms)
{
    gFileRetryDelayMs = ms > 0 ? ms : 250;
}

// ---- chunk flow ----

void ContentProtocolPackage::dropRequest(RequestId id)
{
    const auto found = mRequestMetadata.constFind(id);
    if (found != mRequestMetadata.constEnd()) {
        const qint64 unpackFileId = found->unpackFileId;
        mRequestMetadata.remove(id);
        if (mUnpackFileMetadata.contains(unpackFileId)) {
            mUnpackFileMetadata.remove(unpackFileId);
            closeUnpackFileAndRequest(unpackFileId, id);
            return;
        }
    }
    if (mDownloadSession)
        mDownloadSession->closeRequest(id);
}

void ContentProtocolPackage::closeUnpackFileAndRequest(UnpackStreamFileId fileId, RequestId requestId)
{
    bool closed = true;
    if (mUnpackStream) {
        const bool stopping =
            mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling;
        const int left = mPauseCancelTimer.remainingTime();
        if (!stopping || left < 0) {
            mUnpackStream->closeUnpackFile(fileId);
        } else {
            // A write that has not ended by the time the stop is forced is given up: its chunk's
            // bytes go with the file, so the request may go now.
            IDownloadRequest* request =
                mDownloadSession && requestId >= 0 ? mDownloadSession->getRequest(requestId) : nullptr;
            closed = mUnpackStream->closeUnpackFileWithin(fileId, left, request ? request->chunkData() : nullptr);
        }
    }
    if (requestId >= 0 && mDownloadSession)
        mDownloadSession->closeRequest(requestId);
    if (!closed) {
        LOG_ERROR << logPrefix() << "A write to an unpack file did not end in time; the file is given up.";
        mWriteGivenUp = true;
        mPauseCancelTimer.start(0);
    }
}

void ContentProtocolPackage::abandonUnpackFiles()
{
    if (!mUnpackStream)
        return;
    for (auto it = mUnpackFileMetadata.constBegin(); it != mUnpackFileMetadata.constEnd(); ++it) {
        IDownloadRequest* request =
            mDownloadSession && it->requestId >= 0 ? mDownloadSession->getRequest(it->requestId) : nullptr;
        mUnpackStream->abandonUnpackFile(it.key(), request ? request->chunkData() : nullptr);
    }
}

void ContentProtocolPackage::onDownloadRequestChunkAvailable(RequestId id)
{
    if (!mDownloadSession)
        return;
    if (mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling) {
        dropRequest(id);
    } else {
        IDownloadRequest* request = mDownloadSession->getRequest(id);
        if (!request)
            return;
        ProcessChunk(request);
    }
    ScanForCompletion();
    CheckTransferState();
}

bool ContentProtocolPackage::ProcessChunk(IDownloadRequest* request)
{
    const QString timer = QStringLiteral("ContentProtocolPackage::ProcessChunk");
    Velmar::Services::DebugService::startTimer(timer);
    const RequestId id = request->id();
    auto record = mRequestMetadata.find(id);
    if (record == mRequestMetadata.end() || !request->isChunkAvailable())
        return false;
    MemBuffer* chunk = request->chunkData();
    if (!chunk)
        return false;
    unsigned char* data = chunk->GetBufferPtr();
    qint64 size = chunk->TotalSize();
    PackageFileEntry* entry = record->entry;
    record->bytesReceived += size;

    if (record->bytesReceived > record->rangeLength) {
        const QString name = entry ? entry->GetFileName() : QString();
        LOG_ERROR << logPrefix() << "Received too many bytes for Download Request.  ReqID = " << id
                  << " Filename: " << name << " Recvd = " << record->bytesReceived
                  << " Expected = " << record->rangeLength;
        ReportImmediateError(mProductId, "ProcessChunkSizeMismatch",
                       QStringLiteral("File=%1,Recvd=%2,Request=%3")
                           .arg(name)
                           .arg(record->bytesReceived)
                           .arg(record->rangeLength),
                       __FUNCTION__, __LINE__);
        dropRequest(id);
        const qint32 err = entry ? TransferReIssueRequest(entry, ProtocolError::ExcessDataReceived, true, false)
                                 : qint32(ProtocolError::ExcessDataReceived);
        if (err != 0) {
            LOG_ERROR << logPrefix() << "Failed to re-request file with error condition, halting download session";
            signalError(ProtocolError::ExcessDataReceived, err, __LINE__, __FUNCTION__);
            Pause(false);
        } else if (checkToSendThrottledUpdate()) {
            SendProgressUpdate();
        }
        Velmar::Services::DebugService::markTimer(timer);
        return false;
    }

    if (!record->dataOffsetReached && entry) {
        // A range that starts at the member's local header carries the header first. The header
        // (with its extra field) may be longer than one chunk: what is left of it is worked out
        // from the bytes received before this chunk, so the skip carries over to the next ones.
        const qint64 headerLength = entry->GetOffsetToFileData() - entry->GetOffsetToHeader();
        const qint64 before = record->bytesReceived - size;
        const qint64 left = std::max<qint64>(0, headerLength - before);
        const qint64 skip = std::min(left, size);
        data += skip;
        size -= skip;
        if (skip == left)
            record->dataOffsetReached = true;
    }

    mDownloadRateWindow.addSample(size, nowTick());
    if (mUnpackStream)
        mUnpackStream->processFileChunk(record->unpackFileId, data, static_cast<quint32>(size),
                                        request->chunkDiagnosticInfo());
    if (entry) {
        auto meta = mEntryMetadata.find(entry);
        if (meta != mEntryMetadata.end())
            meta->retryCount = 0;
    }
    Velmar::Services::DebugService::markTimer(timer);
    return true;
}

void ContentProtocolPackage::reportDebugFile(PackageFileEntry* entry, const PackageFileEntryMetadata& meta,
                                             int errorCode)
{
    if (!mReportDebugInfo && !static_cast<bool>(Velmar::Services::readSetting(Velmar::Services::SETTING_VelmarDeveloperToolEnabled)))
        return;
    Debug::DownloadDebugDataManager* manager = Debug::DownloadDebugDataManager::instance();
    Debug::DownloadDebugDataCollector* collector = manager ? manager->getDataCollector(mProductId) : nullptr;
    if (!collector)
        return;
    Debug::DownloadFileMetadata row;
    row.setFileName(meta.name);
    row.setBytesSaved(meta.uncompressedBytesDone);
    row.setTotalBytes(entry->GetUncompressedSize());
    row.setErrorCode(errorCode);
    row.setIncluded(entry->IsIncluded());
    collector->updateDownloadFile(row);
}

// The open unpack file `id` with its entry, request and entry record; false when any of them is
// gone (a late signal after the run ended).
bool ContentProtocolPackage::FindUnpackFile(UnpackStreamFileId id, UnpackFileContext& context)
{
    if (!mUnpackStream)
        return false;
    const auto fileRecord = mUnpackFileMetadata.constFind(id);
    if (fileRecord == mUnpackFileMetadata.constEnd())
        return false;
    context.file = mUnpackStream->getUnpackFile(id);
    if (!context.file)
        return false;
    context.entry = fileRecord->entry;
    context.requestId = fileRecord->requestId;
    context.meta = mEntryMetadata.find(context.entry);
    return context.meta != mEntryMetadata.end();
}

void ContentProtocolPackage::onUnpackFileChunkProcessed(UnpackStreamFileId id, qint64 consumed, qint64 written,
                                                        bool complete)
{
    UnpackFileContext context;
    if (!FindUnpackFile(id, context))
        return;
    IUnpackStreamFile* file = context.file;
    PackageFileEntry* entry = context.entry;
    const RequestId requestId = context.requestId;
    const auto meta = context.meta;
    meta->uncompressedBytesDone += written;
    meta->compressedBytesDone += consumed;

    if (mCrcMap) {
        // The file's full size is recorded only once its check has passed: a later run without
        // repair takes a file whose size matches the record as complete, and a file cut off after
        // its last write, or left behind by a failed check it could not be deleted after, must
        // not look like one. Until then the record holds what is written so far.
        const QString key = GetCRCMapFilePath(meta->name);
        const qint64 size = entry->GetUncompressedSize();
        const qint64 recorded = complete || size <= 0 ? size : std::min(meta->uncompressedBytesDone, size - 1);
        mCrcMap->AddModify(key, entry->GetFileCRC(), recorded, mCrcMapKey);
        mCrcMap->SetJobId(key, mJobId);
    }

    bool partial = false;
    bool requestDone = complete;
    IDownloadRequest* request = mDownloadSession ? mDownloadSession->getRequest(requestId) : nullptr;
    if (request) {
        request->chunkConsumed();
        if (request->isComplete()) {
            ++mCompletedRequestCount;
            if (mCompletedRequestCount % 100 == 0)
                LOG_DEBUG << logPrefix() << "Requests completed: " << mCompletedRequestCount;
            const auto requestRecord = mRequestMetadata.constFind(requestId);
            if (requestRecord != mRequestMetadata.constEnd()
                && requestRecord->bytesReceived != requestRecord->rangeLength) {
                LOG_ERROR << logPrefix() << "Incomplete/partial request data for file: " << meta->name
                          << " Read: " << requestRecord->bytesReceived << " Requested: " << requestRecord->rangeLength;
                ReportImmediateError(mProductId, "IncompletePartialDownloadRequest",
                               QStringLiteral("Read=%1,Reqd=%2")
                                   .arg(requestRecord->bytesReceived)
                                   .arg(requestRecord->rangeLength),
                               __FUNCTION__, __LINE__);
                partial = true;
            }
            meta->requestId = -1;
            mRequestMetadata.remove(requestId);
            mDownloadSession->closeRequest(requestId);
            requestDone = true;
        }
    }

    mUncompressedBytesDone += written;
    mCompressedBytesDone += consumed;
    mUnpackRateWindow.addSample(written, nowTick());
    mTransferStats.onDataReceived(static_cast<quint32>(consumed));

    UpdatePriorityGroupChunkMap(entry, meta->uncompressedBytesDone, entry->GetUncompressedSize(),
                                requestDone ? kPriorityGroupEntryProcessed : kPriorityGroupEntryInProgress, 0);
    reportDebugFile(entry, *meta, file->getErrorCode());

    if (mUncompressedBytesDone == mUncompressedBytesTotal) {
        UpdatePriorityGroupAggregateStats();
        SendProgressUpdate();
    }

    const bool stopping = mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling;
    const bool requestAlive = mDownloadSession && mDownloadSession->getRequest(requestId);
    if (stopping || requestDone || !requestAlive) {
        mUnpackFileMetadata.remove(id);
        closeUnpackFileAndRequest(id, -1);
    }

    if (partial) {
        const qint32 err = TransferReIssueRequest(entry, ProtocolError::PartialDataReceived, false, false);
        if (err != 0) {
            LOG_ERROR << logPrefix() << "Failed to re-request file with error condition, halting download session";
            signalError(ProtocolError::PartialDataReceived, err, __LINE__, __FUNCTION__);
            Pause(false);
            return;
        }
        if (checkToSendThrottledUpdate())
            SendProgressUpdate();
    }

    ScanForCompletion();
    CheckTransferState();

    AdvanceDiscWhenDone();
}

void ContentProtocolPackage::AdvanceDiscWhenDone()
{
    // The next disc is asked for only while one remains: the last disc's index is count - 1. A
    // write still going counts as work of this disc: its member would otherwise be asked for again
    // from the next disc, at offsets that only hold on this one.
    if (mDiscCount > 1 && mRequestMetadata.isEmpty() && mUnpackFileMetadata.isEmpty()
        && mRequestedDisc < mDiscCount - 1 && mProtocolState == ContentProtocolRunning) {
        ++mRequestedDisc;
        Retry();
    }
}

void ContentProtocolPackage::onDownloadRequestError(RequestId id, int type, int code)
{
    if (!mDownloadSession || !mDownloadSession->getRequest(id))
        return;
    const auto record = mRequestMetadata.constFind(id);
    if (record == mRequestMetadata.constEnd())
        return;
    PackageFileEntry* entry = record->entry;
    dropRequest(id);
    if (mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling) {
        CheckTransferState();
        return;
    }
    if (!mForcedPause && (type != DownloadError::DownloadWorkerCancelled || mProtocolState == ContentProtocolRunning)) {
        const QString name = entry ? entry->GetFileName() : QString();
        LOG_ERROR << logPrefix() << "Request error: " << name << " Error: " << ErrorTranslator::Translate(type);
        ReportImmediateError(mProductId, "DownloadRequestError", QStringLiteral("Type=%1,Code=%2").arg(type).arg(code),
                       __FUNCTION__, __LINE__);
        const qint32 err = entry ? TransferReIssueRequest(entry, type, false, false) : qint32(type);
        if (err != 0) {
            LOG_ERROR << logPrefix() << "Failed to re-request file with error condition, halting download session";
            signalError(type, err, __LINE__, __FUNCTION__);
            Pause(false);
            return;
        }
        if (checkToSendThrottledUpdate())
            SendProgressUpdate();
    }
    ScanForCompletion();
    CheckTransferState();
}

void ContentProtocolPackage::onDownloadRequestPostponed(RequestId id)
{
    if (!mDownloadSession || !mDownloadSession->getRequest(id))
        return;
    const auto record = mRequestMetadata.constFind(id);
    if (record == mRequestMetadata.constEnd())
        return;
    LOG_EVENT << logPrefix() << "[!!] Request postponed: " << id << " file: "
              << (record->entry ? record->entry->GetFileName() : QString());
    UpdatePriorityGroupChunkMap(record->entry, record->bytesReceived, record->rangeLength, kPriorityGroupEntryPending, 0);
}

void ContentProtocolPackage::onUnpackFileError(UnpackStreamFileId id, DownloadErrorInfo error)
{
    LOG_ERROR << logPrefix() << "Unpack File Error [type=" << error.type << " code=" << error.code
              << "]:" << ErrorTranslator::Translate(error.type);
    UnpackFileContext context;
    if (!FindUnpackFile(id, context))
        return;
    IUnpackStreamFile* file = context.file;
    PackageFileEntry* entry = context.entry;
    const RequestId requestId = context.requestId;
    const auto meta = context.meta;

    const qint64 uncompressed = meta->uncompressedBytesDone;
    const qint64 compressed = meta->compressedBytesDone;
    meta->uncompressedBytesDone = 0;
    meta->compressedBytesDone = 0;
    IDownloadRequest* request = mDownloadSession ? mDownloadSession->getRequest(requestId) : nullptr;
    if (request) {
        request->cancel();
        mDownloadSession->closeRequest(requestId);
    }
    meta->requestId = -1;
    mRequestMetadata.remove(requestId);
    mUncompressedBytesDone -= uncompressed;
    mCompressedBytesDone -= compressed;

    reportDebugFile(entry, *meta, file->getErrorCode());
    if (checkToSendThrottledUpdate())
        SendProgressUpdate();
    mUnpackFileMetadata.remove(id);
    closeUnpackFileAndRequest(id, -1);

    if (mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling) {
        CheckTransferState();
        return;
    }

    if (error.type == UnpackError::StreamStateInvalid || error.type == UnpackError::StreamUnpackFailed
        || error.type == UnpackError::CRCFailed) {
        const qint64 dataOffset = entry->GetOffsetToFileData();
        const QString context = QStringLiteral("file: %1 zlibErr: %2").arg(entry->GetFileName().right(180)).arg(error.code)
            + QStringLiteral("offset start: %1 end: %2 disc: %3")
                  .arg(dataOffset)
                  .arg(dataOffset + entry->GetCompressedSize())
                  .arg(entry->GetDiskNoStart());
        ReportImmediateError(mProductId, "DecompFail Range", context, __FUNCTION__, __LINE__);
        if (mDownloadSession)
            mDownloadSession->sendHostIPTelemetry(error.type, error.code);
        const qint32 err = TransferReIssueRequest(entry, error.type, true, true);
        if (err != 0) {
            LOG_ERROR << logPrefix() << "Failed to re-request file with error condition, halting download session";
            DownloadErrorInfo halted = error;
            halted.code = err;
            emit IContentProtocol_Error(halted);
            Pause(false);
        }
        return;
    }

    UpdatePriorityGroupChunkMap(entry, 0, entry->GetUncompressedSize(), kPriorityGroupEntryFailed, error.type);
    if (error.type > 0) {
        emit IContentProtocol_Error(error);
    } else {
        DownloadErrorInfo failure = error;
        failure.type = ProtocolError::DownloadSessionFailure;
        emit IContentProtocol_Error(failure);
    }
    Pause(false);
}

qint32 ContentProtocolPackage::TransferReIssueRequest(PackageFileEntry* entry, qint32 error, bool clearExisting,
                                                      bool diagnostics)
{
    PackageFileEntryMetadata& meta = mEntryMetadata[entry];
    if (error != ProtocolError::UNKNOWN)
        meta.lastError = error;
    if (clearExisting) {
        ++meta.restartCount;
        UpdatePriorityGroupChunkMap(entry, 0, entry->GetUncompressedSize(), kPriorityGroupEntryPending, 0);
    } else {
        ++meta.retryCount;
    }
    LOG_WARNING << logPrefix() << "Redownloading: " << entry->GetFileName()
                << " Restart: " << (clearExisting ? "true" : "false") << " RetryCount: " << meta.retryCount
                << " RestartCount: " << meta.restartCount;
    ReportImmediateError(mProductId, "TransferReIssueRequest",
                   QStringLiteral("File=%1,ClearExisting=%2,RetryCount=%3,RestartCount=%4")
                       .arg(entry->GetFileName())
                       .arg(clearExisting ? 1 : 0)
                       .arg(meta.retryCount)
                       .arg(meta.restartCount),
                   __FUNCTION__, __LINE__);

    const int retryLimit = mDynamicDownloadFlag ? 32 : 16;
    const int restartLimit = mDynamicDownloadFlag ? 2 : 1;
    if (meta.retryCount > retryLimit || meta.restartCount > restartLimit) {
        UpdatePriorityGroupChunkMap(entry, 0, entry->GetUncompressedSize(), kPriorityGroupEntryFailed, meta.lastError);
        ReportImmediateError(mProductId, "TransferReIssueRequestRetry",
                       QStringLiteral("retryCount=%1,restartCount=%2").arg(meta.retryCount).arg(meta.restartCount),
                       __FUNCTION__, __LINE__);
        return ProtocolError::RedownloadTooManyRetries;
    }

    // A transfer whose session or unpack stream is already gone has nothing to issue into.
    if (!mDownloadSession || !mUnpackStream)
        return ProtocolError::DownloadSessionFailure;
    qint64 requestId = -1;
    qint64 unpackFileId = -1;
    bool stopIssuing = false;
    const qint32 result = CreateDownloadUnpackRequest(entry, requestId, unpackFileId, clearExisting, stopIssuing);
    if (result != 0) {
        ReportImmediateError(mProductId, "TransferReIssueRequestUnpack", QStringLiteral("none"), __FUNCTION__, __LINE__);
        return result;
    }
    // The creation may have added the record anew: look it up again.
    PackageFileEntryMetadata& fresh = mEntryMetadata[entry];
    fresh.requestId = requestId;
    if (diagnostics) {
        if (IDownloadRequest* request = mDownloadSession->getRequest(requestId))
            request->setDiagnosticsEnabled(true);
    }
    mDownloadSession->submitRequest(requestId, GetEntryPriorityGroups(entry), true);
    return 0;
}

// ---- completion ----

void ContentProtocolPackage::ScanForCompletion()
{
    if (!mRequestMetadata.isEmpty() || !mUnpackFileMetadata.isEmpty() || mProtocolState != ContentProtocolRunning)
        return;
    const QString timer = QStringLiteral("ContentProtocolPackage::ScanForCompletion");
    Velmar::Services::DebugService::startTimer(timer);
    UpdatePriorityGroupAggregateStats();
    if ((mDifferentialFlag && !mDiffPatchMetadata.isEmpty()) || mCurrentDisc < mDiscCount - 1) {
        Velmar::Services::DebugService::markTimer(timer);
        return;
    }

    int reissued = 0;
    // Keys first: a re-issue may touch the map.
    const QList<PackageFileEntry*> entries = mEntryMetadata.keys();
    for (PackageFileEntry* entry : entries) {
        const PackageFileEntryMetadata meta = mEntryMetadata.value(entry);
        if (mDifferentialFlag && meta.patched)
            continue;
        if (entry->GetUncompressedSize() <= 0 || entry->GetUncompressedSize() == meta.uncompressedBytesDone)
            continue;
        LOG_WARNING << logPrefix() << "WARNING: File needs to be redownloaded: " << entry->GetFileName();
        ReportImmediateError(mProductId, "MismatchSizeRedownloadRequest", entry->GetFileName(), __FUNCTION__, __LINE__);
        const qint32 err = TransferReIssueRequest(entry, ProtocolError::UNKNOWN, true, false);
        if (err != 0) {
            ReportImmediateError(mProductId, "MismatchSizeRedownloadRequestFailed", entry->GetFileName(), __FUNCTION__,
                           __LINE__);
            signalError(err, mEntryMetadata.value(entry).lastError, __LINE__, __FUNCTION__);
            Pause(false);
            Velmar::Services::DebugService::markTimer(timer);
            return;
        }
        ++reissued;
    }
    if (reissued > 0) {
        ReportImmediateError(mProductId, "IncompleteFilesDetected", QStringLiteral("ScanForCompletion"), __FUNCTION__,
                       __LINE__);
        LOG_WARNING << logPrefix() << "WARNING: " << reissued << " Incomplete files detected.  Attempting to redownload.";
        Velmar::Services::DebugService::markTimer(timer);
        return;
    }

    mTransferStats.onFinished();
    if (!mUpdateFlag) {
        int osError = 0;
        const bool ok = FinalizeDestageFiles(osError);
        ClearRunState(true);
        if (!ok) {
            // The staged files stay on disk and the job is not reported finished.
            signalError(ProtocolError::DestageFailed, osError, __LINE__, __FUNCTION__);
            emit Paused();
            Velmar::Services::DebugService::markTimer(timer);
            return;
        }
    }
    setProtocolState(ContentProtocolFinished);
    mCurrentDisc = 0;
    mRequestedDisc = 0;
    Velmar::Services::DebugService::markTimer(timer);
    emit Finished();
}

void ContentProtocolPackage::Finalize()
{
    VELMAR_REPOST_OFF_THREAD();
    if (!mInitialized) {
        LOG_ERROR << logPrefix() << "Can't finalize, protocol has not been initialized.";
        signalError(ProtocolError::CommandInvalid, 0, __LINE__, __FUNCTION__);
        return;
    }
    LOG_EVENT << logPrefix() << "Finalize()";
    int osError = 0;
    if (FinalizeDestageFiles(osError)) {
        ClearRunState(true);
        emit Finalized();
        return;
    }
    signalError(ProtocolError::DestageFailed, osError, __LINE__, __FUNCTION__);
}

bool ContentProtocolPackage::FinalizeDestageFiles(int& osError)
{
    osError = 0;
    LOG_EVENT << logPrefix() << "Destaging all files!";
    for (auto it = mPriorityGroups.constBegin(); it != mPriorityGroups.constEnd(); ++it) {
        if (it.value().state == Content::kDynamicDownloadChunkStateInstalled)
            continue;
        if (!FinalizeDestageFilesForGroup(it.key(), osError))
            return false;
    }
    if (!mUpdateFlag && !mRepairFlag)
        return true;
    ProcessDeletes();
    RemoveUnusedFiles();
    if (mPackageFile)
        DeleteStagedFileData(*mPackageFile);
    return true;
}

void ContentProtocolPackage::saveCrcMapOrFail(int& osError, bool& result)
{
    LOG_DEBUG << logPrefix() << "Saving CRC Map...";
    if (mCrcMap && !mCrcMap->Save()) {
        LOG_ERROR << logPrefix() << "Unable to write CRC Map to: " << GetCRCMapFilename();
        osError = -1;
        result = false;
    }
}

bool ContentProtocolPackage::FinalizeDestageFilesForGroup(int group, int& osError)
{
    osError = 0;
    const auto found = mPriorityGroups.find(group);
    if (found == mPriorityGroups.end()) {
        LOG_ERROR << logPrefix() << "Unknown priority group! - " << group;
        return false;
    }
    LOG_EVENT << logPrefix() << "Destaging files for priority group: " << group;
    PriorityGroup* record = &found.value();

    // Lock phase: every final file that a staged file replaces is held with delete sharing only.
    QList<PackageFileEntry*> staged;
    std::vector<std::pair<PackageFileEntry*, oslayer::FileHandle>> locked;
    bool lockFailed = false;
    for (auto it = mEntryMetadata.begin(); it != mEntryMetadata.end(); ++it) {
        PackageFileEntry* entry = it.key();
        if (!record->members.contains(entry))
            continue;
        if (it->staged)
            staged.append(entry);
        if (entry->IsDirectory() || !it->staged)
            continue;
        const QString finalPath = GetFileFullPath(entry->GetFileName());
        if (!fileExists(finalPath))
            continue;
        const QString stagedPath = GetFileFullPath(it->name);
        if (!fileExists(stagedPath)) {
            LOG_WARNING << logPrefix() << "Staged file did not exist, skipping replacement. ; " << stagedPath;
            continue;
        }
        int error = 0;
        oslayer::FileHandle handle = LockFileForDelete(finalPath, mGameTitle, mProductId, error);
        if (!handle.valid()) {
            lockFailed = true;
            osError = error;
            continue;
        }
        locked.emplace_back(entry, std::move(handle));
    }

    LOG_EVENT << logPrefix() << "Destaging; Files locked for deletion: " << locked.size();
    bool deleteFailed = false;
    for (auto& item : locked) {
        if (!lockFailed) {
            int error = 0;
            if (!DeleteFileEntry(item.first->GetFileName(), error)) {
                deleteFailed = true;
                osError = error;
            }
        }
        item.second.Close();
    }
    locked.clear();

    bool renameFailed = false;
    if (!lockFailed && !deleteFailed) {
        LOG_EVENT << logPrefix() << "Destaging; Staged files: " << staged.size();
        for (PackageFileEntry* entry : staged) {
            auto meta = mEntryMetadata.find(entry);
            if (entry->IsDirectory() || meta == mEntryMetadata.end() || !meta->staged)
                continue;
            const QString finalPath = GetFileFullPath(entry->GetFileName());
            const QString stagedPath = GetFileFullPath(meta->name);
            if (fileExists(finalPath)) {
                LOG_WARNING << logPrefix() << "File existed in final location, can't de-stage. ; " << finalPath;
                continue;
            }
            if (!fileExists(stagedPath)) {
                LOG_WARNING << logPrefix() << "Staged file missing. ; " << stagedPath;
                continue;
            }
            int error = 0;
            if (!RenameFileEntry(entry, *meta, error)) {
                LOG_ERROR << "Unable to destage file.  Staged: " << stagedPath << " Final: " << finalPath;
                renameFailed = true;
                osError = error;
                continue;
            }
            if (mCrcMap) {
                const QString key = GetCRCMapFilePath(entry->GetFileName());
                mCrcMap->AddModify(key, entry->GetFileCRC(), entry->GetUncompressedSize(), mCrcMapKey);
                mCrcMap->SetJobId(key, mJobId);
                const QString stagedKey = GetCRCMapFilePath(meta->name);
                if (stagedKey != key && mCrcMap->Contains(stagedKey))
                    mCrcMap->Remove(stagedKey);
            }
            meta->staged = false;
            meta->name = entry->GetFileName();
        }
    }

    bool result = true;
    saveCrcMapOrFail(osError, result);
    if (!result)
        return false;
    // A final file that could not be locked or deleted keeps its group's staged files staged:
    // the group has not been moved into place and must not be reported so.
    if (lockFailed || deleteFailed || renameFailed) {
        if (osError == 0)
            osError = -1;
        return false;
    }
    if (mRepairFlag)
        GetTelemetryInterface()->Metric_REPAIRINSTALL_REPLACINGFILESCOMPLETED(mProductId.toUtf8().constData());
    LOG_EVENT << logPrefix() << "De-staging complete!";
    record->state = Content::kDynamicDownloadChunkStateInstalled;
    if (mDynamicDownloadFlag) {
        emit DynamicChunkUpdate(group, static_cast<float>(record->progress), record->bytesDone, record->bytesTotal,
                                Content::kDynamicDownloadChunkStateInstalled);
        emit DynamicChunkInstalled(group);
    }
    return true;
}

bool ContentProtocolPackage::DestagePackageFileEntry(PackageFileEntry* entry, int& osError)
{
    osError = 0;
    const QString finalPath = GetFileFullPath(entry->GetFileName());
    LOG_EVENT << logPrefix() << "Destaging file: " << finalPath;
    bool result = false;
    auto meta = mEntryMetadata.find(entry);
    if (!entry->IsDirectory() && meta != mEntryMetadata.end() && meta->staged) {
        const QString stagedPath = GetFileFullPath(meta->name);
        if (!fileExists(stagedPath)) {
            LOG_WARNING << logPrefix() << "Staged file did not exist, skipping replacement. ; " << stagedPath;
            osError = 2;
            return false;
        }
        bool ready = true;
        if (fileExists(finalPath)) {
            oslayer::FileHandle handle = LockFileForDelete(finalPath, mGameTitle, mProductId, osError);
            if (!handle.valid()) {
                ready = false;
            } else {
                ready = DeleteFileEntry(entry->GetFileName(), osError);
                handle.Close();
            }
        }
        if (ready) {
            if (fileExists(finalPath)) {
                LOG_WARNING << logPrefix() << "File existed in final location, can't de-stage. ; " << finalPath;
                osError = 80;
                return false;
            }
            if (!fileExists(stagedPath)) {
                LOG_WARNING << logPrefix() << "Staged file missing. ; " << stagedPath;
                osError = 2;
                return false;
            }
            if (RenameFileEntry(entry, *meta, osError)) {
                result = true;
                if (mCrcMap) {
                    const QString key = GetCRCMapFilePath(entry->GetFileName());
                    mCrcMap->AddModify(key, entry->GetFileCRC(), entry->GetUncompressedSize(), mCrcMapKey);
                    mCrcMap->SetJobId(key, mJobId);
                    const auto patch = mDiffPatchMetadata.constFind(meta->diffFileId);
                    if (patch != mDiffPatchMetadata.constEnd())
                        mCrcMap->SetBytesBuilt(key, patch->bytesProcessed);
                    const QString stagedKey = GetCRCMapFilePath(meta->name);
                    if (stagedKey != key && mCrcMap->Contains(stagedKey))
                        mCrcMap->Remove(stagedKey);
                }
                meta->staged = false;
                meta->name = entry->GetFileName();
            } else {
                LOG_ERROR << "Unable to destage file.  Staged: " << stagedPath << " Final: " << finalPath;
            }
        }
    }
    saveCrcMapOrFail(osError, result);
    return result;
}

oslayer::FileHandle ContentProtocolPackage::LockFileForDelete(const QString& path, const QString& gameTitle,
                                                              const QString& productId, int& osError)
{
    Q_UNUSED(gameTitle);
    LOG_EVENT << "ContentProtocolPackage::LockFileForDelete " << path;
    const std::u16string native = wide(path);
    oslayer::SetFileAttributesW(native, oslayer::FILE_ATTRIBUTE_NORMAL);
    for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
        oslayer::FileHandle handle = oslayer::CreateFileW(native, oslayer::GENERIC_READ | oslayer::GENERIC_WRITE,
                                                          oslayer::FILE_SHARE_DELETE, oslayer::OPEN_EXISTING, 0);
        if (handle.valid())
            return handle;
        const oslayer::DWORD error = oslayer::GetLastError();
        osError = static_cast<int>(error);
        if (error != 2)
            LOG_ERROR << "File couldn't be locked for deletion!: " << path << " - OS error: " << error;
        if (error == 32) {
            QString reason;
            QString summary;
            QList<EnvUtils::FileLockProcessInfo> holders;
            if (EnvUtils::GetFileInUseDetails(path, reason, summary, holders) && !holders.isEmpty()) {
                const QString text = QStringLiteral("File (%1) is in use. %2 ; %3").arg(path, reason, summary);
                LOG_ERROR << text;
                ReportImmediateError(productId, "DestageFileInUse", text, __FUNCTION__, __LINE__);
            }
        }
        if (!isTransientFileError(error))
            break;
        LOG_ERROR << "Failed to lock file for delete ....OS error code: " << error << "\n";
        if (attempt == kFileAttempts)
            break;
        QThread::msleep(static_cast<unsigned long>(gFileRetryDelayMs.load()));
        LOG_EVENT << "Waiting and trying again. Attempt #" << attempt << "\n";
    }
    return oslayer::FileHandle();
}

bool ContentProtocolPackage::DeleteFileEntry(const QString& name, int& osError)
{
    const QString full = GetFileFullPath(name);
    LOG_EVENT << logPrefix() << "Deleting file: " << full;
    if (oslayer::DeleteFileW(wide(full)))
        return true;
    osError = static_cast<int>(oslayer::GetLastError());
    LOG_ERROR << logPrefix() << "File has been locked for deletion but deletion failed!: " << name
              << " SO error: " << osError;
    GetTelemetryInterface()->Metric_ERROR_DELETE_FILE("ContentProtocolPackage_DeleteFileEntry",
                                                      full.toUtf8().constData(), osError);
    return false;
}

bool ContentProtocolPackage::RenameFileEntry(PackageFileEntry* entry, const PackageFileEntryMetadata& metadata,
                                             int& osError)
{
    const QString stagedPath = GetFileFullPath(metadata.name);
    const QString finalPath = GetFileFullPath(entry->GetFileName());
    LOG_EVENT << logPrefix() << "Renaming file: " << stagedPath << " to: " << finalPath;
    for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
        if (oslayer::MoveFileExW(wide(stagedPath), wide(finalPath), 0))
            return true;
        const oslayer::DWORD error = oslayer::GetLastError();
        osError = static_cast<int>(error);
        LOG_ERROR << logPrefix() << "File could not be renamed to final name!: " << entry->GetFileName()
                  << "; GetLastError: " << error;
        if (!isTransientFileError(error) || attempt == kFileAttempts)
            break;
        LOG_ERROR << logPrefix() << "Failed to rename file....OS error code: " << error << "\n";
        QThread::msleep(static_cast<unsigned long>(gFileRetryDelayMs.load()));
        LOG_EVENT << logPrefix() << "Waiting and trying again. Attempt #" << attempt << "\n";
    }
    return false;
}

bool ContentProtocolPackage::IsStaged(const QString& path, QString& stagedPath, quint32& crc) const
{
    if (!mInitialized) {
        LOG_ERROR << logPrefix() << "Protocol can't track staged files when not initialized.";
        return false;
    }
    if (!mPackageFile)
        return false;
    PackageFileEntry* entry = mPackageFile->GetEntry(path, false);
    if (!entry)
        return false;
    const auto meta = mEntryMetadata.constFind(entry);
    if (meta == mEntryMetadata.constEnd() || !meta->staged || meta->uncompressedBytesDone != entry->GetUncompressedSize())
        return false;
    const QString full = GetFileFullPath(GetStagedFilename(entry->GetFileName()));
    if (!fileExists(full))
        return false;
    stagedPath = full;
    crc = entry->GetFileCRC();
    return true;
}

qint64 ContentProtocolPackage::stagedFileCount() const
{
    qint64 count = 0;
    for (const PackageFileEntryMetadata& meta : mEntryMetadata)
        if (meta.staged)
            ++count;
    return count;
}

} // namespace Downloader
} // namespace Velmar
