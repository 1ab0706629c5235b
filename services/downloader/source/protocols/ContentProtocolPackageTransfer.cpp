// The package protocol's transfer start: the unpack folder and its preallocation, the job (which
// members are fetched, resumed, kept, patched or staged), one ranged request per member, the
// single-file fetch, the job queries and the periodic progress.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/common/DiskUtil.h"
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
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/downloader/source/protocols/ContentProtocolUtilities.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/downloader/source/protocols/PatchBuilder.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace Velmar {
namespace Downloader {

namespace {

// The least time between two periodic CRC map saves; tests shorten it.
std::atomic<int> gCrcMapSaveIntervalMs {60000};

// Members of certain disc releases whose stored CRC-32 is known to be wrong. None is known for
// the packages this client reads; tests add paths through setKnownBadCrcPathsForTesting.
const char* const kKnownBadCrcPaths[] = {nullptr};

// The fixed part of a zip local file header; the name and the extra field follow it.
constexpr int kZipLocalFileHeaderSize = 30;

QStringList& knownBadCrcPathsForTesting()
{
    static QStringList paths;
    return paths;
}

QByteArray transferUtf8(const QString& text)
{
    return text.toUtf8();
}

void transferImmediateError(const QString& productId, const char* name, const QString& detail, const char* function, int line)
{
    GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(transferUtf8(productId).constData(), name, transferUtf8(detail).constData(),
                                                       function, static_cast<unsigned>(line), 0);
}

void transferPopulateError(const QString& productId, qint32 type, int code, int line)
{
    GetTelemetryInterface()->Metric_DL_POPULATE_ERROR(transferUtf8(productId).constData(),
                                                      transferUtf8(ErrorTranslator::ErrorString(type)).constData(), code,
                                                      __FILE__, static_cast<unsigned>(line));
}

bool transferDebugWanted(bool reportDebugInfo)
{
    return reportDebugInfo
           || static_cast<bool>(Velmar::Services::readSetting(Velmar::Services::SETTING_VelmarDeveloperToolEnabled));
}

} // namespace

void ContentProtocolPackage::setKnownBadCrcPathsForTesting(const QStringList& paths)
{
    knownBadCrcPathsForTesting() = paths;
}

bool ContentProtocolPackage::isKnownBadCrcPath(const QString& name)
{
    QString slashedName = name;
    slashedName.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const char* const* path = kKnownBadCrcPaths; *path; ++path)
        if (slashedName.compare(QLatin1String(*path), Qt::CaseInsensitive) == 0)
            return true;
    for (const QString& path : knownBadCrcPathsForTesting())
        if (slashedName.compare(path, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// ---- start ----

void ContentProtocolPackage::Start()
{
    VELMAR_REPOST_OFF_THREAD();
    if (mForcedPause) {
        LOG_EVENT << logPrefix() << "Unable to start after forced pause.";
        ClearRunState(true);
        return;
    }
    if (!mInitialized || mStopRequested) {
        LOG_ERROR << logPrefix() << "Can't start.  Protocol not ready.";
        signalError(ContentDownloadError::CommandInvalid, 0, __LINE__, __FUNCTION__);
        return;
    }
    if (mProtocolState == ContentProtocolRunning || mProtocolState == ContentProtocolStarting
        || mProtocolState == ContentProtocolResuming) {
        LOG_WARNING << logPrefix() << "Can't start.  Protocol already running.";
        return;
    }
    LOG_EVENT << logPrefix() << "Start()";
    setProtocolState(ContentProtocolStarting);
    mUnpackStream = UnpackService::GetUnpackStream(mProductId, mUnpackDirectory, mContentTagBlock);
    if (!mUnpackStream) {
        // Nothing can be written without a stream: reported as a file that could not be made.
        LOG_ERROR << logPrefix() << "Unable to get an unpack stream for: " << mUnpackDirectory;
        ClearRunState(true);
        signalError(ContentDownloadError::IOCreateOpenFailed, 0, __LINE__, __FUNCTION__);
        return;
    }
    connectUnpackStream();
    mPackageFile->SetDestination(mUnpackDirectory);
    TransferStart();
}

void ContentProtocolPackage::TransferStart()
{
    if (mUpdateFlag)
        LOG_EVENT << logPrefix() << "Running update job.";

    if (mSkipElevatedFolderCreation) {
        if (!QDir().mkpath(mUnpackDirectory)) {
            LOG_ERROR << logPrefix() << "Failed to create unpack directory: " << mUnpackDirectory;
            ClearRunState(true);
            DownloadErrorInfo error;
            error.type = ContentDownloadError::ContentFolderError;
            error.code = 0;
            error.contextText = mUnpackDirectory;
            error.sourceFile = QStringLiteral(__FILE__);
            error.sourceLine = __LINE__;
            error.sourceFunction = QString::fromLatin1(__FUNCTION__);
            emit IContentProtocol_Error(error);
            return;
        }
    } else {
        int commandError = 0;
        int systemError = 0;
        const qint32 result =
            ContentProtocolUtilities::CreateDirectoryAllAccess(mUnpackDirectory, &commandError, &systemError);
        if (result != 0) {
            LOG_ERROR << logPrefix() << "Failed to create unpack directory: " << mUnpackDirectory;
            ClearRunState(true);
            DownloadErrorInfo error;
            error.type = result;
            error.code = result == ContentDownloadError::ContentFolderError ? systemError : commandError;
            error.contextText = mUnpackDirectory;
            error.sourceFile = QStringLiteral(__FILE__);
            error.sourceLine = __LINE__;
            error.sourceFunction = QString::fromLatin1(__FUNCTION__);
            emit IContentProtocol_Error(error);
            return;
        }
    }

    if (!mPackageFile || !mCrcMap
        || !ContentProtocolUtilities::PreallocateFiles(*mPackageFile, *mCrcMap, mCrcMapKey, mCrcPathPrefix, mProductId,
                                                       mSkipElevatedFolderCreation)) {
        LOG_ERROR << logPrefix() << "Unable to preallocate directories!";
        ClearRunState(true);
        signalError(ContentDownloadError::IOCreateOpenFailed, 0, __LINE__, __FUNCTION__);
        return;
    }
    if (mCrcMap->HasChanges())
        mCrcMap->Save();

    if (mUncompressedBytesTotal != 0) {
        TransferStartJobReady();
        return;
    }
    LOG_DEBUG << logPrefix() << "Setting up package file entry map";
    if (!ComputeDownloadJobSizeBegin()) {
        const int system = Velmar::Services::PlatformService::lastSystemResultCode();
        LOG_ERROR << logPrefix() << "Unable to setup package file entry map";
        ClearRunState(true);
        signalError(ContentDownloadError::IOCreateOpenFailed, system, __LINE__, __FUNCTION__);
    }
}

void ContentProtocolPackage::TransferStartJobReady()
{
    if (!mCrcMap || !mCrcMap->Save()) {
        const int system = Velmar::Services::PlatformService::lastSystemResultCode();
        LOG_ERROR << logPrefix() << "Unable to write CRC Map to: " << (mCrcMap ? mCrcMap->getCRCMapPath() : QString());
        ClearRunState(true);
        signalError(ContentDownloadError::IOWriteFailed, system, __LINE__, __FUNCTION__);
        return;
    }
    if (!checkIfWorkToDo() && !mRepairFlag && mUpdateFlag)
        emit Finished();

    const bool resuming = mProtocolState == ContentProtocolResuming;
    setProtocolState(ContentProtocolRunning);
    if (resuming)
        emit Resumed();
    else
        emit Started();

    if (mRepairFlag)
        GetTelemetryInterface()->Metric_REPAIRINSTALL_REPLACINGFILES(transferUtf8(mProductId).constData());
    if (mDifferentialFlag && mPatchBuilder)
        QMetaObject::invokeMethod(mPatchBuilder, "Start", Qt::QueuedConnection);
    TransferIssueRequests();
}

bool ContentProtocolPackage::checkIfWorkToDo()
{
    const QString timer = QStringLiteral("ContentProtocolPackage::checkIfWorkToDo");
    Velmar::Services::DebugService::startTimer(timer);
    bool work = true;
    if (mProtocolState != ContentProtocolStarting && mProtocolState != ContentProtocolResuming) {
        LOG_WARNING << "Cannot check for completion of protocol work if protocol has not been initialized.";
    } else if (mIsDiscSource && mDiscCount > 1) {
        work = true;
    } else if (mUncompressedBytesDone < mUncompressedBytesTotal) {
        work = true;
    } else {
        work = std::any_of(mEntryMetadata.cbegin(), mEntryMetadata.cend(),
                           [](const PackageFileEntryMetadata& meta) { return meta.staged; });
    }
    Velmar::Services::DebugService::markTimer(timer);
    return work;
}

// ---- the job ----

bool ContentProtocolPackage::ProcessPackageFileEntryMap()
{
    ResetJobTotals();
    mEntryMetadata.clear();
    mJobEntries.clear();
    mDiffPatchMetadata.clear();
    if (mIsDiscSource || !mUpdateFlag)
        mDifferentialFlag = false;
    if (!mPackageFile || !mCrcMap)
        return false;

    qint64 requiredBytes = 0;
    PatchBuilderFileMetadataQList filesToPatch;
    QMap<QString, Debug::DownloadFileMetadata> debugRecords;
    const bool debugWanted = transferDebugWanted(mReportDebugInfo);

    for (PackageFileEntry* entry : mPackageFile->GetEntries()) {
        if (entry->IsDirectory() || !entry->IsIncluded() || entry->GetUncompressedSize() == 0)
            continue;
        const QString& name = entry->GetFileName();
        const qint64 size = entry->GetUncompressedSize();

        Debug::DownloadFileMetadata debug;
        if (debugWanted) {
            debug.setFileName(name);
            debug.setTotalBytes(size);
            debug.setIncluded(entry->IsIncluded());
            debug.setPackageFileCrc(entry->GetFileCRC());
        }

        qint64 existingSize = 0;
        bool patched = false;
        if (IsFileNew(entry, existingSize)) {
            mNewFileBytes += size;
        } else {
            patched = ShouldDiffUpdateFile(entry, existingSize);
            if (!patched)
                entry->SetDiffUpdateAllowed(false);
        }

        QString target = name;
        const bool staged = ShouldStageFile(name);
        if (staged)
            target = GetStagedFilename(name);

        qint64 diskSize = 0;
        bool onDisk = EnvUtils::GetFileDetailsNative(GetFileFullPath(target), diskSize);
        if (!onDisk)
            diskSize = 0;
        bool sizeMatches = diskSize == size;

        // The member's state in its groups; without a group of its own it belongs to group 0.
        bool required = false;
        const PriorityGroupEntryStatus diskStatus = sizeMatches ? kPriorityGroupEntryProcessed : kPriorityGroupEntryPending;
        const qint64 diskDone = onDisk ? diskSize : 0;
        bool held = false;
        if (mDynamicDownloadFlag) {
            for (PriorityGroup& group : mPriorityGroups) {
                auto member = group.members.find(entry);
                if (member == group.members.end())
                    continue;
                held = true;
                member->status = diskStatus;
                member->bytesDone = diskDone;
                member->bytesTotal = size;
                group.changed = true;
                group.countdown = 1;
                if (group.requirement == Content::kDynamicDownloadChunkRequirementRequired)
                    required = true;
            }
        }
        if (!held) {
            PriorityGroup& group = mPriorityGroups[0];
            group.id = 0;
            PriorityGroupEntry& member = group.members[entry];
            member.status = diskStatus;
            member.bytesDone = diskDone;
            member.bytesTotal = size;
            group.changed = true;
            group.countdown = 1;
            required = true;
        }

        bool mismatch = false;
        if (staged) {
            const QString stagedKey = GetCRCMapFilePath(target);
            if (mCrcMap->Contains(stagedKey)) {
                const CRCMapData record = mCrcMap->GetCRC(stagedKey);
                if (record.crc != entry->GetFileCRC() || (sizeMatches && record.size != size))
                    mismatch = true;
            }
        }

        // A file at its full size whose inflater state is still beside it was cut off before its
        // last check (the map records each chunk as what the file will be): without a repair's
        // checksum its bytes are not known to be right, so it starts over.
        const QString inflaterState = UnpackStreamFile::GetDecompressorFilename(GetFileFullPath(target));
        const bool stateBeside = sizeMatches && QFileInfo::exists(inflaterState);
        const bool unfinished = stateBeside && !mRepairFlag;
        if (unfinished) {
            LOG_WARNING << logPrefix() << "File has its full size but was never checked: " << target;
            mismatch = true;
        }

        const QString key = GetCRCMapFilePath(name);
        if (mCrcMap->Contains(key)) {
            const CRCMapData record = mCrcMap->GetCRC(key);
            qint64 fileSize = 0;
            const bool fileExists = EnvUtils::GetFileDetailsNative(GetFileFullPath(name), fileSize);
            if (record.crc != entry->GetFileCRC()) {
                debug.setDiskFileCrc(record.crc);
                if (!staged)
                    mismatch = true;
            } else if (fileExists && record.size == size && fileSize == size && (staged || !unfinished)) {
                // A complete file needs no inflater state; one left by a process that ended between
                // the last write and its check would stay in the folder for good.
                if (staged ? QFileInfo::exists(inflaterState) : stateBeside)
                    Velmar::Util::DiskUtil::DeleteFileWithRetry(inflaterState);
                entry->SetIncluded(false);
                const bool counts = !mUpdateFlag || (!record.jobid.isEmpty() && record.jobid == mProductId);
                if (counts) {
                    const qint64 compressed = patched ? record.bytesbuilt : entry->GetCompressedSize();
                    mCompressedBytesDone += compressed;
                    mCompressedBytesTotal += compressed;
                    mUncompressedBytesTotal += size;
                    mUncompressedBytesDone += size;
                    if (required)
                        requiredBytes += entry->GetCompressedSize();
                }
                UpdatePriorityGroupChunkMap(entry, size, size, kPriorityGroupEntryComplete, 0);
                continue;
            } else if (!staged && sizeMatches) {
                mismatch = true;
            }
        }

        if (onDisk) {
            if (mismatch) {
                const QString full = GetFileFullPath(target);
                mCrcMap->Remove(GetCRCMapFilePath(target));
                LOG_EVENT << logPrefix() << "Removing existing file due to CRC mismatch: " << full;
                Velmar::Util::DiskUtil::DeleteFileWithRetry(full);
                if (QFileInfo::exists(inflaterState))
                    Velmar::Util::DiskUtil::DeleteFileWithRetry(inflaterState);
                onDisk = false;
                diskSize = 0;
                sizeMatches = false;
                if (patched)
                    PatchBuilder::ClearTempFilesForEntry(mUnpackDirectory, name, target);
                UpdatePriorityGroupChunkMap(entry, 0, size, kPriorityGroupEntryPending, 0);
            } else {
                // An existing partial target is resumed, not rebuilt.
                patched = false;
            }
        }

        mJobEntries.append(entry);
        PackageFileEntryMetadata& meta = mEntryMetadata[entry];
        meta.name = target;
        meta.staged = staged;

        if (patched) {
            CreatePatchBuilder();
            const qint64 id = mPatchBuilder ? mPatchBuilder->NextDiffFileId() : -1;
            meta.patched = true;
            meta.diffFileId = id;
            meta.compressedBytesDone = 0;
            meta.uncompressedBytesDone = 0;
            DiffPatchMetadata diff;
            diff.diffFileId = id;
            diff.entry = entry;
            mDiffPatchMetadata.insert(id, diff);
            PatchBuilderFileMetadata file;
            file.id = id;
            file.fileName = name;
            file.stagedFileName = target;
            file.compressedSize = entry->GetCompressedSize();
            file.uncompressedSize = size;
            file.crc = entry->GetFileCRC();
            filesToPatch.append(file);
        } else {
            meta.uncompressedBytesDone = diskSize;
            qint64 unpacked = 0;
            if (sizeMatches) {
                unpacked = entry->GetCompressedSize();
            } else if (onDisk) {
                qint64 processed = 0;
                if (UnpackStreamFile::PeekProcessedBytes(
                        GetFileFullPath(target), static_cast<UnpackType::code>(entry->GetCompressionMethod()),
                        processed))
                    unpacked = processed;
            }
            meta.compressedBytesDone = unpacked;
            mUncompressedBytesTotal += size;
            mUncompressedBytesDone += diskSize;
            mCompressedBytesDone += unpacked;
            mCompressedBytesTotal += entry->GetCompressedSize();
            if (required)
                requiredBytes += entry->GetCompressedSize();
        }
        ++mJobFileCount;

        if (debugWanted && meta.uncompressedBytesDone < size) {
            debug.setBytesSaved(meta.uncompressedBytesDone);
            debug.setIncluded(true);
            debugRecords.insert(debug.fileName(), debug);
        }
    }

    if (debugWanted) {
        if (Debug::DownloadDebugDataCollector* collector = Debug::DownloadDebugDataManager::instance()->getDataCollector(mProductId))
            collector->updateDownloadFiles(debugRecords);
    }

    if (mDynamicDownloadFlag) {
        if (mUncompressedBytesTotal > 0) {
            const float percent = static_cast<float>(requiredBytes) / static_cast<float>(mUncompressedBytesTotal) * 100.0f;
            LOG_EVENT << logPrefix() << "Dynamic download required portion size computed: " << requiredBytes
                      << " bytes (" << percent << "% of job)";
            emit DynamicRequiredPortionSizeComputed(requiredBytes);
        }
        UpdatePriorityGroupAggregateStats();
    }

    if (mPatchBuilder && !filesToPatch.isEmpty()) {
        GetTelemetryInterface()->Metric_DL_PKG3_PREPARE(transferUtf8(mProductId).constData(),
                                                        static_cast<unsigned>(filesToPatch.size()));
        QMetaObject::invokeMethod(mPatchBuilder, "Initialize", Qt::QueuedConnection,
                                  Q_ARG(QString, mSyncPackageUrl),
                                  Q_ARG(Velmar::Downloader::PatchBuilderFileMetadataQList, filesToPatch));
        return true;
    }
    mDifferentialFlag = false;
    ComputeDownloadJobSizeEnd(false, 0);
    return true;
}

// ---- requests ----

void ContentProtocolPackage::TransferIssueRequests()
{
    {
        PriorityGroup& group = mPriorityGroups[0];
        group.id = 0;
        group.requirement = Content::kDynamicDownloadChunkRequirementRequired;
    }
    QMap<int, QVector<RequestId>> requests;
    int total = 0;
    bool stopIssuing = false;

    for (int i = 0; i < mJobEntries.size() && !stopIssuing; ++i) {
        PackageFileEntry* entry = mJobEntries.at(i);
        PackageFileEntryMetadata& meta = mEntryMetadata[entry];
        if (mPackageType == 1)
            RetrieveOffsetToFileData(entry);
        if (meta.uncompressedBytesDone == entry->GetUncompressedSize())
            continue;
        ++total;
        if (meta.patched)
            continue;

        qint64 requestId = -1;
        qint64 unpackFileId = -1;
        const ContentDownloadError::type error = CreateDownloadUnpackRequest(entry, requestId, unpackFileId, false, stopIssuing);
        if (error == 0) {
            meta.requestId = requestId;
            bool held = false;
            if (mDynamicDownloadFlag) {
                for (auto group = mPriorityGroups.begin(); group != mPriorityGroups.end(); ++group) {
                    auto member = group->members.find(entry);
                    if (member == group->members.end())
                        continue;
                    held = true;
                    member->status = kPriorityGroupEntryPending;
                    member->bytesTotal = entry->GetUncompressedSize();
                    requests[group.key()].append(requestId);
                }
            }
            if (!held) {
                PriorityGroupEntry& member = mPriorityGroups[0].members[entry];
                member.status = kPriorityGroupEntryPending;
                member.bytesTotal = entry->GetUncompressedSize();
                requests[0].append(requestId);
            }
            continue;
        }
        if (error == ContentDownloadError::EndOfDisc)
            continue;
        LOG_ERROR << logPrefix() << "Failed to create Download/Unpack Request for file: " << entry->GetFileName()
                  << " Error: " << ErrorTranslator::ErrorString(error);
        transferImmediateError(mProductId, "TransferIssueRequests_Failure", entry->GetFileName(), __FUNCTION__, __LINE__);
        ClearRunState(true);
        signalError(error, 0, __LINE__, __FUNCTION__);
        Pause(false);
        return;
    }

    if (!mProgressUpdateTimer.isActive())
        mProgressUpdateTimer.start(500);
    LOG_EVENT << logPrefix() << "Total requests: " << total;

    for (const int requirement : RequirementSubmitOrder()) {
        const auto level = static_cast<Content::DynamicDownloadChunkRequirementT>(requirement);
        LOG_EVENT << logPrefix() << "Submitting " << RequirementToString(level) << " groups.";
        const bool enabled = level == Content::kDynamicDownloadChunkRequirementRequired;
        mRequirementEnabled[level] = enabled;
        for (auto list = requests.cbegin(); list != requests.cend(); ++list) {
            PriorityGroup& group = mPriorityGroups[list.key()];
            if (group.requirement != level)
                continue;
            LOG_EVENT << logPrefix() << "Priority Group #" << list.key() << " - Submitting: " << list->size();
            group.enabled = enabled;
            group.state = Content::kDynamicDownloadChunkStateQueued;
            group.changed = true;
            group.countdown = 1;
            if (mDownloadSession)
                mDownloadSession->submitRequests(*list, list.key(), enabled);
        }
    }

    if (mDynamicDownloadFlag) {
        UpdatePriorityGroupAggregateStats();
        if (mDownloadSession)
            mDownloadSession->prioritySetQueueOrder(QVector<int>());
    }

    mDownloadRateWindow.reset();
    mUnpackRateWindow.reset();
    mTransferStats.onStart(mUncompressedBytesTotal, mUncompressedBytesDone);
    ScanForCompletion();
    CheckTransferState();
    // A disc with nothing left to fetch (its members on disk already) gives no chunk that would
    // ask for the next one.
    AdvanceDiscWhenDone();
}

ContentDownloadError::type ContentProtocolPackage::CreateDownloadUnpackRequest(PackageFileEntry* entry,
                                                                               qint64& requestId, qint64& unpackFileId,
                                                                               bool discardExisting, bool& stopIssuing)
{
    const QString timer = QStringLiteral("ContentProtocolPackage::CreateDownloadUnpackRequest");
    Velmar::Services::DebugService::startTimer(timer);
    PackageFileEntryMetadata& meta = mEntryMetadata[entry];
    const QString& target = meta.name;
    quint32 expectedCrc = entry->GetFileCRC();

    if (mIsDiscSource && isKnownBadCrcPath(entry->GetFileName())) {
        LOG_WARNING << logPrefix() << "Detected known invalid CRC: " << target;
        transferImmediateError(mProductId, "SkipValidation", entry->GetFileName(), __FUNCTION__, __LINE__);
        expectedCrc = 0;
    }

    unpackFileId = mUnpackStream->generateFileId();
    const bool tolerate = mIsDiscSource && !mDiscCrcErrorsEnabled;
    const auto result = static_cast<ContentDownloadError::type>(mUnpackStream->createUnpackFile(
        unpackFileId, mProductId, target, entry->GetCompressedSize(), entry->GetUncompressedSize(),
        QDateToDosDate(entry->GetFileDate()), QTimeToDosTime(entry->GetFileTime()), entry->GetFileAttributes(),
        static_cast<UnpackType::code>(entry->GetCompressionMethod()), expectedCrc, tolerate, discardExisting));
    if (result != 0) {
        transferImmediateError(mProductId, "FileUnpackStream", QStringLiteral("ErrorCode=%1").arg(result), __FUNCTION__,
                       __LINE__);
        if (result != ContentDownloadError::AlreadyCompleted) {
            transferImmediateError(mProductId, "FileUnpackStream", target, __FUNCTION__, __LINE__);
            LOG_ERROR << logPrefix() << "Couldn't create unpack stream for file: " << target;
        }
        return result;
    }

    IUnpackStreamFile* file = mUnpackStream->getUnpackFile(unpackFileId);
    const qint64 saved = file ? file->getSavedBytes() : 0;
    const qint64 processed = file ? file->getProcessedBytes() : 0;
    mUncompressedBytesDone += saved - meta.uncompressedBytesDone;
    mCompressedBytesDone += processed - meta.compressedBytesDone;
    meta.uncompressedBytesDone = saved;
    meta.compressedBytesDone = processed;

    qint64 start = entry->GetOffsetToHeader();
    bool dataOffsetReached = false;
    if (start == 0) {
        start = entry->GetOffsetToFileData();
        dataOffsetReached = true;
    }
    qint64 end = entry->GetOffsetToFileData() + entry->GetCompressedSize();
    if (start > end) {
        transferImmediateError(mProductId, "CreateDownloadUnpackRequest_CentralDirInvalid", entry->GetFileName(),
                       __FUNCTION__, __LINE__);
        LOG_ERROR << logPrefix() << " Invalid offsets in central directory [" << start << " to " << end << "]";
        return ContentDownloadError::ZipFileOffsetsInvalid;
    }

    stopIssuing = false;
    if (processed > 0) {
        start = entry->GetOffsetToFileData() + processed;
        dataOffsetReached = true;
    }

    if (mIsDiscSource && mPackageType == 1) {
        const QString& name = entry->GetFileName();
        auto began = mFileStartDisc.constFind(name);
        if (began != mFileStartDisc.constEnd()) {
            qint64 before = 0;
            for (qint64 disc = *began; disc < mCurrentDisc; ++disc)
                before += mDiscContentLengths.value(static_cast<qint32>(disc));
            start -= before;
            end -= before;
        }
        if (end >= mCurrentDiscLength) {
            end = mCurrentDiscLength;
            stopIssuing = true;
            if (!mFileStartDisc.contains(name))
                mFileStartDisc.insert(name, mCurrentDisc);
        }
        if (mCurrentDisc < entry->GetDiskNoStart()) {
            transferImmediateError(mProductId, "CreateDownloadUnpackRequest_LastDisk", QStringLiteral("none"), __FUNCTION__,
                           __LINE__);
            stopIssuing = true;
            // Its file is made again when its disc is in; left open here it would meet that one.
            mUnpackStream->closeUnpackFile(unpackFileId);
            return ContentDownloadError::EndOfDisc;
        }
    }

    if (end == start && stopIssuing) {
        transferImmediateError(mProductId, "CreateDownloadUnpackRequest_SpanMultDisk", QStringLiteral("none"), __FUNCTION__,
                       __LINE__);
        mUnpackStream->closeUnpackFile(unpackFileId);
        return ContentDownloadError::EndOfDisc;
    }

    if (start >= 0 && end >= 0 && end > start && mDownloadSession) {
        requestId = mDownloadSession->createRequest(start, end);
        DownloadRequestMetadata request;
        request.unpackFileId = unpackFileId;
        request.entry = entry;
        request.dataOffsetReached = dataOffsetReached;
        request.bytesReceived = 0;
        request.rangeLength = end - start;
        mRequestMetadata.insert(requestId, request);
        UnpackFileMetadata unpack;
        unpack.requestId = requestId;
        unpack.entry = entry;
        mUnpackFileMetadata.insert(unpackFileId, unpack);
        Velmar::Services::DebugService::markTimer(timer);
        return ContentDownloadError::type(0);
    }

    transferImmediateError(mProductId, "CreateDownloadUnpackRequest_Range", QStringLiteral("Strt=%1,End=%2").arg(start).arg(end),
                   __FUNCTION__, __LINE__);
    LOG_ERROR << logPrefix() << " invalid request range formulated in CreateDownloadUnpackRequest [" << start << " to "
              << end << "]";
    // The unpack file made above would otherwise stay registered with nothing to feed it.
    mUnpackStream->closeUnpackFile(unpackFileId);
    return ContentDownloadError::ComputedFileOffsetsInvalid;
}

bool ContentProtocolPackage::RetrieveOffsetToFileData(PackageFileEntry* entry)
{
    if (!entry)
        return false;
    if (entry->IsDataOffsetVerified() || entry->IsDirectory())
        return true;
    const qint64 header = entry->GetOffsetToHeader();
    auto cached = mDataOffsetCache.constFind(header);
    if (cached != mDataOffsetCache.constEnd()) {
        entry->SetOffsetToFileData(*cached);
        entry->SetDataOffsetVerified(true);
        return true;
    }
    if (!mDownloadSession)
        return false;

    const RequestId id = mDownloadSession->createRequest(header, header + kZipLocalFileHeaderSize);
    IDownloadRequest* request = mDownloadSession->getRequest(id);
    const bool ok = mDownloadSession->requestAndWait(id, 0);
    if (!ok || !request || !request->isChunkAvailable() || request->errorType() != 0) {
        mDownloadSession->closeRequest(id);
        return false;
    }
    unsigned char bytes[kZipLocalFileHeaderSize];
    int copied = 0;
    while (copied < kZipLocalFileHeaderSize && request->isChunkAvailable()) {
        MemBuffer* chunk = request->chunkData();
        if (!chunk)
            break;
        const int take = static_cast<int>(std::min<qint64>(chunk->Remaining(), kZipLocalFileHeaderSize - copied));
        std::copy_n(chunk->GetReadPtr(), take, bytes + copied);
        copied += take;
        request->chunkConsumed();
    }
    mDownloadSession->closeRequest(id);

    ZipLocalFileHeader value;
    MemBuffer buffer(bytes, static_cast<unsigned>(copied), false);
    buffer.SetByteOrder(MemBuffer::LittleEndian);
    if (copied == kZipLocalFileHeaderSize && ReadLocalFileHeader(value, buffer)) {
        const qint64 data = header + kZipLocalFileHeaderSize + value.nameLength + value.extraLength;
        mDataOffsetCache.insert(header, data);
        entry->SetOffsetToFileData(data);
        entry->SetDataOffsetVerified(true);
        return true;
    }
    transferImmediateError(mProductId, "RetrieveOffsetToFileData", QStringLiteral("ReadLocalFileHeaderError"), __FUNCTION__,
                   __LINE__);
    return false;
}

// ---- single files and job queries ----

void ContentProtocolPackage::GetSingleFile(const QString& archivePath, const QString& diskPath)
{
    VELMAR_REPOST_OFF_THREAD(archivePath, diskPath);
    if (mForcedPause) {
        LOG_EVENT << logPrefix() << "Unable to retrieve network file after forced pause.";
        ClearRunState(true);
        return;
    }
    LOG_EVENT << logPrefix() << "GetSingleFile( archivePath: " << archivePath << " , diskPath: " << diskPath << " )";
    if (mInitialized) {
        TransferSingleFile(archivePath, diskPath);
        return;
    }
    LOG_ERROR << logPrefix() << "Protocol is not initialized, cannot get single file: " << archivePath;
    signalError(ContentDownloadError::NotReady, 0, __LINE__, __FUNCTION__);
}

void ContentProtocolPackage::TransferSingleFile(const QString& archivePath, const QString& diskPath)
{
    const QString timer = QStringLiteral("ContentProtocolPackage::TransferSingleFile");
    Velmar::Services::DebugService::startTimer(timer);
    PackageFileEntry* entry = mPackageFile ? mPackageFile->GetEntry(archivePath, false) : nullptr;
    DownloadErrorInfo error;
    error.sourceFile = QStringLiteral(__FILE__);
    error.sourceFunction = QString::fromLatin1(__FUNCTION__);
    if (!entry || entry->IsDirectory() || !mDownloadSession) {
        transferImmediateError(mProductId, "TransferSingleFileNotFound", archivePath, __FUNCTION__, __LINE__);
        LOG_ERROR << logPrefix() << "Couldn't find file: " << archivePath;
        error.type = ContentDownloadError::ContentInvalid;
        error.code = 0;
        error.sourceLine = __LINE__;
        transferPopulateError(mProductId, error.type, 0, __LINE__);
        emit IContentProtocol_Error(error);
        Velmar::Services::DebugService::markTimer(timer);
        return;
    }

    mPendingAsyncRequests.fetchAndAddOrdered(1);
    bool success = false;
    RetrieveOffsetToFileData(entry);
    const qint64 start = entry->GetOffsetToFileData();
    const qint64 end = start + entry->GetCompressedSize();
    const RequestId requestId = mDownloadSession->createRequest(start, end);
    IDownloadRequest* request = mDownloadSession->getRequest(requestId);
    const bool ok = mDownloadSession->requestAndWait(requestId, 0);
    if (ok && request && request->isComplete() && request->isChunkAvailable() && request->errorType() == 0) {
        IUnpackStreamFile* file = UnpackService::GetStandaloneUnpackStreamFile(
            mProductId, diskPath, entry->GetCompressedSize(), entry->GetUncompressedSize(),
            QDateToDosDate(entry->GetFileDate()), QTimeToDosTime(entry->GetFileTime()), entry->GetFileAttributes(),
            static_cast<UnpackType::code>(entry->GetCompressionMethod()), entry->GetFileCRC());
        if (!file) {
            LOG_ERROR << logPrefix() << "Unable to unpack single file: " << entry->GetFileName();
            error.type = ContentDownloadError::StreamTypeInvalid;
            error.code = 0;
            error.sourceLine = __LINE__;
            transferPopulateError(mProductId, error.type, 0, __LINE__);
        } else {
            // Every chunk of the range in order: the whole member reaches the file however the
            // session cut it.
            bool unpacked = true;
            bool complete = false;
            while (unpacked && request->isChunkAvailable()) {
                MemBuffer* chunk = request->chunkData();
                if (!chunk)
                    break;
                quint32 written = 0;
                unpacked = file->processChunk(chunk->GetReadPtr(), static_cast<quint32>(chunk->Remaining()),
                                              QSharedPointer<DownloadChunkDiagnosticInfo>(), written, complete);
                request->chunkConsumed();
            }
            if (unpacked && complete) {
                success = true;
            } else {
                LOG_ERROR << logPrefix() << "Unable to unpack single file: " << entry->GetFileName();
                error.type = file->getErrorType() != 0 ? file->getErrorType() : ContentDownloadError::StreamUnpackFailed;
                error.code = file->getErrorCode();
                error.sourceLine = __LINE__;
                transferPopulateError(mProductId, error.type, error.code, __LINE__);
            }
            UnpackService::DestroyStandaloneUnpackStreamFile(file);
        }
    } else {
        LOG_ERROR << logPrefix() << "Unable to read bytes from download session";
        error.type = request ? request->errorType() : ContentDownloadError::DownloadSessionFailure;
        error.code = request ? request->errorCode() : 0;
        if (error.type == 0)
            error.type = ContentDownloadError::DownloadSessionFailure;
        error.sourceLine = __LINE__;
        transferPopulateError(mProductId, error.type, error.code, __LINE__);
    }

    mDownloadSession->closeRequest(requestId);
    {
        QMutexLocker locker(&mAsyncRequestLock);
        if (mPendingAsyncRequests.fetchAndAddOrdered(-1) - 1 < 1)
            mAsyncRequestDone.wakeAll();
    }
    if (success)
        emit FileDataReceived(archivePath, diskPath);
    else
        emit IContentProtocol_Error(error);
    Velmar::Services::DebugService::markTimer(timer);
}

bool ContentProtocolPackage::IsPathInPackage(const QString& path) const
{
    return mPackageFile && mPackageFile->GetEntry(path, false) != nullptr;
}

bool ContentProtocolPackage::IsFileInJob(const QString& path, quint32& crc) const
{
    crc = 0;
    if (!mInitialized) {
        LOG_ERROR << logPrefix() << "Protocol can't track files when not initialized.";
        return false;
    }
    if (!mCrcMap) {
        LOG_ERROR << logPrefix() << "Protocol can't track files when not initialized. (no CRC Map)";
        return false;
    }
    const PackageFileEntry* entry = mPackageFile ? mPackageFile->GetEntry(path, false) : nullptr;
    if (!entry || !entry->IsIncluded() || entry->IsDirectory())
        return false;
    crc = entry->GetFileCRC();
    const QString key = GetCRCMapFilePath(entry->GetFileName());
    if (mCrcMap->Contains(key))
        return mCrcMap->GetCRC(key).crc != entry->GetFileCRC();
    return true;
}

// ---- progress ----

void ContentProtocolPackage::SendProgressUpdate()
{
    const qint64 now = GetTick();
    if (now - mLastProgressUpdateTick > 1000) {
        mLastProgressUpdateTick = now;
        mUnpackRateAverage.addSample(static_cast<double>(mUnpackRateWindow.bps(now)));
        mDownloadRateAverage.addSample(static_cast<double>(mDownloadRateWindow.bps(now)));
    }
    const quint64 rate = static_cast<quint64>(mDownloadRateAverage.mean());
    const quint64 left = mCompressedBytesTotal > mCompressedBytesDone
                             ? static_cast<quint64>(mCompressedBytesTotal - mCompressedBytesDone)
                             : 0;
    const quint64 remaining = rate != 0 ? left / rate : 0;
    emit TransferProgress(mCompressedBytesDone, mCompressedBytesTotal, static_cast<qint64>(rate),
                          static_cast<qint64>(remaining));
}

void ContentProtocolPackage::onProgressUpdateTimeOut()
{
    if (mProtocolState != ContentProtocolRunning) {
        if (mProgressUpdateTimer.isActive())
            mProgressUpdateTimer.stop();
        return;
    }
    UpdatePriorityGroupAggregateStats();
    const qint64 now = GetTick();
    mUnpackRateWindow.expireOlderThan(10000, now);
    mDownloadRateWindow.expireOlderThan(10000, now);
    SendProgressUpdate();
    SaveCRCMapPeriodically();
}

void ContentProtocolPackage::setCrcMapSaveIntervalForTesting(int ms)
{
    gCrcMapSaveIntervalMs = ms > 0 ? ms : 60000;
}

void ContentProtocolPackage::SaveCRCMapPeriodically()
{
    if (!mCrcMap)
        return;
    const qint64 now = GetTick();
    if (mLastCrcMapSaveTick == 0) {
        mLastCrcMapSaveTick = now;
        return;
    }
    const qint64 elapsed = now - mLastCrcMapSaveTick;
    if (elapsed < 0 || elapsed <= gCrcMapSaveIntervalMs.load())
        return;
    mLastCrcMapSaveTick = now;
    if (mCrcMap->HasChanges() && !mCrcMap->Save())
        LOG_WARNING << logPrefix() << "Periodic CRC Map save failure.";
}

} // namespace Downloader
} // namespace Velmar
