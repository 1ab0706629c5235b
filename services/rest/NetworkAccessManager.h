#pragma once
// The network access manager of one thread, through which every web request of the program goes:
// it stamps the standard request headers, marks each request with its source and reports the SSL
// errors of its replies. All managers share cookies, the disk cache and proxy discovery.

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

namespace Velmar {
namespace Services {

class NetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    // Where a request comes from; carried in the request attribute QNetworkRequest::User. Other
    // values are carried unchanged.
    enum RequestSourceHint : int {
        RequestSourceDefault = 0,
        // SSL errors are neither logged nor reported (and not ignored).
        RequestSourceSilentSslErrors = 1,
    };

    // The calling thread's manager, made on first use and deleted when the thread ends. Never null.
    static NetworkAccessManager* threadDefaultInstance();
    static NetworkAccessManager* instance();

    // A request that sets no transfer timeout of its own is aborted (OperationCanceledError) when
    // no byte moves for this long, so that a server that accepts and then stalls cannot hold a
    // reply, and whatever waits for it, for the whole session.
    static constexpr int kDefaultTransferTimeoutMs = 60000;

    // Reads the settings it keeps for its life; normally made by NetworkAccessManagerFactory.
    explicit NetworkAccessManager(QObject* parent = nullptr);
    ~NetworkAccessManager() override;

    // A copy of the request with the standard headers and attributes.
    QNetworkRequest networkRequest(const QNetworkRequest& request) const;
    QNetworkRequest networkRequest(const QString& url) const;
    QNetworkRequest networkRequest(const QUrl& url) const;

    void setRequestSource(RequestSourceHint source);
    RequestSourceHint requestSource() const;
    // 0 for a request that never went through a manager.
    static RequestSourceHint sourceForRequest(const QNetworkRequest& request);

signals:
    void requestCreated(QNetworkRequest request, QNetworkReply* reply);

public slots:
    void handleSslErrors(const QList<QSslError>& errors);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    void reportSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    static QString getCertificateSubjectString(const QSslCertificate& certificate);
    static QString getCertificateIssuerString(const QSslCertificate& certificate);

    RequestSourceHint mRequestSource = RequestSourceDefault;
    bool mOverridesEnabled = false;
    QByteArray mForwardedClientAddress;
};

} // namespace Services
} // namespace Velmar
