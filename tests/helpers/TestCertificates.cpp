#include "helpers/TestCertificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace VelmarTest {

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

constexpr long kDay = 24 * 60 * 60;

// These certificates exist only for tests; a failure here means the TLS library is unusable, and
// every TLS test would fail anyway, so stop with the reason instead of handing out empty PEMs.
void require(bool ok, const char* what)
{
    if (!ok)
        qFatal("test certificates: %s failed", what);
}

struct Profile {
    std::vector<std::pair<const char*, const char*>> subject; // in the order they appear
    const char* subjectAltName;                                // nullptr: none
    long notBeforeDays;
    long notAfterDays;
    bool isCa;
};

struct Made {
    X509Ptr cert;
    PkeyPtr key;
};

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    require(ext && X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

void setRandomSerial(X509* cert)
{
    uint64_t serial = 0;
    require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "RAND_bytes");
    serial >>= 1; // positive and never all ones
    require(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial + 1) == 1, "serial number");
}

// `issuer` null: the certificate signs itself.
Made makeCertificate(const Profile& profile, const Made* issuer)
{
    Made made { X509Ptr(X509_new()), PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) };
    X509* cert = made.cert.get();
    require(cert && made.key, "key generation");
    require(X509_set_version(cert, 2) == 1, "version");
    setRandomSerial(cert);
    require(X509_gmtime_adj(X509_getm_notBefore(cert), profile.notBeforeDays * kDay)
                && X509_gmtime_adj(X509_getm_notAfter(cert), profile.notAfterDays * kDay),
            "validity");
    require(X509_set_pubkey(cert, made.key.get()) == 1, "public key");

    NamePtr name(X509_NAME_new());
    require(name != nullptr, "name");
    for (const auto& [field, value] : profile.subject)
        require(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1,
                "subject entry");
    require(X509_set_subject_name(cert, name.get()) == 1, "subject");
    X509* issuerCert = issuer ? issuer->cert.get() : cert;
    require(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "issuer");

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert, cert, nullptr, nullptr, 0);
    addExtension(cert, &ctx, NID_basic_constraints, profile.isCa ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    if (profile.isCa)
        addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (issuer) {
        // A self-signed leaf gets no key usage: without keyCertSign the verifier would not see it
        // as its own issuer and would report a missing issuer instead of a self-signed certificate.
        addExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
        if (!profile.isCa)
            addExtension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
    }
    if (!profile.isCa)
        addExtension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    if (profile.subjectAltName)
        addExtension(cert, &ctx, NID_subject_alt_name, profile.subjectAltName);

    EVP_PKEY* signer = issuer ? issuer->key.get() : made.key.get();
    require(X509_sign(cert, signer, EVP_sha256()) > 0, "signing");
    return made;
}

QByteArray drain(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(size));
}

TestCertificate toPem(const char* name, const Made& made)
{
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    require(certBio && keyBio, "memory BIO");
    require(PEM_write_bio_X509(certBio.get(), made.cert.get()) == 1, "certificate PEM");
    require(PEM_write_bio_PrivateKey(keyBio.get(), made.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "key PEM");
    return TestCertificate { QString::fromLatin1(name), drain(certBio.get()), drain(keyBio.get()) };
}

constexpr const char* kLocalNames = "IP:127.0.0.1,DNS:localhost";

} // namespace

QSslCertificate TestCertificate::certificate() const
{
    return QSslCertificate(certificatePem, QSsl::Pem);
}

QSslKey TestCertificate::key() const
{
    return QSslKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
}

QByteArray TestCertificate::sha1Hex() const
{
    return certificate().digest(QCryptographicHash::Sha1).toHex();
}

QString TestCertificate::exportTo(const QString& dir) const
{
    if (!QDir().mkpath(dir))
        return {};
    const QString certPath = QDir(dir).filePath(name + QStringLiteral(".pem"));
    const std::pair<QString, const QByteArray*> files[] = {
        { certPath, &certificatePem },
        { QDir(dir).filePath(name + QStringLiteral(".key")), &keyPem },
    };
    for (const auto& [path, bytes] : files) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*bytes) != bytes->size())
            return {};
    }
    return certPath;
}

const TestCertificates& TestCertificates::instance()
{
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    const Made ca = makeCertificate({ { { "O", "Velmar Test" }, { "CN", "Velmar Test CA" } },
                                      nullptr, -1, 3650, true },
                                    nullptr);
    auto leaf = [&](const char* name, const char* cn, const char* san, long from, long to) {
        return toPem(name, makeCertificate({ { { "CN", cn } }, san, from, to, false }, &ca));
    };
    m_ca = toPem("ca", ca);
    m_valid = leaf("valid", "localhost", kLocalNames, -1, 365);
    m_expired = leaf("expired", "localhost", kLocalNames, -30, -1);
    m_wrongHost = leaf("wrong-host", "wrong.example", "DNS:wrong.example", -1, 365);
    m_selfSigned = toPem("self-signed", makeCertificate({ { { "CN", "localhost" } },
                                                          kLocalNames, -1, 365, false },
                                                        nullptr));
    m_multiField = toPem("multi-field",
                         makeCertificate({ { { "O", "Velmar Test Org" }, { "CN", "localhost" }, { "L", "Oslo" },
                                             { "OU", "Web" }, { "OU", "Services" }, { "C", "NO" },
                                             { "ST", "Oslo" } },
                                           kLocalNames, -1, 365, false },
                                         &ca));
}

QList<const TestCertificate*> TestCertificates::all() const
{
    return { &m_ca, &m_valid, &m_expired, &m_wrongHost, &m_selfSigned, &m_multiField };
}

} // namespace VelmarTest
