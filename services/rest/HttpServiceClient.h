#pragma once
// The base of every REST client: a base URL, the network access manager to send through, URLs
// for service paths, and the verbs without authentication, which answer with an offline reply
// instead of touching the network while the machine is offline.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

class QHttpMultiPart;
class QIODevice;

namespace Velmar {
namespace Services {

class NetworkAccessManager;

class HttpServiceClient {
public:
    virtual QUrl baseUrl() const;
    virtual QUrl urlForServicePath(const QString& path) const;
    virtual QString urlStringForServicePath(const QString& path) const;
    virtual ~HttpServiceClient();

    // `ignoreRequiredUpdate` lets a GET through while the only offline reason is a pending update.
    QNetworkReply* getNonAuth(const QNetworkRequest& request, bool ignoreRequiredUpdate = false) const;
    QNetworkReply* headNonAuth(const QNetworkRequest& request) const;
    QNetworkReply* deleteNonAuth(const QNetworkRequest& request) const;
    QNetworkReply* postNonAuth(const QNetworkRequest& request, const QByteArray& data) const;
    QNetworkReply* postNonAuth(const QNetworkRequest& request, QHttpMultiPart* data) const;
    QNetworkReply* postNonAuth(const QNetworkRequest& request, QIODevice* data) const;
    QNetworkReply* putNonAuth(const QNetworkRequest& request, const QByteArray& data) const;
    QNetworkReply* putNonAuth(const QNetworkRequest& request, QHttpMultiPart* data) const;
    QNetworkReply* putNonAuth(const QNetworkRequest& request, QIODevice* data) const;
    QNetworkReply* sendCustomRequestNonAuth(const QNetworkRequest& request, const QByteArray& verb,
                                            QIODevice* data) const;
    // Sent whatever the connection state.
    QNetworkReply* postNonAuthOffline(const QNetworkRequest& request, const QByteArray& data) const;

protected:
    explicit HttpServiceClient(NetworkAccessManager* manager);
    HttpServiceClient(const HttpServiceClient&) = default;
    HttpServiceClient& operator=(const HttpServiceClient&) = default;

    void setBaseUrl(const QUrl& url);
    // The manager given at construction, or the calling thread's when none was given.
    virtual NetworkAccessManager* networkAccessManager() const;

    QList<QNetworkCookie> getMeMyCookies(const QByteArray& value, const QByteArray& name) const;
    void setNetworkAccessManagerCookieJar(const QList<QNetworkCookie>& cookies, const QUrl& url) const;

    // The reply for a request that must not go out while offline.
    static QNetworkReply* offlineReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request);
    // The request goes out only when `online`; otherwise an offline reply of `operation` stands in.
    template <typename Send>
    static QNetworkReply* sendWhen(bool online, QNetworkAccessManager::Operation operation,
                                   const QNetworkRequest& request, Send send)
    {
        return online ? send() : offlineReply(operation, request);
    }

private:
    NetworkAccessManager* mManager;
    QUrl mBaseUrl;
};

} // namespace Services
} // namespace Velmar
