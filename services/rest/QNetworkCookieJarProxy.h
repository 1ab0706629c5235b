#pragma once
// One manager's door to the shared cookie jar: Qt's cookie reads and writes hold the cookie lock.
// The jar's other operations act on this object's own store, which stays empty.

#include <QNetworkCookieJar>

#include <mutex>

namespace Velmar {
namespace Services {

class NetworkCookieJar;

class QNetworkCookieJarProxy : public QNetworkCookieJar {
    Q_OBJECT

public:
    // A null jar answers with no cookies and stores none.
    QNetworkCookieJarProxy(std::recursive_mutex* cookieLock, NetworkCookieJar* jar,
                           QObject* parent = nullptr);

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;

private:
    std::recursive_mutex* mCookieLock;
    NetworkCookieJar* mJar;
};

} // namespace Services
} // namespace Velmar
