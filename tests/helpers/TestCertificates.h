#pragma once
// Certificates for TLS tests, made with libcrypto the first time a test program asks for them and
// kept for the rest of that process: a test CA and leaves signed by it for the cases a client must
// tell apart. Keys are EC P-256, which keeps generation in the millisecond range.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace VelmarTest {

struct TestCertificate {
    QString name;              // file stem used by exportTo(), e.g. "expired"
    QByteArray certificatePem; // "-----BEGIN CERTIFICATE-----"
    QByteArray keyPem;         // PKCS#8 "-----BEGIN PRIVATE KEY-----"

    QSslCertificate certificate() const;
    QSslKey key() const;
    // SHA-1 of the DER form, lower-case hex without colons.
    QByteArray sha1Hex() const;
    // Writes <dir>/<name>.pem (certificate) and <dir>/<name>.key (key); returns the certificate's
    // path, or an empty string when a file could not be written.
    QString exportTo(const QString& dir) const;
};

class TestCertificates {
public:
    // Made on first use, shared by every test of the program (thread-safe).
    static const TestCertificates& instance();

    // Leaves below are valid for 365 days from a day ago and name 127.0.0.1 and localhost in their
    // subjectAltName unless said otherwise.
    const TestCertificate& ca() const { return m_ca; }                 // CN "Velmar Test CA"
    const TestCertificate& valid() const { return m_valid; }           // signed by ca()
    const TestCertificate& expired() const { return m_expired; }       // ended yesterday
    const TestCertificate& wrongHost() const { return m_wrongHost; }   // SAN DNS:wrong.example only
    const TestCertificate& selfSigned() const { return m_selfSigned; } // its own issuer, not a CA
    // Subject "O=Velmar Test Org, CN=localhost, L=Oslo, OU=Web, OU=Services, C=NO, ST=Oslo" in
    // exactly that order; signed by ca().
    const TestCertificate& multiField() const { return m_multiField; }

    QList<const TestCertificate*> all() const;

private:
    TestCertificates();

    TestCertificate m_ca;
    TestCertificate m_valid;
    TestCertificate m_expired;
    TestCertificate m_wrongHost;
    TestCertificate m_selfSigned;
    TestCertificate m_multiField;
};

} // namespace VelmarTest
