#include "services/downloader/ChannelInterface.h"

#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/FileChannel.h"
#include "services/downloader/HttpChannel.h"

#include <QRegularExpression>

namespace Velmar {
namespace Downloader {

ChannelInterface::~ChannelInterface() = default;

void ChannelInterface::SetRequestHeader(const QString& name, const QString& value)
{
    mRequestHeaders.insert(name, value);
}

QString ChannelInterface::GetRequestHeader(const QString& name) const
{
    return mRequestHeaders.value(name);
}

int ChannelInterface::GetStatusCode() const
{
    return mStatusCode;
}

QString ChannelInterface::GetResponseHeader(const QString& name) const
{
    return mResponseHeaders.value(name);
}

bool ChannelInterface::HasResponseHeader(const QString& name) const
{
    return mResponseHeaders.contains(name);
}

bool ChannelInterface::IsTransferring() const
{
    return false;
}

void ChannelInterface::SetLastError(int type)
{
    {
        const std::lock_guard<std::mutex> guard(mErrorTextLock);
        mErrorText = ErrorTranslator::Translate(type);
    }
    mLastError = type;
}

void ChannelInterface::NotifyConnected()
{
    for (ChannelSpy* spy : mSpies)
        spy->onConnected(this);
}

void ChannelInterface::NotifyDisconnected()
{
    for (ChannelSpy* spy : mSpies)
        spy->onDisconnected(this);
}

void ChannelInterface::NotifyBufferRequested(int* size, char** buffer)
{
    for (ChannelSpy* spy : mSpies)
        spy->onBufferRequested(this, size, buffer);
}

void ChannelInterface::NotifyDataReceived(int bytes)
{
    for (ChannelSpy* spy : mSpies)
        spy->onDataReceived(this, bytes);
}

void ChannelInterface::NotifyError(int type)
{
    for (ChannelSpy* spy : mSpies)
        spy->onError(this, type);
}

void ChannelInterface::AddSpy(ChannelSpy* spy)
{
    if (spy && !mSpies.contains(spy))
        mSpies.append(spy);
}

void ChannelInterface::RemoveSpy(ChannelSpy* spy)
{
    mSpies.removeAll(spy);
}

int ChannelInterface::RemoveRequestHeader(const QString& name)
{
    return mRequestHeaders.remove(name);
}

bool ChannelInterface::SetUrl(const QString& url)
{
    if (IsConnected())
        return false;
    mUrl = QUrl::fromEncoded(url.toLatin1(), QUrl::TolerantMode);
    return mUrl.isValid();
}

void ChannelInterface::SetResponseHeader(const QString& name, const QString& value)
{
    mResponseHeaders.insert(name, value);
}

void ChannelInterface::ClearResponseHeaders()
{
    mResponseHeaders.clear();
}

void ChannelInterface::SetStatusCode(int code)
{
    mStatusCode = code;
}

int ChannelInterface::GetLastError() const
{
    return mLastError;
}

QString ChannelInterface::GetLastErrorText() const
{
    const std::lock_guard<std::mutex> guard(mErrorTextLock);
    return mErrorText;
}

QUrl& ChannelInterface::GetUrl()
{
    return mUrl;
}

const QMap<QString, QString>& ChannelInterface::GetRequestHeaders() const
{
    return mRequestHeaders;
}

const QMap<QString, QString>& ChannelInterface::GetResponseHeaders() const
{
    return mResponseHeaders;
}

ChannelInterface* ChannelInterface::CreateChannel(const QString& url, const SessionWeakRef& session,
                                                  const QString& peerName, bool onlineCheck)
{
    // "file://C:/x" names no host: it becomes "file:///C:/x".
    QString repaired = url;
    static const QRegularExpression fileWithoutThirdSlash(QStringLiteral("^file://[^/]"),
                                                          QRegularExpression::CaseInsensitiveOption);
    if (!QUrl(repaired, QUrl::TolerantMode).isValid() && fileWithoutThirdSlash.match(repaired).hasMatch())
        repaired.insert(6, QLatin1Char('/'));
    if (onlineCheck && !session.toStrongRef())
        return nullptr;
    const QUrl parsed(repaired, QUrl::TolerantMode);
    if (!parsed.isValid())
        return nullptr;
    const QString scheme = parsed.scheme().toLower();
    ChannelInterface* channel = nullptr;
    if (scheme.startsWith(QLatin1String("http")))
        channel = new HttpChannel(session, peerName, onlineCheck);
    else if (scheme.startsWith(QLatin1String("file")))
        channel = new FileChannel();
    if (channel)
        channel->SetUrl(parsed.toString());
    return channel;
}

void applyRequestPath(QUrl& url, const QString& path)
{
    if (path.isEmpty())
        return;
    url.setPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path, QUrl::DecodedMode);
}

} // namespace Downloader
} // namespace Velmar
