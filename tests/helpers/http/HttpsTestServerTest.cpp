// The TLS side: the test certificates as a client and as openssl see them.

#include "helpers/HttpTestServer.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"
#include "HttpTestClient.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <algorithm>

using namespace VelmarTest;

namespace {

const TestCertificates& certs()
{
    return TestCertificates::instance();
}

HttpResponse secret()
{
    HttpResponse response;
    response.body = "secret";
    return response;
}

QNetworkRequest trustingTestCa(const QUrl& url)
{
    QNetworkRequest request(url);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({ certs().ca().certificate() });
    request.setSslConfiguration(config);
    return request;
}

std::string shellQuote(const QString& path)
{
    return "'" + path.toStdString() + "'";
}

} // namespace

TEST(HttpsTestServer, ValidLeafIsTrustedThroughTheTestCa)
{
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "TLS support is required, not optional";
    HttpTestServer server(certs().valid());
    server.route("GET", "/", secret());
    QNetworkAccessManager manager;
    const FetchResult result = fetch(manager, trustingTestCa(server.url()));
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    EXPECT_EQ(result.body, "secret");
    EXPECT_TRUE(result.sslErrors.isEmpty());
    EXPECT_EQ(server.requests().value(0).method, "GET");
}

// The leaf names both 127.0.0.1 and localhost; the name is checked on a connection to 127.0.0.1.
TEST(HttpsTestServer, ValidLeafMatchesLocalhostAndNoOtherName)
{
    HttpTestServer server(certs().valid());
    const struct {
        QString name;
        bool matches;
    } cases[] = { { "localhost", true }, { "127.0.0.1", true }, { "wrong.example", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QSslSocket socket;
        QSslConfiguration config = socket.sslConfiguration();
        config.setCaCertificates({ certs().ca().certificate() });
        socket.setSslConfiguration(config);
        socket.setPeerVerifyName(c.name);
        QList<QSslError> errors;
        QObject::connect(&socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors),
                         [&errors](const QList<QSslError>& e) { errors += e; });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        EXPECT_EQ(socket.waitForEncrypted(10000), c.matches);
        EXPECT_EQ(errors.isEmpty(), c.matches);
        if (!c.matches) {
            EXPECT_EQ(errors.value(0).error(), QSslError::HostNameMismatch);
        }
    }
}

TEST(HttpsTestServer, HandshakeFailsWithTheErrorEachLeafCalls)
{
    const struct {
        const char* name;
        const TestCertificate& leaf;
        bool trustTestCa;
        QSslError::SslError expected;
    } cases[] = {
        { "test CA not trusted", certs().valid(), false, QSslError::UnableToGetLocalIssuerCertificate },
        { "expired", certs().expired(), true, QSslError::CertificateExpired },
        { "wrong host", certs().wrongHost(), true, QSslError::HostNameMismatch },
        { "self-signed", certs().selfSigned(), true, QSslError::SelfSignedCertificate },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server(c.leaf);
        server.route("GET", "/", secret());
        QNetworkAccessManager manager;
        const QUrl url = server.url();
        const FetchResult result = fetch(manager, c.trustTestCa ? trustingTestCa(url) : QNetworkRequest(url));
        EXPECT_EQ(result.error, QNetworkReply::SslHandshakeFailedError);
        EXPECT_TRUE(result.hasSslError(c.expected));
        EXPECT_TRUE(result.body.isEmpty());
        EXPECT_EQ(server.requestCount(), 0);
    }
}

TEST(TestCertificates, ExportedFilesReadTheSameInOpenssl)
{
    ASSERT_TRUE(haveProgram("openssl"));
    const QString dir = QString::fromStdString(makeTempDir());
    for (const TestCertificate* cert : certs().all())
        ASSERT_FALSE(cert->exportTo(dir).isEmpty()) << cert->name.toStdString();
    const QString ca = dir + "/ca.pem";

    const std::string subject =
        runShell("openssl x509 -noout -subject -in " + shellQuote(dir + "/multi-field.pem"));
    EXPECT_EQ(subject, "subject=O = Velmar Test Org, CN = localhost, L = Oslo, OU = Web, OU = Services, C = NO, "
                       "ST = Oslo\n");

    for (const TestCertificate* cert : certs().all()) {
        SCOPED_TRACE(cert->name.toStdString());
        const QString pem = dir + "/" + cert->name + ".pem";
        std::string fingerprint = runShell("openssl x509 -noout -fingerprint -sha1 -in " + shellQuote(pem));
        fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
        fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
        fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), '\n'), fingerprint.end());
        EXPECT_EQ(QByteArray::fromStdString(fingerprint).toLower(), cert->sha1Hex());

        int keyMatches = -1;
        runShell("test \"$(openssl x509 -noout -pubkey -in " + shellQuote(pem) + ")\" = \"$(openssl pkey -pubout -in "
                     + shellQuote(dir + "/" + cert->name + ".key") + ")\"",
                 &keyMatches);
        EXPECT_EQ(keyMatches, 0) << "key file belongs to the certificate";

        // openssl verify checks the chain and dates, not the host.
        const bool chainsToCa = cert->name != "expired" && cert->name != "self-signed";
        int verified = -1;
        runShell("openssl verify -CAfile " + shellQuote(ca) + " " + shellQuote(pem) + " >/dev/null 2>&1", &verified);
        EXPECT_EQ(verified == 0, chainsToCa);
    }
}
