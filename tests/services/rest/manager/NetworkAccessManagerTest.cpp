// The per-thread managers as a server sees them: standard headers, request source, shared cookies
// and cache, and how SSL errors are reported.

#include "RestTestSupport.h"

#include "services/platform/PlatformServiceIdentity.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkAccessManagerFactory.h"
#include "services/rest/NetworkCookieJar.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"
#include "helpers/http/HttpTestClient.h"

#include "oslayer/KnownFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace Velmar::Services;
using namespace VelmarTest;

namespace {

class NetworkAccessManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        mServer.route("GET", "/h", HttpResponse());
    }
    void TearDown() override { RestTest::resetNetworkSettings(); }

    // A manager built now, with the settings as they are now.
    static std::unique_ptr<NetworkAccessManager> freshManager()
    {
        return std::unique_ptr<NetworkAccessManager>(
            NetworkAccessManagerFactory::instance()->createNetworkAccessManager());
    }

    // The request as the server received it.
    HttpRequest seenByServer(QNetworkAccessManager& manager, QNetworkRequest request)
    {
        request.setUrl(mServer.url(QStringLiteral("/h")));
        const FetchResult result = fetch(manager, request);
        EXPECT_EQ(result.error, QNetworkReply::NoError);
        return mServer.requests().value(mServer.requestCount() - 1);
    }

    HttpTestServer mServer;
};

QNetworkRequest trustingTestCa(const QUrl& url, bool trust = true)
{
    QNetworkRequest request(url);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(trust ? QList<QSslCertificate> {TestCertificates::instance().ca().certificate()}
                                   : QList<QSslCertificate> {});
    request.setSslConfiguration(config);
    return request;
}

} // namespace

TEST_F(NetworkAccessManagerTest, CallerValuesKeptWhereAllowedOthersAlwaysSet)
{
    writeSetting(SETTING_OverridesEnabled, Variant(true));
    writeSetting(SETTING_GeolocationIPAddress, Variant(QStringLiteral("203.0.113.7")));
    auto manager = freshManager();
    QNetworkRequest request;
    const QList<QPair<QByteArray, QByteArray>> callerHeaders = {
        {"User-Agent", "caller-agent"}, {"X-Velmar-UID", "42"},        {"X-Velmar-Platform", "MAC"},
        {"localeInfo", "de_DE"},        {"X-Forwarded-For", "1.1.1.1"}, {"Velmar-ClientIp", "2.2.2.2"},
        {"Accept-Language", "xx"},      {"X-Velmar-Client-Debug", "false"}};
    for (const auto& header : callerHeaders)
        request.setRawHeader(header.first, header.second);
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setAttribute(QNetworkRequest::User, 7);

    const HttpRequest seen = seenByServer(*manager, request);
    for (const auto& header : callerHeaders.mid(0, 7))
        EXPECT_EQ(seen.header(header.first), header.second) << header.first.constData();
    EXPECT_EQ(seen.header("X-Velmar-Client-Debug"), "true") << "the debug flag replaces the caller's";

    const QNetworkRequest stamped = manager->networkRequest(request);
    EXPECT_EQ(stamped.attribute(QNetworkRequest::HttpPipeliningAllowedAttribute).toBool(), false);
    EXPECT_EQ(NetworkAccessManager::sourceForRequest(stamped), 0);
}

TEST_F(NetworkAccessManagerTest, DefaultsAndLocaleNames)
{
    writeSetting(SETTING_GeolocationIPAddress, Variant(QStringLiteral("203.0.113.7")));
    const struct {
        const char* locale;
        const char* localeInfo;
        const char* acceptLanguage;
    } cases[] = {{"nb_NO", "no_NO", "no-NO"}, {"en_US", "en_US", "en-US"}, {"de_DE", "de_DE", "de-DE"}};
    for (const auto& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        auto manager = freshManager();
        const HttpRequest seen = seenByServer(*manager, QNetworkRequest());
        EXPECT_EQ(seen.header("localeInfo"), c.localeInfo);
        EXPECT_EQ(seen.header("Accept-Language"), c.acceptLanguage);
        EXPECT_EQ(seen.header("User-Agent"), "Mozilla/5.0 Yarro Download Manager Velmar/10.5.86.45038");
        EXPECT_EQ(seen.header("X-Velmar-UID"), PlatformService::machineHashAsString().toUtf8());
        EXPECT_FALSE(seen.header("X-Velmar-UID").isEmpty());
        EXPECT_EQ(seen.header("X-Velmar-Platform"), "PCWIN");
        EXPECT_EQ(seen.header("X-Forwarded-For"), "203.0.113.7");
        EXPECT_EQ(seen.header("Velmar-ClientIp"), "203.0.113.7");
        EXPECT_EQ(seen.header("X-Velmar-Client-Debug"), "") << "overrides are off";
    }
}

TEST_F(NetworkAccessManagerTest, RequestSourceIsCarriedAndSettingsAreReadOncePerManager)
{
    auto manager = freshManager();
    EXPECT_EQ(NetworkAccessManager::sourceForRequest(QNetworkRequest()), 0);
    std::unique_ptr<QNetworkReply> plain(manager->get(QNetworkRequest(mServer.url(QStringLiteral("/h")))));
    EXPECT_EQ(NetworkAccessManager::sourceForRequest(plain->request()), 0);
    manager->setRequestSource(static_cast<NetworkAccessManager::RequestSourceHint>(2));
    QNetworkRequest sent;
    QObject::connect(manager.get(), &NetworkAccessManager::requestCreated,
                     [&sent](const QNetworkRequest& request, QNetworkReply*) { sent = request; });
    std::unique_ptr<QNetworkReply> marked(manager->get(QNetworkRequest(mServer.url(QStringLiteral("/h")))));
    EXPECT_EQ(NetworkAccessManager::sourceForRequest(marked->request()), 2);
    EXPECT_EQ(NetworkAccessManager::sourceForRequest(sent), 2);
    EXPECT_EQ(sent.rawHeader("X-Velmar-Platform"), "PCWIN");

    writeSetting(SETTING_OverridesEnabled, Variant(true));
    writeSetting(SETTING_GeolocationIPAddress, Variant(QStringLiteral("198.51.100.1")));
    const HttpRequest before = seenByServer(*manager, QNetworkRequest());
    EXPECT_EQ(before.header("X-Velmar-Client-Debug"), "");
    EXPECT_EQ(before.header("X-Forwarded-For"), "");
    auto later = freshManager();
    const HttpRequest after = seenByServer(*later, QNetworkRequest());
    EXPECT_EQ(after.header("X-Velmar-Client-Debug"), "true");
    EXPECT_EQ(after.header("X-Forwarded-For"), "198.51.100.1");
}

TEST_F(NetworkAccessManagerTest, OneManagerPerThreadFreedWithItAndCookiesShared)
{
    HttpResponse setCookie;
    setCookie.headers = {{"Set-Cookie", "shared=42; Path=/"}};
    mServer.route("GET", "/set", setCookie);
    mServer.route("GET", "/echo", HttpResponse());

    NetworkAccessManager* mainManager = NetworkAccessManager::threadDefaultInstance();
    EXPECT_EQ(NetworkAccessManager::instance(), mainManager);
    std::atomic<bool> freed {false};
    NetworkAccessManager* threadManager = nullptr;
    RestTest::runOnNewThread([&] {
        threadManager = NetworkAccessManager::threadDefaultInstance();
        EXPECT_EQ(NetworkAccessManager::threadDefaultInstance(), threadManager);
        QObject::connect(threadManager, &QObject::destroyed, [&freed] { freed = true; });
        EXPECT_EQ(fetch(*threadManager, QNetworkRequest(mServer.url(QStringLiteral("/set")))).error,
                  QNetworkReply::NoError);
    });
    EXPECT_NE(threadManager, mainManager);
    EXPECT_TRUE(freed) << "the thread's manager goes with its thread";

    RestTest::runOnNewThread([&] {
        fetch(*NetworkAccessManager::threadDefaultInstance(), QNetworkRequest(mServer.url(QStringLiteral("/echo"))));
    });
    EXPECT_EQ(mServer.requests().last().path(), "/echo");
    EXPECT_EQ(mServer.requests().last().header("Cookie"), "shared=42");
    QNetworkCookie shared;
    EXPECT_TRUE(NetworkAccessManagerFactory::instance()->sharedCookieJar()->findFirstCookieByName(
        QStringLiteral("SHARED"), shared));
}

TEST_F(NetworkAccessManagerTest, ClearCacheEmptiesItForEveryManager)
{
    HttpResponse cacheable;
    cacheable.headers = {{"Cache-Control", "max-age=60"}};
    cacheable.body = "cached";
    mServer.route("GET", "/cached", cacheable);
    const QUrl url = mServer.url(QStringLiteral("/cached"));
    NetworkAccessManager* first = NetworkAccessManager::threadDefaultInstance();
    auto second = freshManager();
    // A GET proper: Qt caches only GET and HEAD, not custom verbs.
    ASSERT_EQ(collect(first->get(QNetworkRequest(url))).body, "cached");
    EXPECT_TRUE(second->cache()->metaData(url).isValid()) << "one cache behind every manager";

    NetworkAccessManagerFactory::instance()->clearCache();
    EXPECT_FALSE(first->cache()->metaData(url).isValid());
    EXPECT_FALSE(second->cache()->metaData(url).isValid());

    const QString folder = QString::fromStdString(oslayer::KnownFolderLocation(oslayer::CSIDL_LOCAL_APPDATA))
                           + QStringLiteral("/Velmar/Web Cache");
    const QFileInfo info(folder);
    EXPECT_TRUE(info.isDir()) << folder.toStdString();
    EXPECT_EQ(info.permissions() & 0x7077u, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(NetworkAccessManagerTest, HttpsRepliesReachTheDiskOnlyWithValidatorsOrCacheInstructions)
{
    HttpTestServer secure(TestCertificates::instance().valid());
    const struct {
        const char* path;
        HttpHeaders headers;
        bool stored;
    } cases[] = {
        {"/etag", {{"ETag", "\"v1\""}}, true},
        {"/modified", {{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}}, true},
        {"/max-age", {{"CACHE-CONTROL", "max-age=60"}}, true},
        {"/plain", {{"Content-Type", "text/plain"}, {"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}}, false},
        {"/no-store", {{"ETag", "\"v2\""}, {"Cache-Control", "no-store"}}, false},
    };
    NetworkAccessManager* manager = NetworkAccessManager::threadDefaultInstance();
    for (const auto& c : cases) {
        HttpResponse response;
        response.headers = c.headers;
        response.body = "body";
        secure.route("GET", c.path, response);
        const QUrl url = secure.url(QString::fromLatin1(c.path));
        const FetchResult result = collect(manager->get(trustingTestCa(url)));
        ASSERT_EQ(result.error, QNetworkReply::NoError) << c.path;
        EXPECT_EQ(manager->cache()->metaData(url).isValid(), c.stored) << c.path;
    }
}

TEST_F(NetworkAccessManagerTest, SslErrorsAreReportedOncePerErrorWithoutTheQuery)
{
    const TestCertificates& certs = TestCertificates::instance();
    const struct {
        const TestCertificate* leaf;
        bool trustCa;
        QSslError::SslError expected;
    } cases[] = {
        {&certs.expired(), true, QSslError::CertificateExpired},
        {&certs.wrongHost(), true, QSslError::HostNameMismatch},
        {&certs.selfSigned(), true, QSslError::SelfSignedCertificate},
        {&certs.multiField(), false, QSslError::UnableToGetLocalIssuerCertificate},
    };
    NetworkAccessManager* manager = NetworkAccessManager::threadDefaultInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf->name.toStdString());
        HttpTestServer server(*c.leaf);
        server.route("GET", "/secure", HttpResponse());
        RestTest::LogRecorder log;
        RestTest::SslErrorEvents telemetry;
        QNetworkReply* reply = manager->get(trustingTestCa(server.url(QStringLiteral("/secure?access_token=SECRET#frag")), c.trustCa));
        int chainLength = -1;
        QObject::connect(reply, &QNetworkReply::sslErrors, [reply, &chainLength] {
            chainLength = reply->sslConfiguration().peerCertificateChain().size();
        });
        const FetchResult result = collect(reply);
        EXPECT_EQ(result.error, QNetworkReply::SslHandshakeFailedError);
        ASSERT_TRUE(result.hasSslError(c.expected));
        const int errors = result.sslErrors.size();
        ASSERT_GT(chainLength, 0);

        const QString address = QStringLiteral("https://127.0.0.1:%1/secure").arg(server.port());
        EXPECT_EQ(log.messages(LogWarning).count(
                      QStringLiteral("Request to %1 failed with %2 unsuppressed SSL errors").arg(address).arg(errors)),
                  1);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Certificate with common name(s) '")), errors);
        EXPECT_EQ(log.messages(LogWarning).count(QStringLiteral("Peer certificate chain")), errors);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("[")), errors * chainLength);
        EXPECT_FALSE(log.anyContains(QStringLiteral("SECRET")));
        const auto events = telemetry.events();
        ASSERT_EQ(static_cast<int>(events.size()), errors);
        for (int i = 0; i < errors; ++i) {
            EXPECT_EQ(events[i].url, address.toStdString());
            EXPECT_EQ(events[i].code, static_cast<unsigned>(result.sslErrors[i].error()));
            EXPECT_EQ(events[i].sha1, result.sslErrors[i].certificate().digest(QCryptographicHash::Sha1).toHex().toStdString());
        }
        // Qt lists the values of a repeated field last first.
        if (c.leaf == &certs.multiField()) {
            EXPECT_TRUE(log.anyContains(QStringLiteral(
                "common name(s) 'O=Velmar Test Org CN=localhost L=Oslo OU=Services - Web C=NO ST=Oslo ', ")))
                << log.messages(LogWarning).join('\n').toStdString();
        }
    }
}

TEST_F(NetworkAccessManagerTest, SslWarningMatchesOpensslOnTheSameCertificate)
{
    ASSERT_TRUE(haveProgram("openssl"));
    const TestCertificate& expired = TestCertificates::instance().expired();
    const QString pem = expired.exportTo(QString::fromStdString(makeTempDir("openssl")));
    const std::string text = runShell("openssl x509 -noout -fingerprint -sha1 -enddate -in '" + pem.toStdString() + "'");
    const QString output = QString::fromStdString(text);
    const QString fingerprint =
        output.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('='), 1).remove(QLatin1Char(':')).toLower();
    const QString notAfter = output.section(QStringLiteral("notAfter="), 1).section(QLatin1Char('\n'), 0, 0)
                                 .simplified().remove(QStringLiteral(" GMT"));
    QDateTime end = QLocale::c().toDateTime(notAfter, QStringLiteral("MMM d HH:mm:ss yyyy"));
    end.setTimeSpec(Qt::UTC);
    ASSERT_EQ(fingerprint.size(), 40) << text;
    ASSERT_TRUE(end.isValid()) << text;

    HttpTestServer server(expired);
    RestTest::LogRecorder log;
    fetch(*NetworkAccessManager::threadDefaultInstance(), trustingTestCa(server.url()));
    EXPECT_TRUE(log.anyContains(QStringLiteral("SHA-1 '%1', expiry '%2' failed with error '")
                                    .arg(fingerprint, end.toString(Qt::ISODate))))
        << log.messages(LogWarning).join('\n').toStdString();
}

TEST_F(NetworkAccessManagerTest, IgnoredOrSilentSslErrorsLeaveNoTrace)
{
    // The ignoring is announced once per process: the case runs in a process of its own.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    HttpTestServer server(TestCertificates::instance().selfSigned());
    server.route("GET", "/", HttpResponse());
    RestTest::SslErrorEvents telemetry;
    {
        auto silent = freshManager();
        silent->setRequestSource(NetworkAccessManager::RequestSourceSilentSslErrors);
        RestTest::LogRecorder log;
        EXPECT_EQ(fetch(*silent, trustingTestCa(server.url())).error, QNetworkReply::SslHandshakeFailedError);
        EXPECT_TRUE(log.messages(LogWarning).isEmpty());
    }
    writeSetting(SETTING_IgnoreSSLCertError, Variant(true));
    RestTest::LogRecorder log;
    // A second server, so that the second request meets its own handshake.
    HttpTestServer other(TestCertificates::instance().selfSigned());
    other.route("GET", "/", HttpResponse());
    for (HttpTestServer* target : {&server, &other}) {
        const FetchResult result = fetch(*NetworkAccessManager::threadDefaultInstance(), trustingTestCa(target->url()));
        EXPECT_EQ(result.error, QNetworkReply::NoError);
        EXPECT_FALSE(result.sslErrors.isEmpty());
    }
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Request to")), 0);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Certificate with")), 0);
    EXPECT_EQ(log.messages(LogWarning).count(
                  QStringLiteral("IgnoreSSLCertError is set: certificate errors are ignored")),
              1) << "said once per process";
    EXPECT_TRUE(telemetry.events().empty());
}

TEST(NetworkAccessManagerFactory, CarriesTheStillTrustedCaFilesAndAddsThemToEveryConnection)
{
    RestTest::prepareMachine();
    std::unique_ptr<NetworkAccessManager> manager(NetworkAccessManagerFactory::instance()->createNetworkAccessManager());
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    struct Case {
        const char* file;
        QSslCertificate::SubjectInfo field;
        const char* subject;
    };
    for (const Case& c : {Case {":/certificates/DigiCertHighAssuranceEVRootCA.cer", QSslCertificate::CommonName,
                                "DigiCert High Assurance EV Root CA"},
                          Case {":/certificates/gd-class2-root.cer", QSslCertificate::OrganizationalUnitName,
                                "Go Daddy Class 2 Certification Authority"}}) {
        SCOPED_TRACE(c.file);
        QFile file(QString::fromUtf8(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QSslCertificate> held = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        ASSERT_EQ(held.size(), 1);
        EXPECT_EQ(held[0].subjectInfo(c.field).value(0), QString::fromUtf8(c.subject));
        EXPECT_TRUE(trusted.contains(held[0]));
    }
    // The expired and distrusted ones are not carried.
    for (const char* file : {":/certificates/GeoTrust_Global_CA.cer", ":/certificates/VeriSignG5.cer",
                             ":/certificates/Equifax.cer"})
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(file))) << file;
}
