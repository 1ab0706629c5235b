#include "LocalHost/LocalHostSecurity.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/config/VelmarConfigService.h"
#include "services/crypto/DeobfuscateString.h"
#include "services/log/Logger.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <LocalHostFramedValues.h>

#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QUrl>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

namespace {

constexpr int kValiditySeconds = 3600;
constexpr qint64 kMaxValidationReplyBytes = 1023;

// The process-wide object lives on the HTTP server's thread from a listen start to the stop;
// handlers reach it from their own threads.
QMutex securityLock;
LocalHostSecurity* security = nullptr;

const QString& trustedDomain()
{
    static const QString domain = QString::fromStdString(deobfuscateString(framed::TRUSTED_DOMAIN_SUFFIX));
    return domain;
}

bool developerToolEnabled()
{
    return bool(Services::readSetting(Services::SETTING_VelmarDeveloperToolEnabled));
}

// The first white-list entry with the requester's scheme, host and port.
bool isWhiteListed(const QUrl& requester)
{
    Services::VelmarConfigService* config = Services::VelmarConfigService::instance();
    if (!config)
        return false;
    const QStringList entries = config->clientAccessWhiteListUrls().urls;
    for (const QString& entry : entries) {
        const QUrl allowed(entry);
        if (allowed.host().toLower() == requester.host().toLower()
            && allowed.scheme().toLower() == requester.scheme().toLower() && allowed.port(-1) == requester.port(-1))
            return true;
    }
    return false;
}

} // namespace

bool isTrustedDomainHost(const QString& host)
{
    const QString& domain = trustedDomain();
    if (domain.isEmpty())
        return false;
    // A whole label only: "evilvelmar.com" is not a subdomain of "velmar.com".
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

LocalHostSecurityRequest::LocalHostSecurityRequest(const QString& site, QObject* parent) : QObject(parent), m_site(site)
{
}

void LocalHostSecurityRequest::setReply(QNetworkReply* reply)
{
    m_reply = reply;
    connect(reply, &QNetworkReply::errorOccurred, this, &LocalHostSecurityRequest::onErrorReceived,
            Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, this, &LocalHostSecurityRequest::onEncrypted);
}

void LocalHostSecurityRequest::detachFromReply()
{
    if (m_reply)
        m_reply->disconnect(this);
}

void LocalHostSecurityRequest::onEncrypted()
{
    LOG_WARNING << "SSL Connected";
    detachFromReply();
    if (!m_reply)
        return;
    const QList<QSslCertificate> chain = m_reply->sslConfiguration().peerCertificateChain();
    const bool waived = developerToolEnabled();
    if (waived) {
        const QSslCertificate peer = m_reply->sslConfiguration().peerCertificate();
        LOG_WARNING << "VDT bypass used"
                    << peer.issuerInfo(QSslCertificate::Organization).join(QLatin1Char('|')) << " : "
                    << peer.issuerInfo(QSslCertificate::CommonName).join(QLatin1Char('|'));
    }
    // The certificate names the host; the site may carry a port besides.
    const QString host = QUrl(QStringLiteral("https://") + m_site).host();
    const QList<QSslError> errors = chain.isEmpty()
        ? QList<QSslError> { QSslError(QSslError::NoPeerCertificate) }
        : QSslCertificate::verify(chain, host);
    bool outcome = false;
    if (waived || errors.isEmpty()) {
        QByteArray body = m_reply->read(kMaxValidationReplyBytes);
        const int zero = body.indexOf('\0');
        if (zero >= 0)
            body.truncate(zero);
        QString names = QString::fromLatin1(body);
        names.remove(QLatin1Char('[')).remove(QLatin1Char(']')).remove(QLatin1Char('"'));
        recordSite(m_site, names.split(QLatin1Char(',')));
        outcome = true;
    } else {
        QStringList codes;
        for (const QSslError& error : errors)
            codes << QString::number(int(error.error()));
        const QString reason = QStringLiteral("Invalid certificate from %1 - Error(s):%2").arg(m_site, codes.join(QLatin1Char(',')));
        GetTelemetryInterface()->Metric_LOCALHOST_SECURITY_FAILURE(reason.toUtf8().constData());
    }
    emit validationCompleted(outcome);
    emit closeRequest(this);
}

void LocalHostSecurityRequest::onErrorReceived(QNetworkReply::NetworkError code)
{
    LOG_WARNING << "SSL error " << int(code);
    detachFromReply();
    const QString reason = QStringLiteral("Error %1 from %2").arg(int(code)).arg(m_site);
    GetTelemetryInterface()->Metric_LOCALHOST_SECURITY_FAILURE(reason.toUtf8().constData());
    emit validationCompleted(false);
    emit closeRequest(this);
}

LocalHostSecurity::LocalHostSecurity() : m_timer(this)
{
    qRegisterMetaType<LocalHostSecurityRequest*>();
    connect(&m_timer, &QTimer::timeout, this, &LocalHostSecurity::onTimerInterval);
    m_timer.setInterval(1000);
    m_features.insert(QStringLiteral("pingserver"), 0);
    m_allowAllSites =
        Services::readSetting(Services::SETTING_EnvironmentName).toString() != Services::SETTING_ENV_production;
}

LocalHostSecurity::~LocalHostSecurity()
{
    closeAll();
}

bool LocalHostSecurity::isSiteAllowed(const QString& site, int featureId) const
{
    if (m_allowAllSites)
        return true;
    QMutexLocker guard(&m_lock);
    const auto it = m_validatedSites.constFind(site);
    return it != m_validatedSites.cend() && (it->mask & (1u << (unsigned(featureId) % 32u))) != 0;
}

LocalHostSecurityRequest* LocalHostSecurity::validateSite(const QString& site)
{
    auto* request = new LocalHostSecurityRequest(site);
    request->moveToThread(thread());
    {
        QMutexLocker guard(&m_lock);
        m_pending.append(request);
    }
    connect(request, &LocalHostSecurityRequest::closeRequest, this, &LocalHostSecurity::onCloseRequest);
    // Sent from this object's thread, whose network access manager it is.
    QMetaObject::invokeMethod(this, [this, request] { send(request); }, Qt::QueuedConnection);
    return request;
}

void LocalHostSecurity::send(LocalHostSecurityRequest* request)
{
    {
        QMutexLocker guard(&m_lock);
        if (!m_pending.contains(request))
            return;
    }
    // This thread's manager, taken at the first validation: a new manager waits for the process's
    // TLS set-up, which the server's start (and whatever waits for it) has no reason to wait for.
    if (!m_network)
        m_network = Services::NetworkAccessManager::threadDefaultInstance();
    QNetworkRequest get(QUrl(QStringLiteral("https://") + request->site() + QStringLiteral("/velmar/validate")));
    request->setReply(m_network->get(get));
}

void LocalHostSecurity::recordSite(const QString& site, const QStringList& featureNames)
{
    QMutexLocker guard(&m_lock);
    quint32 mask = 0;
    for (const QString& name : featureNames) {
        const auto it = m_features.constFind(name);
        if (it != m_features.cend())
            mask |= 1u << (unsigned(*it) % 32u);
    }
    m_validatedSites.insert(site, { mask, kValiditySeconds });
    // The timer is started on this object's thread, also when that is the caller's: after the
    // call, as the next event there.
    QMetaObject::invokeMethod(this, [this] {
        if (!m_timer.isActive())
            m_timer.start();
    }, Qt::QueuedConnection);
}

void LocalHostSecurity::onTimerInterval()
{
    QMutexLocker guard(&m_lock);
    for (auto it = m_validatedSites.begin(); it != m_validatedSites.end();) {
        if (it->secondsLeft-- <= 1)
            it = m_validatedSites.erase(it);
        else
            ++it;
    }
    if (m_validatedSites.isEmpty())
        m_timer.stop();
}

void LocalHostSecurity::onCloseRequest(LocalHostSecurityRequest* request)
{
    {
        QMutexLocker guard(&m_lock);
        if (!m_pending.removeOne(request))
            return;
    }
    disconnect(request, &LocalHostSecurityRequest::closeRequest, this, &LocalHostSecurity::onCloseRequest);
    if (QNetworkReply* reply = request->reply()) {
        reply->disconnect(request);
        reply->abort();
        reply->deleteLater();
    }
    request->deleteLater();
}

void LocalHostSecurity::closeAll()
{
    m_timer.stop();
    QList<LocalHostSecurityRequest*> pending;
    {
        QMutexLocker guard(&m_lock);
        pending = m_pending;
    }
    for (LocalHostSecurityRequest* request : pending)
        onCloseRequest(request);
}

QString allowedRequester(const RequestInfo& request)
{
    const QUrl requester(request.header(QStringLiteral("origin")));
    // Only the trusted domain's own sites, and only over https.
    if (requester.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && isTrustedDomainHost(requester.host()))
        return requester.toString();
    if (developerToolEnabled()) {
        const QString text = requester.toString();
        return text.isEmpty() ? request.header(QStringLiteral("host")) : text;
    }
    if (isWhiteListed(requester))
        return requester.toString();
    return QString();
}

void createLocalHostSecurity()
{
    QMutexLocker guard(&securityLock);
    if (!security)
        security = new LocalHostSecurity;
}

void releaseLocalHostSecurity()
{
    LocalHostSecurity* released = nullptr;
    {
        QMutexLocker guard(&securityLock);
        released = security;
        security = nullptr;
    }
    delete released;
}

bool isSiteAllowed(const QString& site, int featureId)
{
    QMutexLocker guard(&securityLock);
    return security && security->isSiteAllowed(site, featureId);
}

LocalHostSecurityRequest* validateSite(const QString& site)
{
    QMutexLocker guard(&securityLock);
    return security ? security->validateSite(site) : nullptr;
}

void recordSite(const QString& site, const QStringList& featureNames)
{
    QMutexLocker guard(&securityLock);
    if (security)
        security->recordSite(site, featureNames);
}

LocalHostSecurity* localHostSecurity()
{
    QMutexLocker guard(&securityLock);
    return security;
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
