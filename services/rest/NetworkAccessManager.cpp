#include "services/rest/NetworkAccessManager.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/rest/NetworkAccessManagerFactory.h"
#include "services/rest/UserAgent.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QLocale>
#include <QSslConfiguration>
#include <QThreadStorage>

#include <atomic>

namespace Velmar {
namespace Services {

namespace {

QThreadStorage<NetworkAccessManager*>& managerStorage()
{
    // Never destroyed: threads may end (and delete their managers) during static destruction.
    static auto* storage = new QThreadStorage<NetworkAccessManager*>();
    return *storage;
}

// Auth-portal requests carry tokens in their query; what is logged and reported stops at the path.
QString addressWithoutSecrets(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Values joined by " - ", the whole part followed by one blank; nothing for a field without values.
QString describedField(const char* label, const QStringList& values)
{
    if (values.isEmpty())
        return {};
    return QLatin1String(label) + values.join(QStringLiteral(" - ")) + QLatin1Char(' ');
}

using InfoReader = QStringList (QSslCertificate::*)(QSslCertificate::SubjectInfo) const;

QString certificateDescription(const QSslCertificate& certificate, InfoReader read)
{
    return describedField("O=", (certificate.*read)(QSslCertificate::Organization))
           + describedField("CN=", (certificate.*read)(QSslCertificate::CommonName))
           + describedField("L=", (certificate.*read)(QSslCertificate::LocalityName))
           + describedField("OU=", (certificate.*read)(QSslCertificate::OrganizationalUnitName))
           + describedField("C=", (certificate.*read)(QSslCertificate::CountryName))
           + describedField("ST=", (certificate.*read)(QSslCertificate::StateOrProvinceName));
}

void setIfAbsent(QNetworkRequest& request, const QByteArray& name, const QByteArray& value)
{
    if (!request.hasRawHeader(name))
        request.setRawHeader(name, value);
}

} // namespace

NetworkAccessManager* NetworkAccessManager::threadDefaultInstance()
{
    QThreadStorage<NetworkAccessManager*>& storage = managerStorage();
    if (!storage.hasLocalData())
        storage.setLocalData(NetworkAccessManagerFactory::instance()->createNetworkAccessManager());
    return storage.localData();
}

NetworkAccessManager* NetworkAccessManager::instance()
{
    return threadDefaultInstance();
}

NetworkAccessManager::NetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
    , mOverridesEnabled(static_cast<bool>(readSetting(SETTING_OverridesEnabled)))
    , mForwardedClientAddress(readSetting(SETTING_GeolocationIPAddress).toString().toUtf8())
{
    setTransferTimeout(kDefaultTransferTimeoutMs);
}

NetworkAccessManager::~NetworkAccessManager() = default;

QNetworkRequest NetworkAccessManager::networkRequest(const QNetworkRequest& original) const
{
    QNetworkRequest request(original);
    // 1.
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    // 2.-4.
    setIfAbsent(request, UserAgent::title(), UserAgent::headerAsBA());
    setIfAbsent(request, "X-Velmar-UID", PlatformService::machineHashAsString().toUtf8());
    setIfAbsent(request, "X-Velmar-Platform", "PCWIN");
    // 5.
    if (mOverridesEnabled)
        request.setRawHeader("X-Velmar-Client-Debug", "true");
    // 6. A caller's localeInfo stands for both locale headers.
    if (!request.hasRawHeader("localeInfo")) {
        QString locale = QLocale().name();
        if (locale == QLatin1String("nb_NO"))
            locale = QStringLiteral("no_NO");
        request.setRawHeader("localeInfo", locale.toLatin1());
        request.setRawHeader("Accept-Language", locale.replace(QLatin1Char('_'), QLatin1Char('-')).toUtf8());
    }
    // 7.
    if (!mForwardedClientAddress.isEmpty()) {
        setIfAbsent(request, "X-Forwarded-For", mForwardedClientAddress);
        setIfAbsent(request, "Velmar-ClientIp", mForwardedClientAddress);
    }
    // 8.
    request.setAttribute(QNetworkRequest::User, static_cast<int>(mRequestSource));
    return request;
}

QNetworkRequest NetworkAccessManager::networkRequest(const QString& url) const
{
    return networkRequest(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
}

QNetworkRequest NetworkAccessManager::networkRequest(const QUrl& url) const
{
    return networkRequest(QNetworkRequest(url));
}

void NetworkAccessManager::setRequestSource(RequestSourceHint source)
{
    mRequestSource = source;
}

NetworkAccessManager::RequestSourceHint NetworkAccessManager::requestSource() const
{
    return mRequestSource;
}

NetworkAccessManager::RequestSourceHint NetworkAccessManager::sourceForRequest(const QNetworkRequest& request)
{
    return static_cast<RequestSourceHint>(request.attribute(QNetworkRequest::User, 0).toInt());
}

QNetworkReply* NetworkAccessManager::createRequest(Operation operation, const QNetworkRequest& original,
                                                   QIODevice* outgoingData)
{
    const QNetworkRequest request = networkRequest(original);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkAccessManager::handleSslErrors);
    emit requestCreated(request, reply);
    return reply;
}

void NetworkAccessManager::handleSslErrors(const QList<QSslError>& errors)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // 1. A test and staging switch; it turns off certificate checks for every request, tokens
    // included, so the log says once per process that it is on.
    if (static_cast<bool>(readSetting(SETTING_IgnoreSSLCertError))) {
        static std::atomic<bool> announced {false};
        if (!announced.exchange(true))
            LOG_WARNING << "IgnoreSSLCertError is set: certificate errors are ignored";
        reply->ignoreSslErrors();
        return;
    }
    // 2.
    if (sourceForRequest(reply->request()) == RequestSourceSilentSslErrors)
        return;
    reportSslErrors(reply, errors);
    // 5. Not ignored: Qt fails the reply with its handshake error.
}

void NetworkAccessManager::reportSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    const QString address = addressWithoutSecrets(reply->url());
    // 3.
    LOG_WARNING << "Request to " << address << " failed with " << errors.size()
                << " unsuppressed SSL errors";
    const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    for (const QSslError& error : errors) {
        const QSslCertificate certificate = error.certificate();
        const QString subject = getCertificateSubjectString(certificate);
        const QString issuer = getCertificateIssuerString(certificate);
        const QByteArray sha1 = certificate.digest(QCryptographicHash::Sha1).toHex();
        // 4.1
        LOG_WARNING << "Certificate with " << "common name(s) '" << subject << "', " << "SHA-1 '"
                    << sha1 << "', " << "expiry '" << certificate.expiryDate().toString(Qt::ISODate)
                    << "' " << "failed with error '" << error.errorString() << "'";
        // 4.2
        LOG_WARNING << "Peer certificate chain";
        for (int index = 0; index < chain.size(); ++index)
            LOG_WARNING << "[" << index << "] = '" << chain.at(index).toText() << "'";
        // 4.3
        GetTelemetryInterface()->Metric_NETWORK_SSL_ERROR(
            address.toUtf8().constData(), static_cast<unsigned int>(error.error()), sha1.constData(),
            subject.toUtf8().constData(), issuer.toUtf8().constData());
    }
}

QString NetworkAccessManager::getCertificateSubjectString(const QSslCertificate& certificate)
{
    return certificateDescription(certificate, &QSslCertificate::subjectInfo);
}

QString NetworkAccessManager::getCertificateIssuerString(const QSslCertificate& certificate)
{
    return certificateDescription(certificate, &QSslCertificate::issuerInfo);
}

} // namespace Services
} // namespace Velmar
