#pragma once
// Which requesting sites may see and use the local HTTP server's answers: the allowed requester of
// each request, and the validation of a requesting site by an HTTPS request to it, remembered for
// an hour per site and feature.

#include "LocalHost/RequestInfo.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QNetworkAccessManager;

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// One validation of a requesting site. It lives on the thread of the site-validation object,
// which sends its request and receives the reply.
class LocalHostSecurityRequest : public QObject {
    Q_OBJECT
public:
    LocalHostSecurityRequest(const QString& site, QObject* parent = nullptr);

    QString site() const { return m_site; }
    QNetworkReply* reply() const { return m_reply; }
    void setReply(QNetworkReply* reply);

signals:
    void validationCompleted(bool ok);
    void closeRequest(Velmar::Sdk::LocalHost::LocalHostSecurityRequest* request);

public slots:
    void onEncrypted();
    void onErrorReceived(QNetworkReply::NetworkError code);

private:
    void detachFromReply();

    QPointer<QNetworkReply> m_reply;
    QString m_site;
};

class LocalHostSecurity : public QObject {
    Q_OBJECT
public:
    struct ValidatedSite {
        quint32 mask = 0;
        int secondsLeft = 0;
    };

    LocalHostSecurity();
    ~LocalHostSecurity() override;

    bool allowAllSites() const { return m_allowAllSites; }
    bool isSiteAllowed(const QString& site, int featureId) const;
    LocalHostSecurityRequest* validateSite(const QString& site);
    void recordSite(const QString& site, const QStringList& featureNames);
    // Stops the timer and closes every pending request.
    void closeAll();

public slots:
    void onTimerInterval();
    void onCloseRequest(Velmar::Sdk::LocalHost::LocalHostSecurityRequest* request);

private:
    void send(LocalHostSecurityRequest* request);

    bool m_allowAllSites = false;
    QNetworkAccessManager* m_network = nullptr; // this object's thread's, from the first validation on
    QTimer m_timer;
    // Read by the handlers' threads, written by validations and the timer.
    mutable QMutex m_lock;
    QMap<QString, ValidatedSite> m_validatedSites;
    QMap<QString, int> m_features;
    QList<LocalHostSecurityRequest*> m_pending;
};

// The value of the "Access-Control-Allow-Origin" answer header; empty when the site is not allowed.
QString allowedRequester(const RequestInfo& request);
void createLocalHostSecurity();
void releaseLocalHostSecurity();
bool isSiteAllowed(const QString& site, int featureId);
// The validation started for the site (https://<site>/velmar/validate); none when there is no
// site-validation object. The caller connects to validationCompleted.
LocalHostSecurityRequest* validateSite(const QString& site);
void recordSite(const QString& site, const QStringList& featureNames);
// The process-wide object, or none; for the tests' clock.
LocalHostSecurity* localHostSecurity();

// True when the host is the trusted domain or one of its subdomains.
bool isTrustedDomainHost(const QString& host);

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Sdk::LocalHost::LocalHostSecurityRequest*)
