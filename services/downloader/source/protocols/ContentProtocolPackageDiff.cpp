// The package protocol's differential update: which files on disk may be rebuilt from the sync
// package instead of fetched whole, the patch builder's life, and how its signals feed the job's
// counters, CRC map and staging.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/downloader/source/protocols/PatchBuilder.h"
#include "services/downloader/source/protocols/PatchBuilderFactory.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "support/io/FnMatch.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QSet>

#include <cstdlib>

namespace Velmar {
namespace Downloader {

namespace {

QString forwardSlashes(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

void ContentProtocolPackage::SetDiffExcludes(const QStringList& patterns)
{
    LOG_EVENT << logPrefix() << "Setting Diff Excludes";
    if (!mPackageFile)
        return;
    QSet<QString> names;
    for (const QString& raw : patterns) {
        QString pattern = forwardSlashes(raw);
        if (pattern.startsWith(QLatin1Char('/')))
            pattern.remove(0, 1);
        if (pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?')) || pattern.contains(QLatin1Char('['))) {
            using Yarro::IO::FnMatch;
            for (PackageFileEntry* entry : mPackageFile->GetEntries()) {
                const QString name = forwardSlashes(entry->GetFileName());
                if (Yarro::IO::FnMatch(reinterpret_cast<const char16_t*>(pattern.utf16()),
                                       reinterpret_cast<const char16_t*>(name.utf16()),
                                       FnMatch::PathName | FnMatch::CaseFold | FnMatch::SlashSeparator)) {
                    LOG_DEBUG << logPrefix() << "Pattern: \"" << pattern << "\" matches filename: \"" << name
                              << "\" - Excluding.";
                    entry->SetDiffUpdateAllowed(false);
                }
            }
        } else if (pattern.endsWith(QLatin1Char('/'))) {
            LOG_DEBUG << logPrefix() << "Excluding Whole Directory: \"" << pattern << "\"";
            for (PackageFileEntry* entry : mPackageFile->GetEntries())
                if (forwardSlashes(entry->GetFileName()).startsWith(pattern, Qt::CaseInsensitive))
                    entry->SetDiffUpdateAllowed(false);
        } else {
            names.insert(pattern.toLower());
        }
    }
    if (names.isEmpty())
        return;
    for (PackageFileEntry* entry : mPackageFile->GetEntries()) {
        const QString name = forwardSlashes(entry->GetFileName()).toLower();
        if (entry->IsDiffUpdateAllowed() && names.remove(name))
            entry->SetDiffUpdateAllowed(false);
    }
    for (const QString& left : names)
        LOG_WARNING << logPrefix() << "Unable to diff-update exclude: " << left;
}

bool ContentProtocolPackage::IsFileNew(PackageFileEntry* entry, qint64& existingSize) const
{
    existingSize = 0;
    const QString key = GetCRCMapFilePath(entry->GetFileName());
    if (!mCrcMap || !mCrcMap->Contains(key))
        return true;
    qint64 size = 0;
    if (!EnvUtils::GetFileDetailsNative(GetFileFullPath(entry->GetFileName()), size))
        return true;
    if (size != mCrcMap->GetCRC(key).size)
        return true;
    existingSize = size;
    return false;
}

bool ContentProtocolPackage::ShouldDiffUpdateFile(PackageFileEntry* entry, qint64 existingSize) const
{
    if (!mDifferentialFlag || mDynamicDownloadFlag || !entry->IsDiffUpdateAllowed())
        return false;
    if (entry->GetCompressedSize() < 65536)
        return false;
    return std::llabs(entry->GetUncompressedSize() - existingSize) <= entry->GetCompressedSize();
}

void ContentProtocolPackage::CreatePatchBuilder()
{
    if (mPatchBuilder)
        return;
    LOG_EVENT << logPrefix() << "Creating PatchBuilder.";
    mRejectedPatchFileCount = 0;
    const bool batch = static_cast<bool>(Velmar::Services::readSetting(Velmar::Services::SETTING_BatchDownloadPatchFiles));
    mPatchBuilder = PatchBuilderFactory::Create(mUnpackDirectory, mProductId, mGameTitle, mSession, !mMandatoryFlag,
                                                batch);
    if (!mPatchBuilder) {
        LOG_ERROR << logPrefix() << "Unable to create a PatchBuilder.";
        return;
    }
    connect(mPatchBuilder, &PatchBuilder::InitializeMetadataProgress, this,
            &ContentProtocolPackage::onPatchBuilderInitializeMetadataProgress, Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::InitializeRejectFiles, this,
            &ContentProtocolPackage::onPatchBuilderInitializeRejectFiles, Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::Initialized, this, &ContentProtocolPackage::onPatchBuilderInitialized,
            Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::PatchFileProgress, this, &ContentProtocolPackage::onPatchBuilderFileProgress,
            Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::PatchFileComplete, this, &ContentProtocolPackage::onPatchBuilderFileComplete,
            Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::Complete, this, &ContentProtocolPackage::onPatchBuilderComplete,
            Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::Paused, this, &ContentProtocolPackage::onPatchBuilderPaused,
            Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::Canceled, this, &ContentProtocolPackage::onPatchBuilderCanceled,
            Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::PatchFatalError, this, &ContentProtocolPackage::onPatchBuilderFatalError,
            Qt::QueuedConnection);
    connect(mPatchBuilder, &PatchBuilder::ProcessingPatchFile, this, &ContentProtocolPackage::PatchingFile,
            Qt::QueuedConnection);
}

qint64 ContentProtocolPackage::GetNextPatchBuilderId()
{
    CreatePatchBuilder();
    return mPatchBuilder ? mPatchBuilder->NextDiffFileId() : -1;
}

void ContentProtocolPackage::DestroyPatchBuilder()
{
    if (!mPatchBuilder)
        return;
    LOG_EVENT << logPrefix() << "Destroying PatchBuilder.";
    // Signals already queued from the builder must not reach the next job.
    disconnect(mPatchBuilder, nullptr, this, nullptr);
    PatchBuilderFactory::Destroy(mPatchBuilder);
    mPatchBuilder = nullptr;
    mPatchBuilderInitialized = false;
}

void ContentProtocolPackage::onPatchBuilderInitializeMetadataProgress(qint64 processed, qint64 total)
{
    if (mPatchBuilderStats.totalReceived() == 0 && mPatchBuilderStats.totalSize() != total)
        mPatchBuilderStats.onStart(total, 0);
    const qint64 delta = processed - mPatchBuilderStats.totalReceived();
    if (delta < 0)
        return;
    mPatchBuilderStats.onDataReceived(static_cast<quint32>(delta));
    LOG_DEBUG << logPrefix() << "Patch Builder Initialize Progress ; Processed: " << processed << " Total: " << total;
    emit NonTransferProgress(processed, total, static_cast<qint64>(mPatchBuilderStats.bps()),
                             mPatchBuilderStats.estimatedTimeToCompletion(false));
}

void ContentProtocolPackage::onPatchBuilderInitializeRejectFiles(DiffFileErrorList rejected)
{
    for (const DiffFileError& item : rejected) {
        const auto patch = mDiffPatchMetadata.find(item.first);
        if (patch == mDiffPatchMetadata.end())
            continue;
        PackageFileEntry* entry = patch->entry;
        auto meta = mEntryMetadata.find(entry);
        if (meta != mEntryMetadata.end()) {
            ++mRejectedPatchFileCount;
            meta->patched = false;
            meta->diffFileId = -1;
            meta->compressedBytesDone = 0;
            meta->uncompressedBytesDone = 0;
            mUncompressedBytesTotal += entry->GetUncompressedSize();
            mCompressedBytesTotal += entry->GetCompressedSize();
        }
        mDiffPatchMetadata.erase(patch);
        LOG_DEBUG << logPrefix() << "Removed file rejected by PatchBuilder: "
                  << (entry ? entry->GetFileName() : QString()) << " Reason: " << item.second;
    }
}

void ContentProtocolPackage::onPatchBuilderInitialized(qint64 remoteBytes)
{
    mPatchBuilderInitialized = true;
    mPatchBuilderStats.onFinished();
    ComputeDownloadJobSizeEnd(true, remoteBytes);
}

void ContentProtocolPackage::onPatchBuilderFileProgress(DiffFileId id, qint64 written, qint64 total)
{
    const auto patch = mDiffPatchMetadata.find(id);
    if (patch == mDiffPatchMetadata.end())
        return;
    LOG_DEBUG << logPrefix() << "Patch Builder Progress for File: "
              << (patch->entry ? patch->entry->GetFileName() : QString()) << " Processed: " << written
              << " Total: " << total;
    const qint64 delta = written - patch->bytesProcessed;
    patch->bytesProcessed = written;
    patch->bytesTotal = total;
    if (delta <= 0)
        return;
    mUncompressedBytesDone += delta;
    mCompressedBytesDone += delta;
    if (mProtocolState != ContentProtocolRunning)
        return;
    const qint64 now = static_cast<qint64>(GetTick());
    mUnpackRateWindow.addSample(delta, now);
    mDownloadRateWindow.addSample(delta, now);
    mTransferStats.onDataReceived(static_cast<quint32>(delta));
    if (mUncompressedBytesDone == mUncompressedBytesTotal || checkToSendThrottledUpdate())
        SendProgressUpdate();
}

void ContentProtocolPackage::onPatchBuilderFileComplete(DiffFileId id)
{
    const auto patch = mDiffPatchMetadata.find(id);
    if (patch == mDiffPatchMetadata.end())
        return;
    PackageFileEntry* entry = patch->entry;
    auto meta = entry ? mEntryMetadata.find(entry) : mEntryMetadata.end();
    if (!entry || meta == mEntryMetadata.end()) {
        LOG_ERROR << logPrefix() << "Patch Builder could not find PackageFileEntry for DiffID: " << id;
        return;
    }
    const QString path = GetFileFullPath(meta->name);
    qint64 size = 0;
    if (EnvUtils::GetFileDetailsNative(path, size)) {
        patch->bytesProcessed = patch->bytesTotal;
        meta->uncompressedBytesDone = size;
        meta->compressedBytesDone = entry->GetCompressedSize();
        LOG_EVENT << logPrefix() << "Patch Builder COMPLETED for File: " << entry->GetFileName();
        patch->complete = true;
        if (mCrcMap) {
            const QString key = GetCRCMapFilePath(meta->name);
            mCrcMap->AddModify(key, entry->GetFileCRC(), entry->GetUncompressedSize(), mCrcMapKey);
            mCrcMap->SetBytesBuilt(key, patch->bytesProcessed);
            mCrcMap->SetJobId(key, mJobId);
        }
    } else {
        LOG_ERROR << logPrefix() << "Patch Builder could not find file on disk for file: " << entry->GetFileName()
                  << " at full path: " << path;
    }
    if (mUpdateFlag && mMandatoryFlag) {
        int osError = 0;
        if (!DestagePackageFileEntry(entry, osError)) {
            signalError(ProtocolError::DestageFailed, osError, __LINE__, __FUNCTION__);
            Pause(false);
            LOG_ERROR << logPrefix() << "Failed to destage file " << entry->GetFileName() << " - ErrorCode: " << osError;
        }
    }
}

void ContentProtocolPackage::onPatchBuilderComplete()
{
    mDiffPatchMetadata.clear();
    LOG_EVENT << logPrefix() << "Patch Builder Finished";
    GetTelemetryInterface()->Metric_DL_PKG3_SUCCESS(mProductId.toUtf8().constData());
    ScanForCompletion();
    CheckTransferState();
}

void ContentProtocolPackage::onPatchBuilderPaused()
{
    mDiffPatchMetadata.clear();
    LOG_EVENT << logPrefix() << "Patch Builder Paused";
    ScanForCompletion();
    CheckTransferState();
}

void ContentProtocolPackage::onPatchBuilderCanceled()
{
    mDiffPatchMetadata.clear();
    LOG_EVENT << logPrefix() << "Patch Builder Canceled";
    ScanForCompletion();
    CheckTransferState();
}

void ContentProtocolPackage::onPatchBuilderFatalError(DownloadErrorInfo error)
{
    if (!mPatchBuilder)
        return;
    if (mPatchBuilderInitialized) {
        GetTelemetryInterface()->Metric_DL_PKG3_ERROR(mProductId.toUtf8().constData(),
                                                      static_cast<unsigned int>(error.type),
                                                      static_cast<unsigned int>(error.code),
                                                      error.contextText.toUtf8().constData());
        DestroyPatchBuilder();
        mDiffPatchMetadata.clear();
        Pause(false);
        emit IContentProtocol_Error(error);
        return;
    }
    mPatchBuilderStats.onFinished();
    GetTelemetryInterface()->Metric_DL_PKG3_CANCELED(mProductId.toUtf8().constData(),
                                                     static_cast<unsigned int>(error.type),
                                                     static_cast<unsigned int>(error.code));
    ComputeDownloadJobSizeEnd(false, 0);
}

} // namespace Downloader
} // namespace Velmar
