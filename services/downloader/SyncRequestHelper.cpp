#include "services/downloader/SyncRequestHelper.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/LogHelpers.h"
#include "services/downloader/MemBuffer.h"
#include "services/log/Logger.h"

#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <memory>

namespace Velmar {
namespace Downloader {

namespace {

constexpr int kSendTimeoutMs = 120000;
constexpr int kSendAttempts = 3;
constexpr int kRetryPauseMs = 1000;
// The body is read into one buffer with a 32-bit size.
constexpr qint64 kMaxSynchronousLength = 0xFFFFFFFFLL;

// The pool passes a job on under Qt's own lock, which ThreadSanitizer cannot see; a lock of the
// helper's own cannot stand in for it, since the job's first use of that lock is itself an access to
// memory the caller has just allocated.
std::mutex gJobHandOver;

} // namespace

SyncRequestHelper::SyncRequestHelper(DownloadRequest* request, const ChannelInterface::SessionWeakRef& loginSession,
                                     const QString& hostText, bool requiresLoginSession)
    : mRequest(request)
    , mSession(request->session())
    , mLoginSession(loginSession)
    , mHostText(hostText)
    , mRequiresLoginSession(requiresLoginSession)
{
    setAutoDelete(false);
}

SyncRequestHelper::~SyncRequestHelper() = default;

QString SyncRequestHelper::logPrefix() const
{
    return QStringLiteral("[ID: ") + mSession->logId() + QStringLiteral("]");
}

bool SyncRequestHelper::runAndWait(int timeoutMs)
{
    QThreadPool* pool = DownloadService::synchronousRequestPool();
    std::unique_lock<std::mutex> lock(mDoneLock);
    mFinished = false;
    {
        // Started under the hand-over lock, which the job takes first: what this thread wrote,
        // the helper's own locks included, is the job's to see.
        std::lock_guard<std::mutex> handOver(gJobHandOver);
        pool->start(this, 0);
    }
    const auto finished = [this] { return mFinished; };
    if (timeoutMs == 0)
        mDoneSignal.wait(lock, finished);
    else if (!mDoneSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)) {
        lock.unlock();
        cancel(false);
        // Not started yet: it never will. Otherwise the aborted job ends soon; wait for it to let go.
        if (pool->tryTake(this)) {
            mRequest->setError(DownloadError::DownloadWorkerCancelled, 0);
        } else {
            lock.lock();
            mDoneSignal.wait(lock, finished);
        }
        return false;
    }
    return mSucceeded.load();
}

void SyncRequestHelper::cancel(bool aborted)
{
    std::lock_guard<std::mutex> lock(mChannelLock);
    mCanceled = true;
    // Only an HTTP channel hands a close from another thread over to its own; a file channel's
    // reads wait on nothing, and the job sees the cancel mark before its next step.
    if (mChannel && mChannel->GetChannelType() == QLatin1String("http"))
        mChannel->CloseRequest(aborted);
    mCancelSignal.notify_all();
}

void SyncRequestHelper::run()
{
    {
        std::lock_guard<std::mutex> handedOver(gJobHandOver);
    }
    const qint64 length = mRequest->rangeEnd() - mRequest->rangeStart();
    if (length <= 0 || length > kMaxSynchronousLength) {
        LOG_ERROR << logPrefix() << "Invalid length specified [" << length << "] for request " << mRequest->id();
        mRequest->setError(DownloadError::RangeRequestInvalid, 0);
    } else if (mCanceled) {
        // Given up before it began: the caller's false result still carries its reason.
        mRequest->setError(DownloadError::DownloadWorkerCancelled, 0);
    } else {
        if (mRequiresLoginSession && mLoginSession.toStrongRef().isNull()) {
            // A false result always carries its reason for the caller.
            mRequest->setError(DownloadError::NotConnectedError, 0);
        } else {
            std::unique_ptr<ChannelInterface> channel(ChannelInterface::CreateChannel(
                mSession->url(), mLoginSession, mHostText, mRequiresLoginSession));
            if (!channel || !channel->Connect()) {
                LOG_ERROR << logPrefix() << "Failed to connect to URL: "
                          << LogHelpers::logSafeDownloadUrl(QUrl(mSession->url()));
                mRequest->setError(DownloadError::ContentUnavailable, 0);
            } else {
                {
                    std::lock_guard<std::mutex> lock(mChannelLock);
                    mChannel = channel.get();
                }
                if (!mCanceled && sendWithRetries(channel.get())) {
                    if (mCanceled)
                        mRequest->setError(DownloadError::DownloadWorkerCancelled, 0);
                    else
                        readBody(channel.get());
                } else if (mCanceled && channel->GetLastError() == 0) {
                    mRequest->setError(DownloadError::DownloadWorkerCancelled, 0);
                }
            }
            std::lock_guard<std::mutex> lock(mChannelLock);
            mChannel = nullptr;
            channel.reset();
        }
    }
    std::lock_guard<std::mutex> lock(mDoneLock);
    mFinished = true;
    mDoneSignal.notify_all();
}

bool SyncRequestHelper::sendWithRetries(ChannelInterface* channel)
{
    const QString range = QStringLiteral("bytes=%1-%2").arg(mRequest->rangeStart()).arg(mRequest->rangeEnd() - 1);
    channel->SetRequestHeader(QStringLiteral("Range"), range);
    channel->SetRequestHeader(QStringLiteral("Host"), mSession->hostName());
    const bool logging = DownloadService::isDownloadLoggingEnabled();
    const QString safeUrl = LogHelpers::logSafeDownloadUrl(QUrl(mSession->url()));
    auto logHeaders = [this](const QMap<QString, QString>& headers, const char* label) {
        int index = 0;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it, ++index)
            LOG_ERROR << logPrefix() << label << index << "] = " << it.key() << "; value[" << index
                      << "] = " << it.value();
    };
    if (logging) {
        LOG_ERROR << logPrefix() << " Sending GET request with URL (" << safeUrl << ").";
        logHeaders(channel->GetRequestHeaders(), " GET request key[");
    }
    bool sent = false;
    for (int attempt = 1;; ++attempt) {
        sent = channel->SendRequest(QStringLiteral("GET"), QString(), QString(), QByteArray(), kSendTimeoutMs);
        if (sent || attempt >= kSendAttempts || mCanceled
            || !mSession->isRetryableError(channel->GetLastError(), channel->GetStatusCode()))
            break;
        std::unique_lock<std::mutex> lock(mChannelLock);
        if (mCancelSignal.wait_for(lock, std::chrono::milliseconds(kRetryPauseMs), [this] { return mCanceled.load(); }))
            break;
    }
    if (logging)
        logHeaders(channel->GetResponseHeaders(), " GET response key[");
    if (sent && channel->GetLastError() == 0)
        return true;
    if (channel->GetLastError() != 0) {
        mRequest->setError(channel->GetLastError(), channel->GetStatusCode());
        LOG_ERROR << logPrefix() << "Failed to send synchronous request for url [" << safeUrl
                  << "] last error: " << ErrorTranslator::Translate(channel->GetLastError());
    }
    return false;
}

void SyncRequestHelper::readBody(ChannelInterface* channel)
{
    const qint64 length = mRequest->length();
    MemBuffer body;
    qint64 read = 0;
    if (body.Create(static_cast<unsigned>(length))
        && channel->ReadData(reinterpret_cast<char*>(body.GetBufferPtr()), length, &read, nullptr, 0)
        && read == length) {
        DownloadRequest::ChunkSlot* slot = mRequest->takeFreeChunk(0);
        if (slot) {
            slot->data.Assign(body);
            mRequest->queueReadyChunk(slot);
            mRequest->setResult(length, true, true, 0, 0);
            mSucceeded = true;
            return;
        }
    }
    const QByteArray text =
        QStringLiteral("Type=%1,Code=%2").arg(channel->GetLastError()).arg(channel->GetStatusCode()).toUtf8();
    const QByteArray logId = mSession->logId().toUtf8();
    static const char* const kFunction = "Velmar::Downloader::SyncRequestHelper::run";
    if (mSession->isPhysicalMedia()) {
        GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(logId.constData(), "SyncRequestQesh", text.constData(),
                                                           kFunction, __LINE__, 0);
        mRequest->setError(DownloadError::FileRead, channel->GetStatusCode());
    } else {
        GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(logId.constData(), "SyncRequest", text.constData(),
                                                           kFunction, __LINE__, 0);
        mRequest->setError(channel->GetLastError(), channel->GetStatusCode());
    }
}

} // namespace Downloader
} // namespace Velmar
