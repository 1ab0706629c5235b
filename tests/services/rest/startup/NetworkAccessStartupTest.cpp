// The TLS trust set-up that the first manager of a process waits for.

#include "RestTestSupport.h"

#include "services/rest/NetworkAccessManager.h"
#include "helpers/FreshProcess.h"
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
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

using namespace Velmar::Services;
using namespace VelmarTest;

namespace {

QByteArray fetchFrom(const TestCertificate& leaf)
{
    HttpTestServer server(leaf);
    HttpResponse response;
    response.body = "trusted";
    server.route("GET", "/", response);
    const FetchResult result = fetch(*NetworkAccessManager::threadDefaultInstance(), QNetworkRequest(server.url()));
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    return result.body;
}

// The system's CA folder (OpenSSL's own folder links to it) now holds `root` alone, on a file system
// of this mount namespace, as the system's tool lays it out: a file of its own name and a link named
// by its subject hash. Called before the process's TLS side starts: the hash comes from libcrypto,
// not from Qt.
void makeSystemStoreHoldOnly(const TestCertificate& root)
{
    const QString folder = QStringLiteral("/etc/ssl/certs");
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k"), 0)
        << std::strerror(errno);
    const QString path = folder + QLatin1Char('/') + root.name + QStringLiteral(".pem");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(root.certificatePem), root.certificatePem.size());
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(root.certificatePem.constData(),
                                                                  static_cast<int>(root.certificatePem.size())),
                                                  BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr),
                                                            X509_free);
    ASSERT_TRUE(certificate);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
    ASSERT_TRUE(QFile::link(path, folder + QLatin1Char('/') + QString::fromLatin1(name)));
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

    EXPECT_EQ(fetchFrom(TestCertificates::instance().valid()), "trusted");
    EXPECT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().contains(
        TestCertificates::instance().ca().certificate()));
}

// The system's store here holds the self-signed leaf alone, so a server that presents it is trusted
// through that store only, as Qt looks its CAs up there.
TEST(NetworkAccessStartup, CertificateResourceJoinsTheSystemTrustBeforeTheFirstManager)
{
    if (!VelmarTest::inFreshProcess()) {
        ASSERT_EQ(::geteuid(), 0u) << "the case needs root: it mounts a store of the system's CAs of its own";
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "unshare --mount --propagation private"), 0)
            << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    makeSystemStoreHoldOnly(TestCertificates::instance().selfSigned());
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
    EXPECT_EQ(fetchFrom(TestCertificates::instance().valid()), "trusted");
    EXPECT_EQ(fetchFrom(TestCertificates::instance().selfSigned()), "trusted") << "the system's CAs stay trusted";
}
