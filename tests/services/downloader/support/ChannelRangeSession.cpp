#include "ChannelRangeSession.h"

#include "services/downloader/ContentDownloadError.h"

#include <QFileInfo>
#include <QUrl>

using namespace Velmar::Downloader;

namespace DownloaderTest {

RangeRequest::RangeRequest(RequestId id, qint64 start, qint64 end)
    : mId(id)
    , mStart(start)
    , mEnd(end)
{
}

void RangeRequest::complete(const QByteArray& data)
{
    mData = data;
    mChunk.Assign(reinterpret_cast<unsigned char*>(mData.data()), static_cast<unsigned>(mData.size()), false);
    mChunkReady = !mData.isEmpty();
    mComplete = true;
}

void RangeRequest::fail(int type, int code)
{
    mErrorType = type;
    mErrorCode = code;
}

ChannelRangeSession::ChannelRangeSession(const QString& url)
    : mUrl(url)
    , mHost(QUrl(url).host())
    , mId(QUuid::createUuid())
{
}

ChannelRangeSession::~ChannelRangeSession()
{
    qDeleteAll(mRequests);
}

RequestId ChannelRangeSession::createRequest(qint64 start, qint64 end)
{
    const RequestId id = mNext++;
    mRequests.insert(id, new RangeRequest(id, start, end));
    return id;
}

IDownloadRequest* ChannelRangeSession::getRequest(RequestId id)
{
    return mRequests.value(id, nullptr);
}

void ChannelRangeSession::closeRequest(RequestId id)
{
    delete mRequests.take(id);
}

bool ChannelRangeSession::requestAndWait(RequestId id, int timeoutMs)
{
    RangeRequest* request = mRequests.value(id, nullptr);
    if (!request)
        return false;
    if (mCanceled) {
        request->fail(DownloadError::DownloadWorkerCancelled, 0);
        return false;
    }
    if (!mChannel) {
        mChannel.reset(ChannelInterface::CreateChannel(mUrl, {}, QString(), false));
        if (!mChannel || !mChannel->Connect()) {
            request->fail(DownloadError::NotConnectedError, 0);
            return false;
        }
        mChannel->SetAsync(false);
    }
    mChannel->RemoveRequestHeader(QStringLiteral("Range"));
    mChannel->SetRequestHeader(QStringLiteral("Range"),
                               QStringLiteral("bytes=%1-%2").arg(request->rangeStart()).arg(request->rangeEnd() - 1));
    const int wait = timeoutMs > 0 ? timeoutMs : 15000;
    if (!mChannel->SendRequest(QStringLiteral("GET"), QString(), QString(), {}, wait)) {
        request->fail(mChannel->GetLastError() ? mChannel->GetLastError() : int(DownloadError::UNKNOWN),
                      mChannel->GetStatusCode());
        return false;
    }
    const int status = mChannel->GetStatusCode();
    if (status != 0 && status != 206 && status != 200) {
        request->fail(DownloadError::HttpError, status);
        mChannel->CloseRequest(true);
        return false;
    }
    QByteArray data(static_cast<int>(request->length()), '\0');
    qint64 read = 0;
    bool abort = false;
    if (!mChannel->ReadData(data.data(), data.size(), &read, &abort, wait)) {
        request->fail(mChannel->GetLastError() ? mChannel->GetLastError() : int(DownloadError::FileRead), status);
        mChannel->CloseRequest(true);
        return false;
    }
    mChannel->CloseRequest(false);
    data.resize(static_cast<int>(read));
    request->complete(data);
    return true;
}

void ChannelRangeSession::initialize()
{
    const qint64 length = getContentLength();
    if (length >= 0) {
        emit initialized(length);
        return;
    }
    DownloadErrorInfo error;
    error.type = mLastErrorType;
    error.code = mLastErrorCode;
    error.sourceFunction = QStringLiteral("initialize");
    emit IDownloadSession_error(error);
}

qint64 ChannelRangeSession::getContentLength()
{
    const QUrl url(mUrl);
    if (url.isLocalFile()) {
        const QFileInfo info(url.toLocalFile());
        if (info.isFile())
            return info.size();
        mLastErrorType = DownloadError::ContentUnavailable;
        mLastErrorCode = 2;
        return -1;
    }
    const RequestId id = createRequest(0, 1);
    const bool ok = requestAndWait(id, 0);
    if (!ok) {
        mLastErrorType = mRequests.value(id)->errorType();
        mLastErrorCode = mRequests.value(id)->errorCode();
    }
    qint64 length = -1;
    if (ok && mChannel) {
        const QString range = mChannel->GetResponseHeader(QStringLiteral("Content-Range"));
        const int slash = range.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            length = range.mid(slash + 1).toLongLong();
    }
    closeRequest(id);
    return length;
}

} // namespace DownloaderTest
