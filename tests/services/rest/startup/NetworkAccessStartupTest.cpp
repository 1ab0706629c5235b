// The TLS trust set-up that the first manager of a process waits for.

#include "RestTestSupport.h"

#include "services/rest/NetworkAccessManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"
#include "helpers/http/HttpTestClient.h"

#include <QDir>
#include <QFile>
#include <QResource>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

using namespace Velmar::Services;
using namespace VelmarTest;

namespace {

QByteArray fetchFromValidServer()
{
    HttpTestServer server(TestCertificates::instance().valid());
    HttpResponse response;
    response.body = "trusted";
    server.route("GET", "/", response);
    const FetchResult result = fetch(*NetworkAccessManager::threadDefaultInstance(), QNetworkRequest(server.url()));
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    return result.body;
}

bool containsAll(const QList<QSslCertificate>& list, const QList<QSslCertificate>& wanted)
{
    for (const QSslCertificate& certificate : wanted)
        if (!list.contains(certificate))
            return false;
    return true;
}

} // namespace

TEST(NetworkAccessStartup, WithoutCertificateResourcesTheDefaultTrustStands)
{
    if (!RestTest::inFreshProcess())
        return;
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "TLS support is required";
    RestTest::prepareMachine();
    // The test CA stands in for a CA of the system's own store.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates()
                                    << TestCertificates::instance().ca().certificate());
    QSslConfiguration::setDefaultConfiguration(configuration);
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/certificates/PositiveSSL.cer")));

    EXPECT_EQ(fetchFromValidServer(), "trusted");
    EXPECT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().contains(
        TestCertificates::instance().ca().certificate()));
}

TEST(NetworkAccessStartup, CertificateResourceJoinsTheSystemTrustBeforeTheFirstManager)
{
    if (!RestTest::inFreshProcess())
        return;
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "TLS support is required";
    RestTest::prepareMachine();
    const QString dir = QString::fromStdString(makeTempDir("rcc"));
    QFile pem(dir + QStringLiteral("/ca.pem"));
    ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
    pem.write(TestCertificates::instance().ca().certificatePem);
    pem.close();
    QFile qrc(dir + QStringLiteral("/certificates.qrc"));
    ASSERT_TRUE(qrc.open(QIODevice::WriteOnly));
    qrc.write("<RCC><qresource prefix=\"/certificates\"><file alias=\"PositiveSSL.cer\">ca.pem</file>"
              "</qresource></RCC>\n");
    qrc.close();
    int exitCode = -1;
    runShell("cd '" + dir.toStdString() + "' && '" + qgetenv("VELMAR_RCC").toStdString()
                 + "' -binary certificates.qrc -o certificates.rcc",
             &exitCode);
    ASSERT_EQ(exitCode, 0);
    ASSERT_TRUE(QResource::registerResource(dir + QStringLiteral("/certificates.rcc")));
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/certificates/PositiveSSL.cer")));

    NetworkAccessManager::threadDefaultInstance();
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(TestCertificates::instance().ca().certificate()))
        << "in place as soon as the first manager exists";
    EXPECT_TRUE(containsAll(trusted, QSslConfiguration::systemCaCertificates())) << "the system's CAs stay trusted";
    EXPECT_FALSE(QSslConfiguration::systemCaCertificates().isEmpty());
    EXPECT_EQ(fetchFromValidServer(), "trusted");
}
