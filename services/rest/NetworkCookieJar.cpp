#include "services/rest/NetworkCookieJar.h"

namespace Velmar {
namespace Services {

namespace {

bool nameMatches(const QNetworkCookie& cookie, const QString& name)
{
    return QString::fromUtf8(cookie.name()).compare(name, Qt::CaseInsensitive) == 0;
}

bool valueMatches(const QNetworkCookie& cookie, const QString& value)
{
    return QString::fromUtf8(cookie.value()) == value;
}

} // namespace

NetworkCookieJar::NetworkCookieJar(QObject* parent)
    : QNetworkCookieJar(parent)
{
}

NetworkCookieJar::~NetworkCookieJar() = default;

void NetworkCookieJar::clear()
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    setAllCookies({});
}

int NetworkCookieJar::cookieCountByName(const QString& name) const
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    int count = 0;
    for (const QNetworkCookie& cookie : allCookies())
        if (nameMatches(cookie, name))
            ++count;
    return count;
}

bool NetworkCookieJar::findFirstCookieByName(const QString& name, QNetworkCookie& cookie) const
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    for (const QNetworkCookie& candidate : allCookies()) {
        if (nameMatches(candidate, name)) {
            cookie = candidate;
            return true;
        }
    }
    return false;
}

bool NetworkCookieJar::findCookieWithLatestExpirationByName(const QString& name,
                                                            QNetworkCookie& cookie) const
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const QList<QNetworkCookie> cookies = allCookies();
    const QNetworkCookie* latest = nullptr;
    for (const QNetworkCookie& candidate : cookies)
        if (nameMatches(candidate, name)
            && (!latest || candidate.expirationDate() > latest->expirationDate()))
            latest = &candidate;
    if (!latest)
        return false;
    cookie = *latest;
    return true;
}

template <typename Predicate>
void NetworkCookieJar::removeCookiesWhere(Predicate matches)
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie& cookie : allCookies())
        if (!matches(cookie))
            kept.append(cookie);
    setAllCookies(kept);
}

void NetworkCookieJar::removeCookieByName(const QString& name)
{
    removeCookiesWhere([&name](const QNetworkCookie& cookie) { return nameMatches(cookie, name); });
}

void NetworkCookieJar::removeCookieByValue(const QString& value)
{
    removeCookiesWhere([&value](const QNetworkCookie& cookie) { return valueMatches(cookie, value); });
}

void NetworkCookieJar::removeCookieByValueAndExpiration(const QString& value, QDateTime expiration)
{
    removeCookiesWhere([&value, &expiration](const QNetworkCookie& cookie) {
        return valueMatches(cookie, value) && cookie.expirationDate() == expiration;
    });
}

bool NetworkCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url)
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (!QNetworkCookieJar::setCookiesFromUrl(cookies, url))
        return false;
    for (const QNetworkCookie& cookie : cookies) {
        const QString name = QString::fromUtf8(cookie.name());
        QNetworkCookie stored;
        if (findFirstCookieByName(name, stored))
            emit setCookie(name);
    }
    return true;
}

QList<QNetworkCookie> NetworkCookieJar::cookiesForUrl(const QUrl& url) const
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool NetworkCookieJar::insertCookie(const QNetworkCookie& cookie)
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return QNetworkCookieJar::insertCookie(cookie);
}

bool NetworkCookieJar::updateCookie(const QNetworkCookie& cookie)
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return QNetworkCookieJar::updateCookie(cookie);
}

bool NetworkCookieJar::deleteCookie(const QNetworkCookie& cookie)
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return QNetworkCookieJar::deleteCookie(cookie);
}

void NetworkCookieJar::transferCookies(NetworkCookieJar* target)
{
    if (!target)
        return;
    std::unique_lock<std::recursive_mutex> mine(mLock, std::defer_lock);
    std::unique_lock<std::recursive_mutex> theirs(target->mLock, std::defer_lock);
    std::lock(mine, theirs);
    target->setAllCookies(target->allCookies() + allCookies());
}

} // namespace Services
} // namespace Velmar
