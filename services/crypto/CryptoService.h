#pragma once
// The system's cryptographic services over byte arrays: AES (the system's own cipher), the
// OpenSSL EVP ciphers RC2 and Blowfish, RSA with public keys, and the code-signature check of
// executables. Static operations only; every call may run on any thread.

#include <QByteArray>
#include <QString>

namespace Velmar {
namespace Services {

class CryptoService {
public:
    enum AESCipher { AES128 = 0, AES256 = 1 };
    enum EVPCipher { RC2 = 0, Blowfish = 1 };
    enum EVPCipherMode { CBC = 0, ECB = 1, CFB = 2, OFB = 3 };

    // AES-ECB with block padding, appended to `out`. `key` holds at least 16 bytes (32 for
    // AES256); only that many are used. False for empty data or a short key.
    static bool encryptAES(QByteArray& out, const QByteArray& data, const QByteArray& key,
                           AESCipher cipher);
    // Clears `out`, then decrypts into it. False (with `out` empty) for empty data, a short key
    // or data that does not decrypt.
    static bool decryptAES(QByteArray& out, const QByteArray& data, const QByteArray& key,
                           AESCipher cipher);

    // EVP with the pair's cipher, `key` repeated or cut to its key length and the fixed vector.
    // Appends to `out`; on failure what was decrypted before it stays there. An empty key fails.
    static bool encryptEVP(QByteArray& out, const QByteArray& data, const QByteArray& key,
                           EVPCipher cipher, EVPCipherMode mode);
    static bool decryptEVP(QByteArray& out, const QByteArray& data, const QByteArray& key,
                           EVPCipher cipher, EVPCipherMode mode);
    // Key length in bytes of the pair, or -1 when the pair is unavailable.
    static int keyLengthFor(EVPCipher cipher, EVPCipherMode mode);
    // `key` repeated or cut to the pair's key length; empty when the pair is unavailable or the
    // key is empty.
    static QByteArray padKeyFor(const QByteArray& key, EVPCipher cipher, EVPCipherMode mode);

    // RSA PKCS #1 v1.5 encryption of `data` and its terminating zero byte with a PEM public key.
    // The cipher-text length (the modulus size), or -1.
    static int encryptAsymmetricRSA(QByteArray& out, const QByteArray& data,
                                    const QByteArray& publicKey);
    // Recovers what the private key of the PEM certificate's RSA key signed; appends to `out`.
    static bool decryptPublic(QByteArray& out, const QByteArray& data, QByteArray certificate);

    // True when the file's embedded signature verifies against the trusted signers and its
    // signer is one of the maker's accepted names.
    static bool isValidYarroCertificate(const QString& path);

    // OpenSSL's text for the oldest queued error of the calling thread (removed from the queue).
    static QString sslError();

private:
    static QByteArray repeatToLength(const QByteArray& source, int n);
    static bool cryptEVP(bool encrypt, QByteArray& out, const QByteArray& data,
                         const QByteArray& key, EVPCipher cipher, EVPCipherMode mode);
};

} // namespace Services
} // namespace Velmar
