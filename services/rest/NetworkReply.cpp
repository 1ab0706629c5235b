#include "services/rest/NetworkReply.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

namespace Velmar {
namespace Services {

NetworkReply::NetworkReply(QNetworkAccessManager::Operation operation,
                           const QNetworkRequest& request, QObject* parent)
    : QNetworkReply(parent)
{
    setOperation(operation);
    setRequest(request);
    setUrl(request.url());
}

NetworkReply::~NetworkReply() = default;

void NetworkReply::setBody(const QByteArray& body)
{
    mReadPosition = 0;
    mBody = body;
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QNetworkReply::setHeader(QNetworkRequest::ContentLengthHeader, mBody.size());
    QTimer::singleShot(0, this, SIGNAL(readyRead()));
    QTimer::singleShot(0, this, SIGNAL(finished()));
}

void NetworkReply::setBody(const QString& body)
{
    setBody(body.toUtf8());
}

void NetworkReply::setContentType(const QByteArray& contentType)
{
    QNetworkReply::setHeader(QNetworkRequest::ContentTypeHeader, contentType);
}

void NetworkReply::setHeader(QNetworkRequest::KnownHeaders header, const QVariant& value)
{
    QNetworkReply::setHeader(header, value);
}

void NetworkReply::setHttpStatusCode(int code, const QByteArray& reason)
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, code);
    if (!reason.isNull())
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason);
}

bool NetworkReply::isSequential() const
{
    return true;
}

qint64 NetworkReply::bytesAvailable() const
{
    return mBody.size() - mReadPosition;
}

void NetworkReply::abort()
{
}

qint64 NetworkReply::readData(char* data, qint64 maxSize)
{
    if (mReadPosition >= mBody.size())
        return -1;
    const qint64 count = std::min(maxSize, mBody.size() - mReadPosition);
    std::memcpy(data, mBody.constData() + mReadPosition, static_cast<size_t>(count));
    mReadPosition += count;
    return count;
}

} // namespace Services
} // namespace Velmar
