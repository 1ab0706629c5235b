#include "services/rest/QNetworkCookieJarProxy.h"

#include "services/rest/NetworkCookieJar.h"

namespace Velmar {
namespace Services {

QNetworkCookieJarProxy::QNetworkCookieJarProxy(std::recursive_mutex* cookieLock, NetworkCookieJar* jar,
                                               QObject* parent)
    : QNetworkCookieJar(parent)
    , mCookieLock(cookieLock)
    , mJar(jar)
{
}

QList<QNetworkCookie> QNetworkCookieJarProxy::cookiesForUrl(const QUrl& url) const
{
    if (!mJar)
        return {};
    std::lock_guard<std::recursive_mutex> lock(*mCookieLock);
    return mJar->cookiesForUrl(url);
}

bool QNetworkCookieJarProxy::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url)
{
    if (!mJar)
        return false;
    std::lock_guard<std::recursive_mutex> lock(*mCookieLock);
    return mJar->setCookiesFromUrl(cookies, url);
}

} // namespace Services
} // namespace Velmar
