#pragma once
// The in-memory cookie store that every network access manager of the process shares: Qt's jar
// plus look-ups and removals by cookie name and value, a copy into another jar, and a signal that
// names each cookie a server has just set.

#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <mutex>

namespace Velmar {
namespace Services {

// Every operation holds the jar's own lock, so the managers' threads and direct callers (the login
// session looking up its cookies) never meet half-way. The lock is recursive: setCookie() fires
// while it is held, and a directly connected receiver may look a cookie up at once.
class NetworkCookieJar : public QNetworkCookieJar {
    Q_OBJECT

public:
    explicit NetworkCookieJar(QObject* parent = nullptr);
    ~NetworkCookieJar() override;

    // Names compare without case, values exactly.
    int cookieCountByName(const QString& name) const;
    bool findFirstCookieByName(const QString& name, QNetworkCookie& cookie) const;
    // Of several with the same latest expiry, the first in the jar's order.
    bool findCookieWithLatestExpirationByName(const QString& name, QNetworkCookie& cookie) const;
    void removeCookieByName(const QString& name);
    void removeCookieByValue(const QString& value);
    void removeCookieByValueAndExpiration(const QString& value, QDateTime expiration);

    // Emits setCookie() for each given cookie that the jar now holds by name; false, and nothing
    // emitted, when Qt's rules accepted none of them.
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;
    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
    bool insertCookie(const QNetworkCookie& cookie) override;
    bool updateCookie(const QNetworkCookie& cookie) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;

    // Appends all of this jar's cookies to the target's, duplicates included.
    void transferCookies(NetworkCookieJar* target);

public slots:
    void clear();

signals:
    void setCookie(QString name);

private:
    template <typename Predicate>
    void removeCookiesWhere(Predicate matches);

    mutable std::recursive_mutex mLock;
};

} // namespace Services
} // namespace Velmar
