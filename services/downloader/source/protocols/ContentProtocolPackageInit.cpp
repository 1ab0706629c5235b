// The package protocol's initialisation: the session, the zip directory or the saved manifest,
// the CRC map against the disk, and the size of the job.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/common/DiskUtil.h"
#include "services/debug/DebugService.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/downloader/CRCMapVerifyProgressProxy.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/LogHelpers.h"
#include "services/downloader/source/protocols/ContentProtocolUtilities.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>

namespace Velmar {
namespace Downloader {

namespace {

bool settingOn(const Velmar::Services::Setting& setting)
{
    return static_cast<bool>(Velmar::Services::readSetting(setting));
}

} // namespace

void ContentProtocolPackage::Initialize(const QString& url, const QString& unpackPath, bool isDisc)
{
    VELMAR_REPOST_OFF_THREAD(url, unpackPath, isDisc);
    if (settingOn(Velmar::Services::SETTING_LogDownload)) {
        // Only the safe form: a token in the query must never reach the log.
        LOG_ERROR << logPrefix() << " Initializing this protocol with URL (" << LogHelpers::logSafeDownloadUrl(QUrl(url)) << ").";
    }
    switch (mProtocolState) {
    case ContentProtocolUnknown:
    case ContentProtocolPaused:
    case ContentProtocolCanceled:
    case ContentProtocolFinished:
    case ContentProtocolError:
        break;
    case ContentProtocolInitializing:
        LOG_ERROR << logPrefix() << "Already initializing this protocol with URL ("
                  << LogHelpers::logSafeDownloadUrl(QUrl(mSourceUrl)) << "), cannot reinitialize.";
        return;
    case ContentProtocolInitialized:
    case ContentProtocolStarting:
    case ContentProtocolResuming:
    case ContentProtocolRunning:
    case ContentProtocolPausing:
    case ContentProtocolCanceling:
        LOG_ERROR << logPrefix() << "Protocol is in a state [" << protocolStateString(mProtocolState)
                  << "] where it cannot be initialized.";
        return;
    default:
        LOG_ERROR << logPrefix() << "Protocol is in an unhandled state [" << protocolStateString(mProtocolState)
                  << "] for initialization check.";
        return;
    }

    setProtocolState(ContentProtocolInitializing);
    mIsDiscSource = isDisc;
    mInitializeEndWaitsForDisc = false;
    mDiscCrcErrorsEnabled = settingOn(Velmar::Services::SETTING_EnableQeshCRCErrors);
    mSteppedDownload = settingOn(Velmar::Services::SETTING_EnableSteppedDownload);
    mSourceUrl = mIsDiscSource && mCurrentDisc != 0 ? getPathForDisc(mCurrentDisc) : url;
    SetUnpackDirectory(unpackPath);
    LOG_EVENT << logPrefix() << "Initialize( " << LogHelpers::logSafeDownloadUrl(QUrl(url)) << " )";
    InitializeStart();
}

IDownloadSession* ContentProtocolPackage::createSession(bool forDiscChange)
{
    DownloadServiceOptions options;
    options.logId = mProductId;
    options.physicalMedia = mIsDiscSource;
    options.requiresLoginSession = mHasSession;
    options.diagnosticMode = !forDiscChange && settingOn(Velmar::Services::SETTING_EnableDiagnosticMode);
    options.loginSession = mSession;
    IDownloadSession* session = DownloadService::CreateDownloadSession(mSourceUrl, options);
    if (!session)
        return nullptr;
    {
        QMutexLocker locker(&mSessionLock);
        mDownloadSession = session;
    }
    // A session that was replaced may still have queued its end, an error or its start: taken
    // as the current session's, its end would destroy the new session and clear a run that has
    // just been initialised.
    const quint64 generation = ++mSessionGeneration;
    connect(
        session, &IDownloadSession::initialized, this,
        [this, generation, forDiscChange](qint64 contentLength) {
            if (generation != mSessionGeneration)
                return;
            if (forDiscChange)
                onDownloadSessionInitializedForDiscChange(contentLength);
            else
                onDownloadSessionInitialized(contentLength);
        },
        Qt::QueuedConnection);
    connect(
        session, &IDownloadSession::IDownloadSession_error, this,
        [this, generation](DownloadErrorInfo error) {
            if (generation == mSessionGeneration)
                onDownloadSessionError(error);
        },
        Qt::QueuedConnection);
    connect(
        session, &IDownloadSession::shutdownComplete, this,
        [this, generation]() {
            if (generation == mSessionGeneration)
                onDownloadSessionShutdown();
        },
        Qt::QueuedConnection);
    connect(session, &IDownloadSession::requestChunkAvailable, this,
            &ContentProtocolPackage::onDownloadRequestChunkAvailable, Qt::QueuedConnection);
    connect(session, &IDownloadSession::requestError, this, &ContentProtocolPackage::onDownloadRequestError,
            Qt::QueuedConnection);
    if (!forDiscChange) {
        connect(session, &IDownloadSession::requestPostponed, this,
                &ContentProtocolPackage::onDownloadRequestPostponed, Qt::QueuedConnection);
        connect(session, &IDownloadSession::priorityQueueOrderUpdate, this,
                &ContentProtocolPackage::DynamicChunkOrderUpdated, Qt::QueuedConnection);
    }
    return session;
}

void ContentProtocolPackage::InitializeStart()
{
    if (mForcedPause) {
        ClearRunState(true);
        return;
    }
    const QString suffix = QFileInfo(QUrl(mSourceUrl).path(QUrl::FullyDecoded)).suffix().toLower();
    mPackageType = suffix == QLatin1String("viv") ? 2 : 1;

    IDownloadSession* session = createSession(false);
    if (!session) {
        // Without a session nothing can be read: the failure is reported, never a quiet stop.
        LOG_ERROR << logPrefix() << "Unable to create a download session.";
        ClearRunState(true);
        signalError(ContentDownloadError::DownloadSessionFailure, 0, __LINE__, __FUNCTION__);
        return;
    }
    QMetaObject::invokeMethod(session, "initialize", Qt::QueuedConnection);
}

void ContentProtocolPackage::onDownloadSessionInitialized(qint64 contentLength)
{
    if (mForcedPause || mProtocolState != ContentProtocolInitializing) {
        ClearRunState(true);
        return;
    }
    LOG_EVENT << logPrefix() << "Download Session intialized; Content Length: " << contentLength;
    mCurrentDiscLength = contentLength;
    mDiscContentLengths[mCurrentDisc] = contentLength;
    InitializeConnected(contentLength);
}

void ContentProtocolPackage::InitializeConnected(qint64 contentLength)
{
    if (mForcedPause) {
        ClearRunState(true);
        return;
    }
    delete mPackageFile;
    mPackageFile = new PackageFile;
    if (!mCrcMap)
        mCrcMap = CRCMapFactory::instance()->getCRCMap(GetCRCMapFilename());
    const QString manifest = GetPackageManifestFilename();

    if (!mIsDiscSource || mCurrentDisc == 0) {
        if (QFile::exists(manifest))
            Velmar::Util::DiskUtil::DeleteFileWithRetry(manifest);
        LOG_EVENT << logPrefix() << "Reading central directory from data source.";
        DownloadErrorInfo error;
        bool read = false;
        bool verified = false;
        if (mPackageType == 1) {
            read = ContentProtocolUtilities::ReadZipCentralDirectory(mDownloadSession, contentLength, mGameTitle,
                                                                     mProductId, *mPackageFile, mDiscCount, error,
                                                                     &mPendingAsyncRequests, &mAsyncRequestDone,
                                                                     &mAsyncRequestLock);
            if (read)
                verified = ContentProtocolUtilities::VerifyPackageFile(mUnpackDirectory, contentLength, mGameTitle,
                                                                       mProductId, *mPackageFile);
        }
        // A forced pause breaks the read off from another thread: the run ends here without a
        // failure of its own.
        if (mForcedPause) {
            ClearRunState(true);
            return;
        }
        if (read && verified) {
            mFileStartDisc.clear();
            mDiscContentLengths.clear();
            mDataOffsetCache.clear();
            ChangeDisc();
            if (!mPackageFile->SaveManifestFile(manifest)) {
                const int system = errno;
                ClearRunState(true);
                LOG_ERROR << logPrefix() << "Unable to save package manifest, error code " << system;
                signalError(ContentDownloadError::IOWriteFailed, system, __LINE__, __FUNCTION__);
                return;
            }
        } else {
            if (read) {
                LOG_ERROR << logPrefix() << "Package file failed validation.";
                error.type = ContentDownloadError::ZipOffsetCalculationFailed;
                error.code = 0;
                error.sourceFile = QStringLiteral(__FILE__);
                error.sourceLine = __LINE__;
                error.sourceFunction = QString::fromLatin1(__FUNCTION__);
                GetTelemetryInterface()->Metric_DL_POPULATE_ERROR(
                    mProductId.toUtf8().constData(), ErrorTranslator::ErrorString(error.type).toUtf8().constData(), 0,
                    __FILE__, __LINE__);
            }
            LOG_ERROR << logPrefix() << "Unable to load package file directory!";
            ClearRunState(true);
            emit IContentProtocol_Error(error);
            return;
        }
    } else {
        // Whatever a later disc's manifest names is checked as a fresh directory would be.
        if (QFile::exists(manifest) && mPackageFile->LoadFromManifest(manifest)
            && ContentProtocolUtilities::VerifyPackageFile(mUnpackDirectory, 0, mGameTitle, mProductId, *mPackageFile)) {
            LOG_EVENT << logPrefix() << "Successfully read Qesh central directory from cache.";
        } else {
            GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(mProductId.toUtf8().constData(),
                                                               "InitializeConnectedFileQeshRead",
                                                               manifest.toUtf8().constData(), __FUNCTION__, __LINE__, 0);
            LOG_ERROR << logPrefix() << "Failed to read Qesh central directory from cache.";
            signalError(ContentDownloadError::ContentInvalid, 0, __LINE__, __FUNCTION__);
            return;
        }
    }
    mPackageFile->SetDestination(mUnpackDirectory);
    mPackageFile->SetProductString(mProductId);
    InitializeVerify();
}

void ContentProtocolPackage::InitializeVerify()
{
    if (mForcedPause) {
        ClearRunState(true);
        return;
    }
    if (mSkipCrcVerification) {
        InitializeEnd();
        return;
    }
    LOG_DEBUG << logPrefix() << "Loading CRC map";
    ProcessCRCMap();
}

bool ContentProtocolPackage::ProcessCRCMap()
{
    Velmar::Services::DebugService::startTimer(QStringLiteral("ContentProtocolPackage::ProcessCRCMap"));
    bool quick = !mRepairFlag;
    if (!mCrcMap->IsLoaded() && !mCrcMap->Load()) {
        LOG_WARNING << logPrefix() << "WARNING: Unable to load CRC Map from: " << GetCRCMapFilename();
        mCrcMap->Clear();
        mCrcMap->ClearDiskFile();
        if (mUpdateFlag) {
            LOG_WARNING << logPrefix() << "Upgrading update to repair due to CRC map load failure.";
            quick = false;
            SetRepairFlag(true);
        }
    }

    bool untracked = false;
    // A file in the map whose copy is gone leaves it; a file on disk the map lacks joins it
    // untrusted (CRC 0), which makes the job a repair.
    const auto reconcile = [&](const QString& key, const QString& full) {
        bool exists = false;
        qint64 size = 0;
        bool ignored = false;
        GetFileDetails(full, false, exists, size, ignored);
        if (mCrcMap->Contains(key)) {
            if (exists)
                mCrcMap->SetContentId(key, mCrcMapKey);
            else
                mCrcMap->Remove(key);
        } else if (exists) {
            LOG_WARNING << logPrefix() << "File exists on disk but not in CRC map:" << key;
            mCrcMap->AddModify(key, 0, size, mCrcMapKey);
            untracked = true;
        }
    };
    for (const PackageFileEntry* entry : mPackageFile->GetEntries()) {
        if (entry->IsDirectory() || !entry->IsIncluded())
            continue;
        const QString& name = entry->GetFileName();
        reconcile(GetCRCMapFilePath(name), GetFileFullPath(name));
        if (ShouldStageFile(name))
            reconcile(GetCRCMapFilePath(GetStagedFilename(name)), GetFileFullPath(GetStagedFilename(name)));
    }
    if (untracked) {
        LOG_WARNING << logPrefix()
                    << "Upgrading to repair due to untracked files being found  (see previous messages).";
        quick = false;
        SetRepairFlag(true);
    }

    LOG_EVENT << logPrefix() << "Verifying CRC Map...";
    if (mCrcMapKey.isEmpty())
        LOG_WARNING << logPrefix() << "CRC map key is an empty string. Content = " << mProductId;

    QString root = mUnpackDirectory;
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    if (!mCrcPathPrefix.isEmpty() && root.endsWith(mCrcPathPrefix, Qt::CaseInsensitive)) {
        root.chop(mCrcPathPrefix.size());
        if (!root.endsWith(QLatin1Char('/')))
            root += QLatin1Char('/');
    }
    mCrcVerifyProxy = mCrcMap->VerifyBegin(quick, root, mCrcMapKey);
    connect(mCrcVerifyProxy, &CRCMapVerifyProgressProxy::verifyProgress, this,
            &ContentProtocolPackage::onCRCVerifyProgress, Qt::QueuedConnection);
    connect(mCrcVerifyProxy, &CRCMapVerifyProgressProxy::verifyCompleted, this,
            &ContentProtocolPackage::onCRCVerifyCompleted, Qt::QueuedConnection);
    mCrcVerifyProxy->Start();
    Velmar::Services::DebugService::markTimer(QStringLiteral("ContentProtocolPackage::ProcessCRCMap"));
    return true;
}

void ContentProtocolPackage::onCRCVerifyProgress(qint64 a, qint64 b, qint64 c, qint64 d)
{
    if ((mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling) && mCrcVerifyProxy)
        mCrcVerifyProxy->Cancel();
    emit NonTransferProgress(a, b, c, d);
}

void ContentProtocolPackage::onCRCVerifyCompleted()
{
    if (mCrcMap && mCrcVerifyProxy) {
        mCrcMap->VerifyEnd(mCrcVerifyProxy);
        mCrcVerifyProxy = nullptr;
    }
    InitializeVerified();
}

void ContentProtocolPackage::InitializeVerified()
{
    if (mForcedPause) {
        ClearRunState(true);
        return;
    }
    LOG_EVENT << logPrefix() << "CRC Calculation Complete.";
    if (mProtocolState == ContentProtocolPausing || mProtocolState == ContentProtocolCanceling
        || mProtocolState == ContentProtocolCanceled) {
        LOG_WARNING << logPrefix() << "User canceled CRC verify";
        ClearRunState(true);
        return;
    }
    InitializeEnd();
}

void ContentProtocolPackage::InitializeEnd()
{
    if (mForcedPause) {
        ClearRunState(true);
        return;
    }
    if (mIsDiscSource && !IsDiscAvailable(mRequestedDisc)) {
        ClearRunState(true);
        signalError(ContentDownloadError::ContentUnavailable, 0, __LINE__, __FUNCTION__);
        return;
    }
    // Requests are cut at the end of the disc: a start right after Initialized must not meet the
    // length of the span the directory was read from.
    if (mIsDiscSource && mCurrentDiscLength < 0) {
        mInitializeEndWaitsForDisc = true;
        return;
    }
    mInitialized = true;
    setProtocolState(ContentProtocolInitialized);
    if (mRepairFlag)
        GetTelemetryInterface()->Metric_REPAIRINSTALL_REQUESTED(mProductId.toUtf8().constData());
    LOG_EVENT << logPrefix() << "Initialization complete.";
    emit Initialized();
}

void ContentProtocolPackage::InitializeFail(int code)
{
    setProtocolState(ContentProtocolUnknown);
    signalError(ContentDownloadError::DownloadSessionFailure, code, __LINE__, __FUNCTION__);
}

void ContentProtocolPackage::GetContentLength()
{
    VELMAR_REPOST_OFF_THREAD();
    if (mUncompressedBytesTotal != 0) {
        FinishGetContentLength();
        return;
    }
    if (mForcedPause) {
        LOG_EVENT << "Unable to retrieve content length after forced pause.";
        ClearRunState(true);
        return;
    }
    if (!ComputeDownloadJobSizeBegin()) {
        const int system = errno;
        LOG_ERROR << logPrefix() << "Unable to setup package file entry map";
        ClearRunState(true);
        signalError(ContentDownloadError::IOCreateOpenFailed, system, __LINE__, __FUNCTION__);
    }
}

bool ContentProtocolPackage::ComputeDownloadJobSizeBegin()
{
    LOG_EVENT << logPrefix() << "Computing download job size.";
    Velmar::Services::DebugService::startTimer(QStringLiteral("ContentProtocolPackage::ComputeDownloadJobSize"));
    if (!mPackageFile) {
        Velmar::Services::DebugService::markTimer(QStringLiteral("ContentProtocolPackage::ComputeDownloadJobSize"));
        return false;
    }
    return ProcessPackageFileEntryMap();
}

void ContentProtocolPackage::ComputeDownloadJobSizeEnd(bool patchBuilderDone, qint64 patchBytes)
{
    if (patchBuilderDone) {
        mUncompressedBytesTotal += patchBytes;
        mCompressedBytesTotal += patchBytes;
        qint64 patched = 0;
        qint64 nonPatched = 0;
        for (auto meta = mEntryMetadata.cbegin(); meta != mEntryMetadata.cend(); ++meta)
            (meta->patched ? patched : nonPatched) += meta.key()->GetCompressedSize();
        LOG_EVENT << logPrefix() << " Patch Builder Statistics - Total Patch Size (Pkg3): " << nonPatched + patchBytes
                  << " Total Size (Pkg2): " << nonPatched + patched << " Non-Patched Portion: " << nonPatched
                  << " Patched Portion (Actual): " << patchBytes << " Patched Portion (Total): " << patched
                  << " Savings: " << patched - patchBytes;
        GetTelemetryInterface()->Metric_DL_PKG3_SUMMARY(
            mProductId.toUtf8().constData(), static_cast<unsigned>(mJobFileCount),
            static_cast<unsigned>(mDiffPatchMetadata.size()), static_cast<unsigned>(mRejectedPatchFileCount),
            static_cast<std::uint64_t>(mNewFileBytes), static_cast<std::uint64_t>(nonPatched + patched),
            static_cast<std::uint64_t>(nonPatched + patchBytes), static_cast<std::uint64_t>(nonPatched),
            static_cast<std::uint64_t>(patchBytes), static_cast<std::uint64_t>(patched - patchBytes),
            static_cast<std::uint64_t>(mPatchBuilderStats.historicBps()));
    } else if (mPatchBuilder) {
        // The builder failed or refused: every file is fetched whole.
        mDifferentialFlag = false;
        DestroyPatchBuilder();
        ProcessPackageFileEntryMap();
        return;
    }
    LOG_EVENT << logPrefix() << "Computed Download Job Size: " << mUncompressedBytesTotal;
    if (mRepairFlag) {
        int files = 0;
        if (mPackageFile)
            for (const PackageFileEntry* entry : mPackageFile->GetEntries())
                files += entry->IsDirectory() ? 0 : 1;
        LOG_EVENT << logPrefix() << "Repairing " << mJobFileCount << " files of " << files << " total files.";
        GetTelemetryInterface()->Metric_REPAIRINSTALL_VERIFYFILESCOMPLETED(mProductId.toUtf8().constData());
        GetTelemetryInterface()->Metric_REPAIRINSTALL_FILES_STATS(mProductId.toUtf8().constData(),
                                                                  static_cast<unsigned>(mJobFileCount),
                                                                  static_cast<unsigned>(files));
    }
    Velmar::Services::DebugService::markTimer(QStringLiteral("ContentProtocolPackage::ComputeDownloadJobSize"));
    if (mCrcMap)
        mCrcMap->Save();
    if (mProtocolState == ContentProtocolInitialized)
        FinishGetContentLength();
    else
        TransferStartJobReady();
}

void ContentProtocolPackage::FinishGetContentLength()
{
    if (mInitialized) {
        LOG_EVENT << logPrefix() << "GetContentLength() - Returned: " << mUncompressedBytesTotal;
        emit ContentLength(mUncompressedBytesTotal, mCompressedBytesTotal);
        return;
    }
    LOG_ERROR << logPrefix() << "Protocol is not initialized, cannot request content length.";
    signalError(ContentDownloadError::CommandInvalid, 0, __LINE__, __FUNCTION__);
}

} // namespace Downloader
} // namespace Velmar
