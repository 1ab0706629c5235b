#include "services/crypto/CryptoService.h"

#include "services/crypto/AcceptedSignerNames.h"
#include "services/crypto/Rijndael.h"
#include "services/log/Logger.h"
#include "services/platform/EmbeddedSignatureTrust.h"
#include "services/platform/SignerCertificate.h"

#include "oslayer/WinCrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace Velmar {
namespace Services {

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The source of every EVP initialisation vector. Stored values were encrypted under it, so it
// never changes.
const unsigned char sInitVectorBlock[256] = {
    0x59, 0x04, 0x26, 0x84, 0x05, 0x13, 0x16, 0xf3, 0x73, 0xe0, 0x45, 0xba, 0xc0, 0xff, 0x99, 0xfd,
    0x5a, 0xcd, 0x2a, 0x75, 0x8c, 0xa7, 0x7f, 0x42, 0x1f, 0xcd, 0x48, 0xa5, 0x6e, 0xda, 0x05, 0x76,
    0x61, 0x3c, 0xa5, 0x34, 0xe4, 0x54, 0xb9, 0x94, 0xc6, 0x82, 0xd3, 0xe4, 0x8f, 0xa9, 0x1c, 0x06,
    0x5d, 0x43, 0x37, 0x7a, 0x48, 0x6a, 0x00, 0x6a, 0xf4, 0xce, 0xbc, 0x2b, 0xfd, 0x63, 0x93, 0xf4,
    0x23, 0x42, 0xad, 0xa8, 0x33, 0xe8, 0x98, 0x0b, 0x51, 0x23, 0xaf, 0xaa, 0x62, 0x75, 0x9a, 0xd8,
    0x17, 0x7e, 0x49, 0xbc, 0xd8, 0xcc, 0xe7, 0x7d, 0xc9, 0x3f, 0xa7, 0x7e, 0x69, 0x54, 0x4e, 0xd3,
    0xaf, 0x46, 0x1e, 0xef, 0xd0, 0x2a, 0x70, 0x06, 0x1e, 0xe8, 0x70, 0x96, 0x04, 0xa8, 0xdd, 0xd9,
    0x2c, 0xcf, 0x9e, 0xc7, 0xcc, 0x6f, 0x86, 0xbd, 0xc0, 0xf0, 0xc5, 0x25, 0xc7, 0xd1, 0xdd, 0x19,
    0x42, 0x9a, 0x13, 0x95, 0xb1, 0x4f, 0x7d, 0x3d, 0x9d, 0xa8, 0xc1, 0x3b, 0x1e, 0x03, 0x2c, 0xa6,
    0xc4, 0xd0, 0xd2, 0xe6, 0x1b, 0x31, 0x5d, 0x7d, 0x18, 0x49, 0xcc, 0x50, 0x56, 0x73, 0x3b, 0x3d,
    0xc0, 0xce, 0xef, 0xae, 0x57, 0x53, 0xb4, 0x4d, 0x1d, 0xad, 0x6e, 0x06, 0x92, 0x0a, 0xb2, 0x06,
    0x84, 0x5d, 0x5c, 0x9c, 0xe5, 0x6e, 0x2e, 0xdd, 0x96, 0xc0, 0x09, 0x00, 0x25, 0x6d, 0x9c, 0xd3,
    0xed, 0x6d, 0x8e, 0x39, 0x48, 0x0c, 0xa0, 0x1a, 0x3a, 0x63, 0x2d, 0x93, 0x57, 0x6a, 0x12, 0xb6,
    0x61, 0x6f, 0x91, 0xec, 0x77, 0x9a, 0x08, 0xd3, 0x63, 0x6c, 0xd5, 0xf2, 0x78, 0xea, 0xc7, 0x40,
    0x4a, 0xa5, 0x1a, 0x1b, 0xfa, 0x5c, 0x3d, 0xb5, 0xe3, 0x68, 0xfa, 0x73, 0x37, 0xba, 0x6b, 0x78,
    0xa5, 0xb0, 0xaa, 0xff, 0x71, 0x35, 0x70, 0xd4, 0x97, 0xd9, 0x79, 0xb3, 0x47, 0x11, 0x95, 0xab,
};

// RC2 and Blowfish live in OpenSSL 3's "legacy" provider. They are fetched from a library
// context of their own, so loading that provider changes nothing for other OpenSSL users of the
// process. A cipher that cannot be fetched leaves its cell null and its pair unavailable.
class CipherTable {
public:
    CipherTable()
    {
        static const char* const names[2][4] = {
            {"RC2-CBC", "RC2-ECB", "RC2-CFB", "RC2-OFB"},
            {"BF-CBC", "BF-ECB", "BF-CFB", "BF-OFB"},
        };
        mContext = OSSL_LIB_CTX_new();
        if (!mContext)
            return;
        mLegacy = OSSL_PROVIDER_load(mContext, "legacy");
        mDefault = OSSL_PROVIDER_load(mContext, "default");
        if (mLegacy && mDefault)
            for (int row = 0; row < 2; ++row)
                for (int column = 0; column < 4; ++column)
                    mCells[row][column] = EVP_CIPHER_fetch(mContext, names[row][column], nullptr);
        // Nothing failed that a caller could ask about: keep the thread's error queue clean.
        ERR_clear_error();
    }
    ~CipherTable()
    {
        for (auto& row : mCells)
            for (EVP_CIPHER* cell : row)
                EVP_CIPHER_free(cell);
        if (mDefault)
            OSSL_PROVIDER_unload(mDefault);
        if (mLegacy)
            OSSL_PROVIDER_unload(mLegacy);
        OSSL_LIB_CTX_free(mContext);
    }
    CipherTable(const CipherTable&) = delete;
    CipherTable& operator=(const CipherTable&) = delete;

    const EVP_CIPHER* at(int cipher, int mode) const { return mCells[cipher][mode]; }

private:
    OSSL_LIB_CTX* mContext = nullptr;
    OSSL_PROVIDER* mLegacy = nullptr;
    OSSL_PROVIDER* mDefault = nullptr;
    EVP_CIPHER* mCells[2][4] = {};
};

// Built on first use, so that callers in other start-up initialisers find it ready.
const CipherTable& sCipherTable()
{
    static const CipherTable table;
    return table;
}

int aesKeySize(CryptoService::AESCipher cipher) { return cipher == CryptoService::AES256 ? 32 : 16; }

int rijndaelKeySize(int keyBytes) { return keyBytes == 32 ? Rijndael::Key32Bytes : Rijndael::Key16Bytes; }

const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

// A memory BIO over a PEM text, read up to its first zero byte.
BioPtr pemBio(const QByteArray& text)
{
    return BioPtr(BIO_new_mem_buf(text.constData(), static_cast<int>(qstrlen(text.constData()))), BIO_free);
}

bool isAcceptedSignerName(const QString& name)
{
    for (const char* accepted : kAcceptedSignerNames)
        if (name == QString::fromUtf8(accepted))
            return true;
    return false;
}

} // namespace

bool CryptoService::encryptAES(QByteArray& out, const QByteArray& data, const QByteArray& key,
                               AESCipher cipher)
{
    // 1.
    if (data.isEmpty())
        return false;
    // 2. A short key would be read past its end.
    const int keySize = aesKeySize(cipher);
    if (key.size() < keySize)
        return false;
    // 3.
    QByteArray buffer(keySize * (data.size() / keySize + 1), '\0');
    // 4. A cipher object per call: a shared one would mix keys of concurrent callers.
    Rijndael rijndael;
    int result = rijndael.setup(Rijndael::ECB, Rijndael::Encrypt, bytes(key), rijndaelKeySize(keySize));
    if (result == Rijndael::RE_SUCCESS)
        result = rijndael.encryptPadded(bytes(data), data.size(),
                                        reinterpret_cast<unsigned char*>(buffer.data()));
    // 5.
    if (result > 0)
        out.append(buffer.constData(), result);
    return result >= 0;
}

bool CryptoService::decryptAES(QByteArray& out, const QByteArray& data, const QByteArray& key,
                               AESCipher cipher)
{
    // 1.
    if (data.isEmpty())
        return false;
    // 2.
    const int keySize = aesKeySize(cipher);
    if (key.size() < keySize) {
        out.clear();
        return false;
    }
    // 3.
    QByteArray buffer(data.size(), '\0');
    // 4.
    Rijndael rijndael;
    int result = rijndael.setup(Rijndael::ECB, Rijndael::Decrypt, bytes(key), rijndaelKeySize(keySize));
    if (result == Rijndael::RE_SUCCESS)
        result = rijndael.decryptPadded(bytes(data), data.size(),
                                        reinterpret_cast<unsigned char*>(buffer.data()));
    // 5.
    out.clear();
    if (result > 0)
        out.append(buffer.constData(), result);
    return result >= 0;
}

bool CryptoService::encryptEVP(QByteArray& out, const QByteArray& data, const QByteArray& key,
                               EVPCipher cipher, EVPCipherMode mode)
{
    return cryptEVP(true, out, data, key, cipher, mode);
}

bool CryptoService::decryptEVP(QByteArray& out, const QByteArray& data, const QByteArray& key,
                               EVPCipher cipher, EVPCipherMode mode)
{
    return cryptEVP(false, out, data, key, cipher, mode);
}

bool CryptoService::cryptEVP(bool encrypt, QByteArray& out, const QByteArray& data,
                             const QByteArray& key, EVPCipher cipher, EVPCipherMode mode)
{
    // 1.
    const EVP_CIPHER* c = sCipherTable().at(cipher, mode);
    if (!c)
        return false;
    // 2.
    const int direction = encrypt ? 1 : 0;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), c, nullptr, nullptr, nullptr, direction) != 1)
        return false;
    // 3. An empty key cannot be stretched to the key length.
    const QByteArray shapedKey = repeatToLength(key, EVP_CIPHER_get_key_length(c));
    const QByteArray vector = repeatToLength(
        QByteArray::fromRawData(reinterpret_cast<const char*>(sInitVectorBlock), sizeof sInitVectorBlock),
        EVP_CIPHER_get_iv_length(c));
    if (shapedKey.size() != EVP_CIPHER_get_key_length(c)
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(shapedKey), bytes(vector), direction) != 1)
        return false;
    // 4.
    constexpr int kPiece = 1024;
    QByteArray work(EVP_CIPHER_get_block_size(c) + kPiece + 1, '\0');
    unsigned char* workBytes = reinterpret_cast<unsigned char*>(work.data());
    // 5.
    int produced = 0;
    for (int offset = 0; offset < data.size(); offset += kPiece) {
        const int piece = qMin(kPiece, data.size() - offset);
        if (EVP_CipherUpdate(ctx.get(), workBytes, &produced, bytes(data) + offset, piece) != 1)
            return false;
        out.append(work.constData(), produced);
    }
    // 6.
    if (EVP_CipherFinal_ex(ctx.get(), workBytes, &produced) != 1)
        return false;
    out.append(work.constData(), produced);
    // 7. The context goes with `ctx`.
    return true;
}

int CryptoService::keyLengthFor(EVPCipher cipher, EVPCipherMode mode)
{
    const EVP_CIPHER* c = sCipherTable().at(cipher, mode);
    if (!c)
        return -1;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), c, nullptr, nullptr, nullptr) != 1)
        return -1;
    return EVP_CIPHER_get_key_length(c);
}

QByteArray CryptoService::padKeyFor(const QByteArray& key, EVPCipher cipher, EVPCipherMode mode)
{
    const int length = keyLengthFor(cipher, mode);
    if (length < 0)
        return {};
    return repeatToLength(key, length);
}

int CryptoService::encryptAsymmetricRSA(QByteArray& out, const QByteArray& data,
                                        const QByteArray& publicKey)
{
    // 1.
    BioPtr bio = pemBio(publicKey);
    // 2.
    PkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA"))
        return -1;
    // 3.
    const int n = EVP_PKEY_get_size(key.get());
    out.resize(n);
    // 4. The text goes with its terminating zero byte.
    const size_t plainLength = static_cast<size_t>(data.size()) + 1;
    if (plainLength > static_cast<size_t>(n))
        return -1;
    // 5.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t written = static_cast<size_t>(n);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                            bytes(data), plainLength) != 1
        || written > static_cast<size_t>(n))
        return -1;
    // 6.
    return static_cast<int>(written);
}

bool CryptoService::decryptPublic(QByteArray& out, const QByteArray& data, QByteArray certificate)
{
    // 1.
    BioPtr bio = pemBio(certificate);
    // 2.
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (!cert) {
        if (certificate.isEmpty())
            LOG_ERROR << "Could not read certificate";
        else
            LOG_ERROR << "Could not parse certificate";
        return false;
    }
    // 3.
    PkeyPtr key(X509_get_pubkey(cert.get()), EVP_PKEY_free);
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA"))
        return false;
    // 4. Recovering without a digest yields the signed bytes as they are.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    QByteArray buffer(EVP_PKEY_get_size(key.get()) + 1, '\0');
    size_t recovered = static_cast<size_t>(buffer.size());
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(buffer.data()),
                                   &recovered, bytes(data), static_cast<size_t>(data.size())) != 1)
        return false;
    out.append(buffer.constData(), static_cast<int>(recovered));
    // 5. Everything is freed by its owner.
    return true;
}

bool CryptoService::isValidYarroCertificate(const QString& path)
{
    // 1. Verified against the trusted signers only: no revocation check, no network.
    if (!PlatformService::isEmbeddedSignatureTrusted(path)) {
        LOG_ERROR << "Embedded signature missing or invalid for file: " << path;
        return false;
    }
    // 2.
    const oslayer::CertContext cert = PlatformService::signerCertificate(path);
    if (!cert) {
        LOG_ERROR << "Unable to read certificate for file: " << path;
        return false;
    }
    // 3.
    char16_t name[256] = {};
    if (oslayer::CertGetNameStringW(cert, oslayer::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name, 256) == 0) {
        LOG_ERROR << "Unable to read certificate subject name from file: " << path;
        return false;
    }
    // 4.
    const QString subject = QString::fromUtf16(name);
    const bool accepted = isAcceptedSignerName(subject);
    // 5.
    if (accepted)
        LOG_EVENT << "The file has a valid Yarro certificate: " << path;
    else
        LOG_ERROR << "Certificate was valid but incorrect subject name (i.e. wrong certificate) for file: "
                  << path << " Subject name: " << subject;
    // 6. The certificate goes with `cert`.
    return accepted;
}

QString CryptoService::sslError()
{
    char text[1024] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QString::fromUtf8(text);
}

QByteArray CryptoService::repeatToLength(const QByteArray& source, int n)
{
    QByteArray result;
    // Repeating nothing never reaches a positive length.
    if (source.isEmpty() || n <= 0)
        return result;
    result.reserve(n);
    while (result.size() < n)
        result.append(source.constData(), qMin(n - result.size(), source.size()));
    return result;
}

} // namespace Services
} // namespace Velmar
