#include "services/downloader/DownloadWorker.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/LogHelpers.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/RangeBufferPool.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceDesktop.h"

#include <QUrl>

#include <new>

namespace Velmar {
namespace Downloader {

namespace {

constexpr int kSendTimeoutMs = 120000;
constexpr unsigned kTransferPollMs = 10;

} // namespace

DownloadWorker::DownloadWorker(DownloadSession* session, DownloadWorkerOptions options, quint64 start, quint64 end)
    : mSession(session), mStartOffset(start), mEndOffset(end), mOptions(std::move(options))
{
    if (!session)
        return; // a worker without a source: nothing to connect to
    mRangeBuffers = session->rangeBuffers();
    mChannel.reset(ChannelInterface::CreateChannel(session->url(), mOptions.loginSession, session->hostText(),
                                                   mOptions.requiresLoginSession));
    if (!mChannel) {
        LOG_ERROR << logPrefix() << "Failed to create valid channel in download worker.";
        sendMetric("CreateChannelInWorkerFailed", "Velmar::Downloader::DownloadWorker::DownloadWorker", __LINE__);
        mErrorType = DownloadError::UNKNOWN;
        mState = Error;
        return;
    }
    mChannel->SetAsync(true);
    mChannel->AddSpy(this);
    mChannel->SetRequestHeader(QStringLiteral("Host"), session->hostName());
    if (!mChannel->Connect()) {
        LOG_ERROR << logPrefix() << "Failed to connect channel interface for URL: "
                  << LogHelpers::logSafeDownloadUrl(QUrl(session->url()));
        sendMetric("ChannelConnectionFailed", "Velmar::Downloader::DownloadWorker::DownloadWorker", __LINE__);
        mErrorType = DownloadError::ContentUnavailable;
        mState = Error;
    }
}

DownloadWorker::~DownloadWorker()
{
    if (mChannel) {
        mChannel->CloseRequest(false);
        mChannel->RemoveRequestHeader(QStringLiteral("Range"));
        mChannel->RemoveRequestHeader(QStringLiteral("Host"));
        while (mChannel->IsTransferring())
            Services::PlatformService::sleep(kTransferPollMs);
        mChannel->RemoveSpy(this);
        mChannel.reset();
    }
    giveBufferBack();
    mBuffer.reset();
}

QString DownloadWorker::logPrefix() const
{
    return QStringLiteral("[ID:") + mSession->logId() + QStringLiteral("] ");
}

void DownloadWorker::sendMetric(const char* tag, const char* function, int line) const
{
    const QByteArray logId = mSession->logId().toLocal8Bit();
    const QByteArray url = LogHelpers::logSafeDownloadUrl(QUrl(mSession->url())).toLocal8Bit();
    GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO(logId.constData(), tag, url.constData(), function,
                                                                   static_cast<unsigned>(line));
}

QString DownloadWorker::urlHost() const
{
    return QUrl(mUrl.isEmpty() ? mSession->url() : mUrl).host();
}

// ---------------------------------------------------------------------------------------------
// Channel events

void DownloadWorker::onBufferRequested(ChannelInterface*, int* size, char** buffer)
{
    const quint32 remaining =
        static_cast<quint32>(mEndOffset - mStartOffset) - static_cast<quint32>(mBytesReceived.load());
    if (remaining == 0 || !size)
        return;
    if (*size < 0 || static_cast<quint32>(*size) > remaining)
        *size = static_cast<int>(remaining);
    if (buffer && mBuffer && mBuffer->GetBufferPtr())
        *buffer = reinterpret_cast<char*>(mBuffer->GetBufferPtr()) + mBytesReceived.load();
}

void DownloadWorker::onDataReceived(ChannelInterface*, int bytes)
{
    // The range is read before the count moves: once it reaches the length, the event thread may
    // hand the bytes over and set the worker up for its next range.
    const quint64 start = mStartOffset;
    const quint64 end = mEndOffset;
    const quint64 received = mBytesReceived.fetch_add(static_cast<quint64>(qMax(bytes, 0))) + qMax(bytes, 0);
    const quint64 length = end - start;
    // The session takes the range over at once. A file's reader is still winding down here; the
    // next range's request on its channel waits for that end.
    if (mSession && bytes > 0 && received >= length && received - static_cast<quint64>(bytes) < length)
        mSession->beatNow();
    if (bytes == 0 && received < length)
        LOG_WARNING << logPrefix() << "Rcv'd a block shorter than requested. Requested bytes " << start << " thru "
                    << end << " (" << length << " bytes). Rcv'd " << received << " bytes";
}

void DownloadWorker::onError(ChannelInterface* channel, int type)
{
    const int code = channel ? channel->GetStatusCode() : 0;
    LOG_ERROR << logPrefix() << "Received error from the " << (channel ? channel->GetChannelType() : QString())
              << " channel: " << ErrorTranslator::Translate(type) << " with code [" << code << "]";
    mErrorType = type;
    mErrorCode = code;
    mState = ChannelError;
}

// ---------------------------------------------------------------------------------------------
// State machine

void DownloadWorker::tick()
{
    QReadLocker locker(&mStateLock);
    switch (state()) {
    case Setup:
        if (setupWorker()) {
            mState = Ready;
        } else {
            LOG_ERROR << "Worker error";
            mState = Error;
        }
        break;
    case Ready:
        start();
        break;
    case Receiving:
        receiveData();
        handleIncomingData(state() == Received);
        break;
    case Received:
        handleIncomingData(true);
        break;
    case CancelRequested:
        handleCancel();
        stopTransfer();
        mState = Canceled;
        break;
    case PostponeRequested:
        handlePostpone();
        stopTransfer();
        mState = Postponed;
        break;
    case ChannelError:
        handleWorkerError();
        mState = Error;
        break;
    default:
        break;
    }
}

void DownloadWorker::stopTransfer()
{
    if (!mChannel || !mChannel->IsTransferring())
        return;
    mChannel->CloseRequest(false);
    mChannel->RemoveRequestHeader(QStringLiteral("Range"));
    while (mChannel->IsTransferring())
        Services::PlatformService::sleep(kTransferPollMs);
}

bool DownloadWorker::setupWorker()
{
    return initializeWorker(mStartOffset, mEndOffset);
}

bool DownloadWorker::initializeWorker(quint64 start, quint64 end)
{
    if (state() != Receiving && start < end) {
        mStartOffset = start;
        mEndOffset = end;
        mBytesReceived = 0;
        mState = Ready;
        return true;
    }
    LOG_ERROR << logPrefix() << "Failed to initialize download worker [currentState: " << state()
              << ", startOffset: " << start << ", endOffset: " << end << "]";
    return false;
}

bool DownloadWorker::reserveBuffer()
{
    giveBufferBack();
    const quint64 length = mEndOffset - mStartOffset;
    if (!mBuffer)
        mBuffer.reset(new (std::nothrow) MemBuffer());
    const unsigned size = static_cast<unsigned>(length);
    const bool reserved = mBuffer && length <= 0xFFFFFFFFull
                          && (mRangeBuffers ? mRangeBuffers->take(*mBuffer, size) : mBuffer->Create(size));
    if (!reserved) {
        LOG_ERROR << logPrefix() << "Failed to allocate buffer of " << length << "!";
        return false;
    }
    return true;
}

void DownloadWorker::giveBufferBack()
{
    if (mBuffer && mRangeBuffers)
        mRangeBuffers->giveBack(*mBuffer);
    else if (mBuffer)
        mBuffer->Destroy();
}

bool DownloadWorker::start()
{
    if (state() != Ready)
        return state() == Receiving;
    if (reserveBuffer() && requestData()) {
        mStartTick = GetTick();
        mState = Receiving;
        return true;
    }
    LOG_ERROR << logPrefix() << "Failed to start download in DownloadWorker.";
    sendMetric("StartDownloadFail", "Velmar::Downloader::DownloadWorker::start", __LINE__);
    handleWorkerError();
    mState = Error;
    return false;
}

bool DownloadWorker::requestData()
{
    static const char* const kFunction = "Velmar::Downloader::DownloadWorker::requestData";
    mBytesReceived = 0;
    mProgressTick = GetTick();
    mProgressBytes = 0;
    if (!mChannel || !mChannel->IsConnected()) {
        mErrorType = DownloadError::ContentUnavailable;
        mErrorCode = -1;
        LOG_ERROR << logPrefix() << "Connection is not open!";
        sendMetric("ConnectionNotOpen", kFunction, __LINE__);
        mState = Error;
        return false;
    }
    const QString range = QStringLiteral("bytes=%1-%2").arg(mStartOffset).arg(mEndOffset - 1);
    mChannel->RemoveRequestHeader(QStringLiteral("Range"));
    mChannel->SetRequestHeader(QStringLiteral("Range"), range);
    mState = Receiving;
    if (DownloadService::isDownloadLoggingEnabled()) {
        LOG_ERROR << logPrefix() << " Sending GET request with URL ("
                  << LogHelpers::logSafeDownloadUrl(QUrl(mSession->url())) << ").";
        const QMap<QString, QString>& headers = mChannel->GetRequestHeaders();
        int index = 0;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it, ++index)
            LOG_ERROR << logPrefix() << " GET request key[" << index << "] = " << it.key() << "; value[" << index
                      << "] = " << it.value();
    }
    const bool sent =
        mChannel->SendRequest(QStringLiteral("GET"), QString(), QString(), QByteArray(), kSendTimeoutMs);
    if (!sent || mChannel->GetLastError() != 0) {
        mErrorType = mChannel->GetLastError();
        mErrorCode = mChannel->GetStatusCode();
        LOG_ERROR << logPrefix() << "Couldn't send HTTP Request! GetLastError: " << mErrorType.load() << "\n";
        sendMetric("HTTPRequestFailed", kFunction, __LINE__);
        mState = Error;
        return false;
    }
    return true;
}

quint64 DownloadWorker::stallLimitMs() const
{
    // The window for no byte at all, whatever the range's length: the channels hand bytes on as
    // they arrive, so a range that still moves never meets it, and a stalled one is given up after
    // one window rather than one per minimum-sized piece of its length (hours for a large range).
    return static_cast<quint64>(qMax<qint64>(mSession->maxTimeOutAllowed(), 1));
}

bool DownloadWorker::receiveData()
{
    const quint64 length = mEndOffset - mStartOffset;
    const quint64 received = mBytesReceived.load();
    const qint64 now = GetTick();
    if (received >= length) {
        mCompleteTick = now;
        mState = Received;
        return false;
    }
    if (received != mProgressBytes) {
        mProgressBytes = received;
        mProgressTick = now;
        return true;
    }
    if (now - mProgressTick <= static_cast<qint64>(stallLimitMs()))
        return true;
    sendMetric("TimeOutAndMissingData", "Velmar::Downloader::DownloadWorker::receiveData", __LINE__);
    LOG_ERROR << logPrefix() << "Bytes Downloaded:" << received << " is less than requested:" << length
              << " but channel is no longer transferring.  Worker must be restarted.";
    mErrorType = DownloadError::TimeOut;
    mErrorCode = 0;
    mState = Error;
    handleWorkerError();
    return false;
}

void DownloadWorker::handleIncomingData(bool allReceived)
{
    if (allReceived)
        mState = Done;
}

void DownloadWorker::handleWorkerError()
{
    LOG_ERROR << logPrefix() << "Error in download worker [type=" << mErrorType.load()
              << ", code=" << mErrorCode.load() << "]";
    mSession->workerError(QVector<IDownloadRequest*>(), mErrorType.load(), mErrorCode.load(), nullptr);
}

void DownloadWorker::reportToSession(const QVector<IDownloadRequest*>& requests, int type, int code)
{
    mSession->workerError(requests, type, code, this);
}

void DownloadWorker::requestClosed(RequestId, bool) {}

bool DownloadWorker::canRelease()
{
    return true;
}

bool DownloadWorker::cancel()
{
    QWriteLocker locker(&mStateLock);
    mState = CancelRequested;
    return true;
}

void DownloadWorker::reset()
{
    mState = Setup;
    mErrorType = 0;
    mErrorCode = 0;
    mBytesReceived = 0;
}

void DownloadWorker::setUrl(const QString& url)
{
    mUrl = url;
    if (!mChannel)
        return;
    mChannel->Disconnect();
    mChannel->SetUrl(url);
    mChannel->Connect();
}

bool DownloadWorker::isTransferring() const
{
    return mChannel && mChannel->IsTransferring();
}

} // namespace Downloader
} // namespace Velmar
