#include "services/downloader/source/protocols/PatchBuilder.h"
#include "services/downloader/source/protocols/PatchBuilderFactory.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/source/io/UnpackTypes.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PatchFileJob.h"
#include "oslayer/ErrorMapping.h"
#include "services/log/Logger.h"
#include "support/io/File.h"
#include "support/stdc/Print.h"

#include <QFile>
#include <QThread>

#include <cstdarg>

namespace Velmar {
namespace Downloader {

namespace {

struct PatchErrorRow {
    int errorId;
    qint32 type;
};

// Patch error ids and the download error types they stand for, searched top down both ways.
const PatchErrorRow kPatchErrorRows[] = {
    {0, 0},
    {-1, PatchBuilderError::UNKNOWN},
    {0x2000, PatchBuilderError::FileOpenFailure},
    {0x2001, PatchBuilderError::FileReadFailure},
    {0x2002, PatchBuilderError::FileReadTruncate},
    {0x2003, PatchBuilderError::FileWriteFailure},
    {0x2004, PatchBuilderError::FilePosFailure},
    {0x2005, PatchBuilderError::FileCloseFailure},
    {0x2006, PatchBuilderError::FileCorrupt},
    {0x2007, PatchBuilderError::FileRemoveError},
    {0x2008, PatchBuilderError::FileNameLength},
    {0x2009, PatchBuilderError::FilePathLength},
    {0x200A, PatchBuilderError::FileNotFound},
    {0x200B, PatchBuilderError::FileNotSpecified},
    {0x200C, PatchBuilderError::FileRenameError},
    {0x200D, PatchBuilderError::FileCreateError},
    {0x2020, PatchBuilderError::DirCreateError},
    {0x2021, PatchBuilderError::DirReadError},
    {0x2022, PatchBuilderError::DirRenameError},
    {0x2023, PatchBuilderError::DirRemoveError},
    {0x3000, PatchBuilderError::XMLError},
    {0x4000, PatchBuilderError::MemoryFailure},
    {0x5000, PatchBuilderError::URLError},
    {0x6000, PatchBuilderError::ThreadError},
    {0x7000, PatchBuilderError::ServerError},
    {0x8000, DownloadError::HttpError},
    {0x8001, DownloadError::HttpError},
    {0x8002, DownloadError::HttpError},
    {0x8003, DownloadError::HttpError},
    {0x8004, DownloadError::HttpError},
    {0x8005, DownloadError::HttpError},
    {0x8006, DownloadError::HttpError},
    {0x8007, DownloadError::HttpError},
    {0x8008, DownloadError::HttpError},
    {0x8009, DownloadError::HttpError},
    {0x800A, DownloadError::HttpError},
    {0x800B, DownloadError::HttpError},
    {0x800C, DownloadError::HttpError},
};
static_assert(sizeof(kPatchErrorRows) / sizeof(kPatchErrorRows[0]) == 38, "one row per mapped id");

} // namespace

PatchBuilder::PatchBuilder(const QString& rootPath, const QString& productId, const QString& gameTitle,
    const SessionWeakRef& sessionRef, bool deferLocalCopy, bool batchDownload)
    : mDeferLocalCopy(deferLocalCopy)
    , mBatchDownload(batchDownload)
    , mSessionRef(sessionRef)
    , mRootPath(rootPath)
    , mProductId(productId)
    , mGameTitle(gameTitle)
    , mLogPrefix(QStringLiteral("[Game Title: %1] [ProductID: %2]").arg(gameTitle, productId))
{
    Yarro::Patch::SetDebugTraceHandler(this, nullptr);
    LOG_EVENT << logPrefix();
    LOG_EVENT << "Constructed patch builder.";
}

PatchBuilder::~PatchBuilder()
{
    Shutdown();
    Yarro::Patch::ClearDebugTraceHandler(this);
    LOG_EVENT << logPrefix();
    LOG_EVENT << "Destroyed patch builder.";
    PatchBuilderFactory::builderDestroyed(this);
}

bool PatchBuilder::onBuilderThread() const
{
    return QThread::currentThread() == thread();
}

bool PatchBuilder::stoppedOrFailed()
{
    return mStopRequested.load() || !IsOk();
}

void PatchBuilder::logFormatted(int level, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    const int length = Yarro::StdC::Vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0)
        return;
    const Velmar::Services::LogMsgType logLevel = static_cast<Velmar::Services::LogMsgType>(level);
    VELMAR_LOG(logLevel) << logPrefix();
    VELMAR_LOG(logLevel) << text;
}

void PatchBuilder::HandleDebugTrace(const char* text, void*)
{
    HandleYarroPatchDebugTrace(text);
}

void PatchBuilder::HandleYarroPatchDebugTrace(const char* trace)
{
    LOG_EVENT << logPrefix();
    LOG_EVENT << trace;
}

// ---- public operations ----

void PatchBuilder::Initialize(QString syncPackageUrl, PatchBuilderFileMetadataQList files)
{
    if (!onBuilderThread()) {
        QMetaObject::invokeMethod(this, "Initialize", Qt::QueuedConnection, Q_ARG(QString, syncPackageUrl),
            Q_ARG(Velmar::Downloader::PatchBuilderFileMetadataQList, files));
        return;
    }
    logFormatted(Velmar::Services::LogEvent, "Initialized patch builder, files to patch: %d", int(files.size()));
    mState = Begin;
    mStopRequested.store(false);
    Shutdown(); // no session, no directory, no jobs, no requests
    mSyncPackageUrl = syncPackageUrl;
    mDiffBytesTotal = mDiffBytesReceived = mBaseBytesTotal = mBaseBytesScanned = 0;
    mRemoteBytesTotal = mRemoteBytesReceived = mLocalBytesTotal = mLocalBytesCopied = 0;
    mProgressJob = nullptr;
    mProgressBytes = 0;
    mUnexplainedCancel = false;
    for (const PatchBuilderFileMetadata& metadata : files) {
        std::unique_ptr<PatchFileJob> job(new PatchFileJob);
        job->metadata = metadata;
        job->fileName = metadata.fileName.toUtf8().toStdString();
        job->stagedFileName = metadata.stagedFileName.toUtf8().toStdString();
        job->diffDownload.job = job.get();
        mJobs.push_back(std::move(job));
    }

    DownloadServiceOptions options;
    options.logId = mProductId;
    options.hostText = QString();
    options.physicalMedia = false;
    options.requiresLoginSession = true;
    options.loginSession = mSessionRef;
    mDownloadSession = DownloadService::CreateDownloadSession(mSyncPackageUrl, options);
    connect(mDownloadSession, &IDownloadSession::initialized, this, &PatchBuilder::onDownloadSessionInitialized,
        Qt::QueuedConnection);
    connect(mDownloadSession, &IDownloadSession::IDownloadSession_error, this, &PatchBuilder::onDownloadSessionError,
        Qt::QueuedConnection);
    connect(mDownloadSession, &IDownloadSession::shutdownComplete, this, &PatchBuilder::onDownloadSessionShutdown,
        Qt::QueuedConnection);
    connect(mDownloadSession, &IDownloadSession::requestChunkAvailable, this,
        &PatchBuilder::onDownloadRequestChunkAvailable, Qt::QueuedConnection);
    connect(mDownloadSession, &IDownloadSession::requestError, this, &PatchBuilder::onDownloadRequestError,
        Qt::QueuedConnection);
    mDownloadSession->initialize();
}

void PatchBuilder::Start()
{
    if (!onBuilderThread()) {
        QMetaObject::invokeMethod(this, "Start", Qt::QueuedConnection);
        return;
    }
    if (stoppedOrFailed()) {
        FinishIfIdle();
        return;
    }
    emit Started();
    BeginStateDownloadingDestinationFiles();
}

void PatchBuilder::Pause()
{
    mStopRequested.store(true);
    mCancelRequested.store(false);
    if (!onBuilderThread()) {
        QMetaObject::invokeMethod(this, "Pause", Qt::QueuedConnection);
        return;
    }
    StopAllTransfers();
    FinishIfIdle();
}

void PatchBuilder::Cancel()
{
    mStopRequested.store(true);
    mCancelRequested.store(true);
    if (!onBuilderThread()) {
        QMetaObject::invokeMethod(this, "Cancel", Qt::QueuedConnection);
        return;
    }
    StopAllTransfers();
    DeleteAllTempFiles();
    FinishIfIdle();
}

void PatchBuilder::ClearTempFilesForEntry(const QString& root, const QString& fileName, const QString& stagedFileName)
{
    // The names come from the caller's package model: one that could leave the root deletes nothing.
    if (!IsContainedPackageName(fileName) || !IsContainedPackageName(stagedFileName)) {
        LOG_ERROR << "PatchBuilder: Refusing to clear files of a name outside the root: " << fileName << " / "
                  << stagedFileName;
        return;
    }
    const QString paths[] = {
        root + fileName + QStringLiteral(".yarroPatchDiff.yarroPatchTemp"),
        root + fileName + QStringLiteral(".yarroPatchDiff"),
        root + stagedFileName + QStringLiteral(".yarroPatchBFI"),
        root + stagedFileName + QStringLiteral(".yarroPatchTemp"),
    };
    for (const QString& path : paths) {
        if (QFile::exists(path) && !QFile::remove(path))
            LOG_ERROR << "PatchBuilder: Unable to remove file: " + path;
    }
}

// ---- stopping ----

void PatchBuilder::StopAllTransfers()
{
    if (mActiveRequests.isEmpty() || !mDownloadSession)
        return;
    LOG_EVENT << logPrefix();
    LOG_EVENT << "Stopping all transfers...";
    mDownloadSession->shutdown();
}

void PatchBuilder::DeleteAllTempFiles()
{
    for (auto& job : mJobs)
        DeleteJobTempFiles(*job);
}

void PatchBuilder::FinishIfIdle()
{
    if (!mActiveRequests.isEmpty())
        return;
    if (!stoppedOrFailed()) {
        if (!mUnexplainedCancel)
            return;
        // The session ended the last request on its own: the run cannot go on and must say so.
        RaiseFatalError(DownloadError::DownloadWorkerCancelled, 0, nullptr, __LINE__, __FUNCTION__);
    }
    Shutdown();
    if (mStopRequested.load()) {
        if (mCancelRequested.load())
            emit Canceled();
        else
            emit Paused();
    }
}

void PatchBuilder::Shutdown()
{
    if (mState == Constructed)
        return; // never initialized: nothing to shut down
    LOG_EVENT << logPrefix();
    LOG_EVENT << "PatchBuilder Shutdown.";
    mActiveRequests.clear();
    mRequestInHand = -1;
    for (auto& job : mJobs) {
        closeJobWriters(*job);
        job->error.ClearError();
    }
    mJobs.clear();
    mSyncPackage.reset();
    if (mDownloadSession) {
        IDownloadSession* session = mDownloadSession;
        mDownloadSession = nullptr;
        disconnect(session, nullptr, this, nullptr);
        DownloadService::DestroyDownloadSession(session);
    }
}

// ---- failures ----

qint32 PatchBuilder::ContentDownloadErrorForPatchError(int errorId)
{
    for (const PatchErrorRow& row : kPatchErrorRows) {
        if (row.errorId == errorId)
            return row.type;
    }
    return PatchBuilderError::UNKNOWN;
}

int PatchBuilder::PatchErrorForContentDownloadError(qint32 type)
{
    for (const PatchErrorRow& row : kPatchErrorRows) {
        if (row.type == type)
            return row.errorId;
    }
    return -1;
}

QString PatchBuilder::FormatPatchError(Yarro::Patch::Error& error)
{
    // One pass over every placeholder: a description holding "%2" stays as it is.
    return QStringLiteral("YarroPatch error: %1 [Class: %2 SysErr: %3 ErrId: %4] at (%5:%6) Ctx: %7")
        .arg(QString::fromUtf8(error.GetDescription().c_str()), QString::number(error.mErrorClass),
            QString::number(error.mSystemErrorId), QString::number(error.mErrorId),
            QString::fromUtf8(error.mSourceFile.c_str()), QString::number(error.mSourceLine),
            QString::fromUtf8(error.mContext.c_str()));
}

void PatchBuilder::RaiseFatalError(const DownloadErrorInfo& info, PatchFileJob* job)
{
    SetError(
        Yarro::Patch::Error(Yarro::Patch::kErrorClassPatch, info.code, PatchErrorForContentDownloadError(info.type),
            YarroSTL::string8(), info.sourceFile.toUtf8().constData(), info.sourceLine));
    failJob(job, info);
}

void PatchBuilder::RaiseFatalError(Yarro::Patch::Error error, PatchFileJob* job, int line, const char* function)
{
    DownloadErrorInfo info;
    info.type = ContentDownloadErrorForPatchError(error.mErrorId);
    info.code = error.mSystemErrorId;
    info.contextText = FormatPatchError(error);
    info.sourceFile = QStringLiteral(__FILE__);
    info.sourceLine = line;
    info.sourceFunction = QString::fromLatin1(function);
    SetError(error);
    failJob(job, info);
}

void PatchBuilder::RaiseFatalError(qint32 type, qint32 code, PatchFileJob* job, int line, const char* function)
{
    DownloadErrorInfo info;
    info.type = type;
    info.code = code;
    info.sourceFile = QStringLiteral(__FILE__);
    info.sourceLine = line;
    info.sourceFunction = QString::fromLatin1(function);
    RaiseFatalError(info, job);
}

void PatchBuilder::failJob(PatchFileJob* job, const DownloadErrorInfo& info)
{
    if (job) {
        if (job->error.IsOk())
            job->error.SetError(mError);
        closeJobRequests(*job);
        closeJobWriters(*job);
        DeleteJobTempFiles(*job);
    }
    emit PatchFatalError(info);
}

void PatchBuilder::closeJobRequests(PatchFileJob& job)
{
    for (auto it = mActiveRequests.begin(); it != mActiveRequests.end();) {
        if (it.value()->job != &job) {
            ++it;
            continue;
        }
        const RequestId id = it.key();
        it = mActiveRequests.erase(it);
        // The request whose chunk is being handled is closed once the chunk is given back.
        if (id == mRequestInHand)
            mCloseInHand = true;
        else if (mDownloadSession)
            mDownloadSession->closeRequest(id);
    }
    job.spanDownloads.clear();
}

void PatchBuilder::closeJobWriters(PatchFileJob& job)
{
    if (job.diffWriter.IsOpen())
        job.diffWriter.Close();
    if (job.builtFileInfo.FileStreamTemp.IsOpen())
        job.builtFileInfo.FileStreamTemp.Close();
}

bool PatchBuilder::DeleteJobTempFiles(PatchFileJob& job)
{
    bool removed = true;
    const std::string* paths[] = {&job.destinationTempPath, &job.builtFileInfoPath, &job.diffPath, &job.diffTempPath};
    for (const std::string* path : paths) {
        if (path->empty() || !Yarro::IO::File::Exists(path->c_str()))
            continue;
        if (!Yarro::IO::File::Remove(path->c_str())) {
            job.error.SetError(Yarro::Patch::Error(Yarro::Patch::kErrorClassPatch, int(oslayer::GetLastError()),
                Yarro::Patch::kErrorFileRemove, YarroSTL::string8(path->c_str()), __FILE__, __LINE__));
            removed = false;
        }
    }
    return removed;
}

// ---- session and request errors ----

void PatchBuilder::onDownloadSessionError(DownloadErrorInfo error)
{
    if (sender() != mDownloadSession)
        return;
    if (!mStopRequested.load()) {
        logFormatted(
            Velmar::Services::LogEvent, "Download Session error; Type %d , Code %d", int(error.type), int(error.code));
        RaiseFatalError(error, nullptr);
    }
    FinishIfIdle();
}

void PatchBuilder::onDownloadSessionShutdown()
{
    if (sender() != mDownloadSession)
        return;
    mActiveRequests.clear();
    // Requests that the session ended without a word end here: a stopped builder reports now.
    if (mStopRequested.load())
        FinishIfIdle();
}

void PatchBuilder::onDownloadRequestError(RequestId id, qint32 type, qint32 code)
{
    if (sender() != mDownloadSession || !mActiveRequests.contains(id) || !mDownloadSession->getRequest(id))
        return;
    PatchFileJob* job = mActiveRequests.value(id)->job;
    if (!mStopRequested.load()) {
        if (type == DownloadError::DownloadWorkerCancelled) {
            if (IsOk())
                mUnexplainedCancel = true;
        } else {
            logFormatted(Velmar::Services::LogEvent, "Download Session error; RequestId %lld, Type %d , Code %d",
                static_cast<long long>(id), int(type), int(code));
            RaiseFatalError(type, code, job, __LINE__, __FUNCTION__);
        }
    }
    if (mActiveRequests.remove(id) > 0)
        mDownloadSession->closeRequest(id);
    FinishIfIdle();
}

} // namespace Downloader
} // namespace Velmar
