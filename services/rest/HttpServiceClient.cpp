#include "services/rest/HttpServiceClient.h"

#include "services/connection/ConnectionStatesService.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkCookieJar.h"
#include "services/rest/OfflineModeReply.h"

namespace Velmar {
namespace Services {

namespace {

// The platform's web site, for the cookies the clients hand to their manager.
const char kCookieDomain[] = ".velmar.com";

bool globallyOnline(bool ignoreRequiredUpdate = false)
{
    return Connection::ConnectionStatesService::isGlobalStateOnline(ignoreRequiredUpdate);
}

// The first `path` character "/" is dropped: the base decides the separator.
QString withoutLeadingSlash(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

} // namespace

HttpServiceClient::HttpServiceClient(NetworkAccessManager* manager) : mManager(manager) {}

HttpServiceClient::~HttpServiceClient() = default;

QUrl HttpServiceClient::baseUrl() const
{
    return mBaseUrl;
}

void HttpServiceClient::setBaseUrl(const QUrl& url)
{
    mBaseUrl = url;
}

NetworkAccessManager* HttpServiceClient::networkAccessManager() const
{
    return mManager ? mManager : NetworkAccessManager::threadDefaultInstance();
}

QUrl HttpServiceClient::urlForServicePath(const QString& path) const
{
    const QString tail = withoutLeadingSlash(path);
    QUrl url = baseUrl();
    const QString basePath = url.path(QUrl::FullyDecoded);
    url.setPath(basePath.endsWith(QLatin1Char('/')) ? basePath + tail : basePath + QLatin1Char('/') + tail,
                QUrl::DecodedMode);
    return url;
}

QString HttpServiceClient::urlStringForServicePath(const QString& path) const
{
    const QString tail = withoutLeadingSlash(path);
    const QUrl base = baseUrl();
    const QString text = base.toString();
    return base.path(QUrl::FullyDecoded).endsWith(QLatin1Char('/')) ? text + tail : text + QLatin1Char('/') + tail;
}

QNetworkReply* HttpServiceClient::offlineReply(QNetworkAccessManager::Operation operation,
                                               const QNetworkRequest& request)
{
    return new OfflineModeReply(operation, request, QNetworkReply::UnknownNetworkError);
}

QNetworkReply* HttpServiceClient::getNonAuth(const QNetworkRequest& request, bool ignoreRequiredUpdate) const
{
    return sendWhen(globallyOnline(ignoreRequiredUpdate), QNetworkAccessManager::GetOperation, request,
                    [&] { return networkAccessManager()->get(request); });
}

QNetworkReply* HttpServiceClient::headNonAuth(const QNetworkRequest& request) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::HeadOperation, request,
                    [&] { return networkAccessManager()->head(request); });
}

QNetworkReply* HttpServiceClient::deleteNonAuth(const QNetworkRequest& request) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::DeleteOperation, request,
                    [&] { return networkAccessManager()->deleteResource(request); });
}

QNetworkReply* HttpServiceClient::postNonAuth(const QNetworkRequest& request, const QByteArray& data) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::PostOperation, request,
                    [&] { return networkAccessManager()->post(request, data); });
}

QNetworkReply* HttpServiceClient::postNonAuth(const QNetworkRequest& request, QHttpMultiPart* data) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::PostOperation, request,
                    [&] { return networkAccessManager()->post(request, data); });
}

QNetworkReply* HttpServiceClient::postNonAuth(const QNetworkRequest& request, QIODevice* data) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::PostOperation, request,
                    [&] { return networkAccessManager()->post(request, data); });
}

QNetworkReply* HttpServiceClient::putNonAuth(const QNetworkRequest& request, const QByteArray& data) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::PutOperation, request,
                    [&] { return networkAccessManager()->put(request, data); });
}

QNetworkReply* HttpServiceClient::putNonAuth(const QNetworkRequest& request, QHttpMultiPart* data) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::PutOperation, request,
                    [&] { return networkAccessManager()->put(request, data); });
}

QNetworkReply* HttpServiceClient::putNonAuth(const QNetworkRequest& request, QIODevice* data) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::PutOperation, request,
                    [&] { return networkAccessManager()->put(request, data); });
}

QNetworkReply* HttpServiceClient::sendCustomRequestNonAuth(const QNetworkRequest& request, const QByteArray& verb,
                                                           QIODevice* data) const
{
    return sendWhen(globallyOnline(), QNetworkAccessManager::CustomOperation, request,
                    [&] { return networkAccessManager()->sendCustomRequest(request, verb, data); });
}

QNetworkReply* HttpServiceClient::postNonAuthOffline(const QNetworkRequest& request, const QByteArray& data) const
{
    return networkAccessManager()->post(request, data);
}

QList<QNetworkCookie> HttpServiceClient::getMeMyCookies(const QByteArray& value, const QByteArray& name) const
{
    QNetworkCookie cookie(name, value);
    cookie.setDomain(QString::fromLatin1(kCookieDomain));
    cookie.setHttpOnly(false);
    cookie.setSecure(false);
    cookie.setPath(QStringLiteral("/"));
    return {cookie};
}

void HttpServiceClient::setNetworkAccessManagerCookieJar(const QList<QNetworkCookie>& cookies, const QUrl& url) const
{
    auto* jar = new NetworkCookieJar;
    jar->setCookiesFromUrl(cookies, url);
    // The manager takes ownership.
    networkAccessManager()->setCookieJar(jar);
}

} // namespace Services
} // namespace Velmar
