#include "services/downloader/HttpChannel.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/GetTick.h"
#include "services/log/Logger.h"
#include "services/rest/NetworkAccessManager.h"

#include <QEventLoop>
#include <QHash>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <limits>

namespace Velmar {
namespace Downloader {

namespace {

constexpr qint64 kHttpSyncReadPiece = 8192;
// What the network layer may hold of an asynchronous range reply before the channel has taken
// it. Without a bound it reads whatever the socket has into a fresh block each time (a page
// fault a page on a fast source) and gets far ahead of the copy into the range, which then reads
// cold memory; pieces of this size come from blocks the heap hands out again while still warm.
constexpr qint64 kReplyReadBufferBytes = 256 * 1024;

int mappedNetworkError(QNetworkReply::NetworkError error)
{
    static const QHash<int, int> map = {
        {QNetworkReply::NoError, 0},
        {QNetworkReply::ConnectionRefusedError, DownloadError::NetworkConnectionRefused},
        {QNetworkReply::RemoteHostClosedError, DownloadError::NetworkRemoteHostClosed},
        {QNetworkReply::HostNotFoundError, DownloadError::NetworkHostNotFound},
        {QNetworkReply::TimeoutError, DownloadError::TimeOut},
        {QNetworkReply::OperationCanceledError, DownloadError::NetworkOperationCanceled},
        {QNetworkReply::SslHandshakeFailedError, DownloadError::SslHandshakeFailed},
        {QNetworkReply::TemporaryNetworkFailureError, DownloadError::TemporaryNetworkFailure},
        {QNetworkReply::ProxyConnectionRefusedError, DownloadError::NetworkProxyConnectionRefused},
        {QNetworkReply::ProxyConnectionClosedError, DownloadError::NetworkProxyConnectionClosed},
        {QNetworkReply::ProxyNotFoundError, DownloadError::NetworkProxyNotFound},
        {QNetworkReply::ProxyTimeoutError, DownloadError::TimeOut},
        {QNetworkReply::ProxyAuthenticationRequiredError, DownloadError::NetworkAuthenticationRequired},
        {QNetworkReply::ContentAccessDenied, DownloadError::HttpError},
        {QNetworkReply::ContentOperationNotPermittedError, DownloadError::HttpError},
        {QNetworkReply::ContentNotFoundError, DownloadError::HttpError},
        {QNetworkReply::AuthenticationRequiredError, DownloadError::NetworkAuthenticationRequired},
        {QNetworkReply::UnknownContentError, DownloadError::HttpError},
    };
    return map.value(error, DownloadError::UNKNOWN);
}

// The leading decimal digits of a text as a 64-bit number (0 without any).
qint64 leadingNumber(const QString& text)
{
    qint64 value = 0;
    for (const QChar c : text.trimmed()) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

HttpChannel::HttpChannel(const SessionWeakRef& session, const QString& peerName, bool onlineCheck)
    : mSession(session), mPeerName(peerName), mOnlineCheck(onlineCheck),
      mManager(Services::NetworkAccessManager::threadDefaultInstance())
{
}

HttpChannel::~HttpChannel()
{
    CloseRequest(true);
    mConnected = false;
    NotifyDisconnected();
}

QString HttpChannel::GetChannelType() const
{
    return QStringLiteral("http");
}

void HttpChannel::SetRequestHeader(const QString& name, const QString& value)
{
    const QString stored = mRequestHeaders.value(name);
    if (value.isEmpty() && !stored.isEmpty())
        return;
    mRequestHeaders.insert(name, stored.isEmpty() ? value : stored + QStringLiteral(", ") + value);
}

bool HttpChannel::Connect()
{
    mConnected = mUrl.isValid();
    return mConnected;
}

bool HttpChannel::IsConnected() const
{
    return mConnected;
}

int HttpChannel::replyStatus() const
{
    return mReply ? mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

bool HttpChannel::SendRequest(const QString& verb, const QString& path, const QString&, const QByteArray& body,
                              int timeoutMs)
{
    mStatusCode = 0;
    ClearResponseHeaders();
    CloseRequest(false);
    SetLastError(0);

    if (mOnlineCheck) {
        const Services::Session::SessionRef session = mSession.toStrongRef();
        if (!session || !mConnected || !Services::Connection::ConnectionStatesService::isUserOnline(session)) {
            SetLastError(DownloadError::NotConnectedError);
            return false;
        }
    }
    QUrl url = mUrl;
    applyRequestPath(url, path);
    const QString method = verb.isEmpty() ? QStringLiteral("GET") : verb.toUpper();

    QNetworkRequest request(url);
    request.setPeerVerifyName(mPeerName);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Ranges are never read back from the cache, so they are not written to the shared one either.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    // A redirect reaches the caller as itself, whatever policy the shared manager carries.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (auto it = mRequestHeaders.cbegin(); it != mRequestHeaders.cend(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toLatin1());

    QNetworkReply* reply = nullptr;
    if (method == QLatin1String("GET"))
        reply = mManager->get(request);
    else if (method == QLatin1String("PUT"))
        reply = mManager->put(request, body);
    else if (method == QLatin1String("POST"))
        reply = mManager->post(request, body);
    else if (method == QLatin1String("HEAD"))
        reply = mManager->head(request);
    if (!reply) {
        // No other verb is sent; saying so beats reporting a request that never went out as fine.
        SetLastError(DownloadError::InvalidDownloadRequest);
        return false;
    }
    mReply = reply;
    mAborted = false;
    mDelivered = 0;

    if (mAsync) {
        connect(reply, &QNetworkReply::errorOccurred, this, &HttpChannel::onErrorReceived, Qt::DirectConnection);
        connect(reply, &QNetworkReply::metaDataChanged, this, &HttpChannel::onMetaDataChanged);
        connect(reply, &QNetworkReply::readyRead, this, &HttpChannel::onReadyRead);
        connect(reply, &QNetworkReply::finished, this, &HttpChannel::onFinished);
        return mLastError == 0;
    }

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::destroyed, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::errorOccurred, this, &HttpChannel::onErrorReceived, Qt::DirectConnection);
    timer.start(qMax(0, timeoutMs));
    if (!reply->isFinished())
        loop.exec();
    if (mReply) {
        disconnect(mReply, &QNetworkReply::finished, &loop, nullptr);
        disconnect(mReply, &QNetworkReply::errorOccurred, this, &HttpChannel::onErrorReceived);
    }
    if (!mAborted && mReply)
        ProcessStatusAndHeaders();
    else
        SetLastError(DownloadError::NotConnectedError);
    return mLastError == 0;
}

void HttpChannel::ProcessStatusAndHeaders()
{
    if (!mReply) {
        LOG_EVENT << "Null network reply. Unable to process.";
        return;
    }
    if (!mReply->isFinished())
        onErrorReceived(QNetworkReply::TimeoutError);
    mStatusCode = replyStatus();
    ClearResponseHeaders();
    for (const QNetworkReply::RawHeaderPair& header : mReply->rawHeaderPairs())
        SetResponseHeader(QString::fromLatin1(header.first), QString::fromLatin1(header.second));
}

int HttpChannel::MapNetworkError(QNetworkReply::NetworkError error)
{
    if (error != QNetworkReply::NoError) {
        const QString text = QStringLiteral("QNetworkError=%1 HttpError=%2 HostIP=%3")
                                 .arg(static_cast<int>(error))
                                 .arg(replyStatus())
                                 .arg(mUrl.host());
        GetTelemetryInterface()->Metric_ERROR_NOTIFY("HttpChannelQNetworkError", text.toUtf8().constData());
    }
    return mappedNetworkError(error);
}

void HttpChannel::onErrorReceived(QNetworkReply::NetworkError error)
{
    const int type = MapNetworkError(error);
    SetLastError(type);
    mStatusCode = replyStatus();
    NotifyError(type);
}

qint64 HttpChannel::expectedLength() const
{
    const QString range = mRequestHeaders.value(QStringLiteral("Range"));
    const int equals = range.indexOf(QLatin1Char('='));
    const int dash = range.indexOf(QLatin1Char('-'));
    if (range.isEmpty() || equals < 0 || dash < 0)
        return 0;
    // Offsets read as 64-bit (sources beyond 4 GiB); only the length of one range fits 32 bits.
    const qint64 first = leadingNumber(range.mid(equals + 1, dash - equals - 1));
    const qint64 last = leadingNumber(range.mid(dash + 1));
    return static_cast<qint32>(last - first + 1);
}

bool HttpChannel::receivedLengthMatches(qint64 bytesRead) const
{
    const qint64 expected = expectedLength();
    return expected == 0 || bytesRead == expected;
}

qint64 HttpChannel::handOn(qint64 limit)
{
    int size = static_cast<int>(qMin<qint64>(limit, std::numeric_limits<int>::max()));
    char* buffer = nullptr;
    NotifyBufferRequested(&size, &buffer);
    if (!buffer)
        return -1;
    const qint64 read = mReply->read(buffer, size);
    SetLastError(MapNetworkError(mReply->error()));
    mStatusCode = replyStatus();
    if (read > 0)
        mDelivered += read;
    NotifyDataReceived(static_cast<int>(read));
    return read;
}

void HttpChannel::onMetaDataChanged()
{
    // Bounded only for a reply whose body goes to the listeners: an error reply's body is never
    // read, so a bound would hold it (and the reply's end with its error) at the bound.
    if (mReply && replyStatus() < 400)
        mReply->setReadBufferSize(kReplyReadBufferBytes);
}

void HttpChannel::onReadyRead()
{
    if (mReply && mLastError != 0 && mReply->readBufferSize() > 0) {
        // A bounded reply that has already failed (one longer than its range) still runs to its
        // end: what it brings from here on is dropped rather than held at the bound.
        mReply->skip(mReply->bytesAvailable());
        return;
    }
    // An error reply (4xx, 5xx) never carries a range's bytes: its body stays put and its error
    // reaches the listeners when it ends.
    if (!mReply || mLastError != 0 || replyStatus() >= 400)
        return;
    const qint64 available = mReply->bytesAvailable();
    if (available <= 0)
        return;
    const qint64 expected = expectedLength();
    if (expected > 0 && mDelivered + available > expected) {
        // More than the range holds (a server that ignored it): the range's share is handed on
        // and the reply fails now, before the rest of the source piles up here.
        handOn(expected - mDelivered);
        if (mReply)
            onErrorReceived(QNetworkReply::TemporaryNetworkFailureError);
        // What came beyond the range goes now as well: with the reply's buffer at its bound, no
        // further readyRead would come to drop it and the reply would never end.
        if (mReply && mReply->readBufferSize() > 0)
            mReply->skip(mReply->bytesAvailable());
        return;
    }
    const qint64 limit = expected > 0 && mDelivered + available == expected ? available - 1 : available;
    if (limit > 0)
        handOn(limit);
}

void HttpChannel::onFinished()
{
    ProcessStatusAndHeaders();
    if (mLastError != 0 || !mReply)
        return; // the spies already had onError
    qint64 lastRead = 0;
    do {
        const qint64 available = mReply->bytesAvailable();
        if (available == 0)
            break;
        lastRead = handOn(available);
        if (lastRead < 0)
            break; // no listener has a place
        if (lastRead != available) {
            onErrorReceived(QNetworkReply::TemporaryNetworkFailureError);
            return;
        }
        if (!mReply)
            return; // a spy closed the request
    } while (lastRead > 0);
    // The whole reply, streamed or read here, must be the range: a short one fails.
    if (mReply && mDelivered > 0 && !receivedLengthMatches(mDelivered))
        onErrorReceived(QNetworkReply::TemporaryNetworkFailureError);
}

bool HttpChannel::QueryDataAvailable(unsigned* available)
{
    if (!mReply || !available)
        return false;
    *available = static_cast<unsigned>(mReply->bytesAvailable());
    return *available != 0;
}

bool HttpChannel::ReadData(char* buffer, qint64 size, qint64* bytesRead, bool* abort, int timeoutMs)
{
    if (bytesRead)
        *bytesRead = 0;
    if (!mReply || mReply->isRunning() || !buffer)
        return false;
    const qint64 deadline = timeoutMs != 0 ? GetTick() + timeoutMs : 0;
    qint64 total = 0;
    qint64 wanted = size;
    bool failed = false;
    for (;;) {
        unsigned piece = 0;
        if (!QueryDataAvailable(&piece)) {
            SetLastError(DownloadError::UNKNOWN);
            failed = true;
            break;
        }
        const qint64 toRead = qMin<qint64>(qMin<qint64>(piece, kHttpSyncReadPiece), wanted);
        const qint64 read = mReply->read(buffer, toRead);
        if (read < 0) {
            failed = true;
        } else if (read > 0) {
            buffer += read;
            total += read;
            wanted -= read;
            if (bytesRead)
                *bytesRead += read;
            NotifyDataReceived(static_cast<int>(read));
        }
        SetLastError(MapNetworkError(mReply->error()));
        mStatusCode = replyStatus();
        if ((deadline != 0 && GetTick() > deadline) || (abort && *abort) || failed || toRead == 0 || wanted <= 0)
            break;
    }
    const bool ok = !(abort && *abort) && !failed && (size == 0 || total == size);
    if (ok && bytesRead)
        *bytesRead = total;
    return ok;
}

void HttpChannel::CloseRequest(bool aborted)
{
    if (QThread::currentThread() != thread()) {
        mAborted = aborted;
        // By name: a functor's slot object would be shared with this thread through reference
        // counts inside Qt, which ThreadSanitizer cannot see.
        QMetaObject::invokeMethod(this, "closeRequestOnOwnThread", Qt::QueuedConnection, Q_ARG(bool, aborted));
        return;
    }
    if (!mReply)
        return;
    mAborted = aborted;
    QNetworkReply* reply = mReply;
    mReply = nullptr;
    disconnect(reply, &QNetworkReply::errorOccurred, this, nullptr);
    disconnect(reply, &QNetworkReply::metaDataChanged, this, nullptr);
    disconnect(reply, &QNetworkReply::readyRead, this, nullptr);
    disconnect(reply, &QNetworkReply::finished, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void HttpChannel::closeRequestOnOwnThread(bool aborted)
{
    CloseRequest(aborted);
}

void HttpChannel::Disconnect()
{
    CloseRequest(true);
    mConnected = false;
    NotifyDisconnected();
}

bool HttpChannel::SetAsync(bool async)
{
    mAsync = async;
    return true;
}

bool HttpChannel::IsTransferring() const
{
    return mReply && !mReply->isFinished();
}

bool HttpChannel::IsRequestFinished() const
{
    return mReply && mReply->isFinished();
}

} // namespace Downloader
} // namespace Velmar
