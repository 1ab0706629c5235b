#pragma once
// The certificate side of WexoSSL, shared by its own files, the fuzzers and the unit tests: the
// DER reader, the X.509 parser, host-name matching, signature checks, the trusted CA list and the
// check of a server's Certificate message.

#include "netlib/CryptBigNum.h"

#include <cstdint>

// A subject or issuer name as kept: only UTF8String, PrintableString and T61String attributes.
struct SslIdentity {
    char country[32];
    char state[32];
    char city[32];
    char organization[32];
    char unit[256]; // several units joined with ", "
    char commonName[64];
};
static_assert(sizeof(SslIdentity) == 448, "identity layout");

// What "cert" reports after a rejected chain: the name concerned and a key size in bytes.
struct SslCertInfo {
    SslIdentity identity;
    std::int32_t keySize;
};
static_assert(sizeof(SslCertInfo) == 452, "certificate info layout");

// Object identifiers the parser knows; 0 for any other.
enum SslAlgorithm : std::int32_t {
    kAlgUnknown = 0,
    kAlgCountry = 1,
    kAlgState = 2,
    kAlgCity = 3,
    kAlgOrganization = 4,
    kAlgUnit = 5,
    kAlgCommonName = 6,
    kAlgSubjectAltName = 7,
    kAlgBasicConstraints = 8,
    kAlgMd5 = 9,
    kAlgSha1 = 10,
    kAlgSha256 = 11,
    kAlgSha384 = 12,
    kAlgSha512 = 13,
    kAlgRsa = 14,
    kAlgEcPublicKey = 15,
    kAlgMd5WithRsa = 16,
    kAlgSha1WithRsa = 17,
    kAlgSha256WithRsa = 18,
    kAlgSha384WithRsa = 19,
    kAlgSha512WithRsa = 20,
    kAlgRsaPss = 21,
    kAlgEcdsaSha256 = 22,
    kAlgEcdsaSha384 = 23,
    kAlgEcdsaSha512 = 24,
    kAlgP256 = 25,
    kAlgP384 = 26,
    kAlgP521 = 27,
    kAlgMgf1 = 28,
};

struct SslCert {
    SslIdentity issuer;
    SslIdentity subject;
    char notBeforeText[32];
    char notAfterText[32];
    std::int64_t notBefore;
    std::int64_t notAfter;
    const std::uint8_t* altNames; // the subjectAltName value inside the parsed DER
    std::int32_t altNamesLength;
    std::int32_t serialLength;
    std::uint8_t serial[32];
    std::int32_t signatureAlgorithm;
    std::int32_t digestAlgorithm;
    std::int32_t signatureLength;
    std::int32_t pssSaltLength;
    std::int32_t pssMaskHash;
    std::uint8_t signature[512];
    std::int32_t keyType; // kAlgRsa, kAlgEcPublicKey or kAlgRsaPss
    std::int32_t curve;
    std::int32_t keyLength;
    std::uint8_t key[512];
    std::int32_t exponentLength;
    std::uint8_t exponent[16];
    std::int32_t isCa;
    std::int32_t pathLength; // pathLenConstraint + 1, 0 when absent
    std::int32_t digestLength;
    std::int32_t digestType; // the library's hash type
    std::uint8_t digest[64];
};

// A public key to check a signature with.
struct SslPublicKey {
    std::int32_t type; // kAlgEcPublicKey, else RSA
    std::int32_t curve;
    const std::uint8_t* key;
    std::int32_t keyLength;
    const std::uint8_t* exponent;
    std::int32_t exponentLength;
};

// One DER element: tag, content and the whole encoding.
struct SslDer {
    std::uint8_t tag;
    const std::uint8_t* content;
    std::int32_t length;
    const std::uint8_t* encoding;
    std::int32_t encodingLength;
};

// Reads the element at `at` that must end by `end`; the position after it, or null.
const std::uint8_t* SslDerRead(const std::uint8_t* at, const std::uint8_t* end, SslDer* element);

// The library hash type (2 MD5, 3 SHA-1, 5 SHA-256, 6 SHA-384, 7 SHA-512) of a digest algorithm
// type 9..13, else 0.
std::int32_t SslHashOfAlgorithm(std::int32_t algorithm);

// Names equal in country, state, city, organization and common name (and unit when asked).
bool SslIdentityEqual(const SslIdentity& a, const SslIdentity& b, bool withUnit);

// 0, or -1 .. -26 by the step that failed.
std::int32_t SslParseCertificate(const std::uint8_t* der, std::int32_t length, SslCert* cert);

// 0 when `host` matches the certificate name `name` ("*" stands for one or more characters of
// one label).
std::int32_t SslHostMatch(const char* host, const char* name);
// 0 when the host matches one of the dNSNames (a host name) or iPAddress names (an address), or,
// in a certificate without dNSNames, its common name.
std::int32_t SslHostMatchesCertificate(const char* host, const SslCert* cert);

// A signature over `digest` by `key`. `pss` chooses EMSA-PSS (mask hash `maskHash`, any salt
// length) over PKCS#1 v1.5; `digestInfoHash` (a library hash type, 0 for none) wraps a v1.5
// digest in its DigestInfo. ECDSA signatures are the DER SEQUENCE of r and s. 0 valid, -1 not.
std::int32_t SslVerifyDigest(const SslPublicKey* key, const std::uint8_t* signature, std::int32_t signatureLength,
                             const std::uint8_t* digest, std::int32_t digestLength, std::int32_t pss,
                             std::int32_t digestInfoHash, std::int32_t maskHash);
// The certificate's own signature checked with the issuer's key; MD5-signed certificates never
// verify.
std::int32_t SslVerifyCertificate(const SslCert* cert, const SslPublicKey* issuerKey);

// The encoding checks on an RSA public operation's k-byte result.
std::int32_t SslCheckPkcs1(const std::uint8_t* encoded, std::int32_t keyLength, const std::uint8_t* digest,
                           std::int32_t digestLength, std::int32_t digestInfoHash);
std::int32_t SslCheckPss(const std::uint8_t* encoded, std::int32_t keyLength, std::int32_t modulusBits,
                         const std::uint8_t* digest, std::int32_t digestLength, std::int32_t hashType,
                         std::int32_t maskHash);
// r and s of a DER ECDSA signature; -1 when malformed.
std::int32_t SslEcdsaSignature(const std::uint8_t* signature, std::int32_t length, CryptBigNum pair[2]);
// The TLS group of a certificate curve (P-256, P-384), else 0.
std::int32_t SslCurveGroup(std::int32_t curve);

// The DER DigestInfo prefix of a library hash type and its length; null for another type.
const std::uint8_t* SslDigestInfoPrefix(std::int32_t hashType, std::int32_t* length);
// Digest of the concatenated parts with a library hash type; its length, or -1.
std::int32_t SslHash(std::int32_t hashType, std::uint8_t* output, const void* data, std::int32_t length,
                     const void* data2 = nullptr, std::int32_t length2 = 0, const void* data3 = nullptr,
                     std::int32_t length3 = 0);

// The trusted list.
constexpr std::uint32_t kCaMakerRestricted = 1;
constexpr std::uint32_t kCaServiceHostIssuer = 2;

// Where a certificate stands against the trusted list (Check results).
constexpr std::int32_t kCaTrusted = 0;
constexpr std::int32_t kCaBadSelfSignature = -50;
constexpr std::int32_t kCaNoVoucher = -51;
constexpr std::int32_t kCaMakerOutsideDomains = -100;
constexpr std::int32_t kCaServiceHostRefused = -102;

struct SslCaCheck {
    SslCertInfo* info;      // receives the issuer when nothing vouches (may be null)
    std::uint8_t* infoValid;
    std::uint8_t* dateFailed; // cleared by a maker-restricted CA (may be null)
};

// Checks `cert` against the trusted list; `adding` for a CA certificate on its way in.
std::int32_t SslCheckAgainstCaList(SslCaCheck* check, const SslCert* cert, std::int32_t adding);

// Adds the certificates of a PEM (or bare Base64) text: each must be vouched for by the list when
// `verify` is set, else it is kept as pending and checked on first use. `flags` go to each record.
std::int32_t SslAddCaCertificates(const char* text, std::int32_t length, std::int32_t verify, std::uint32_t flags);
// Frees every record added at run time.
void SslClearRuntimeCas();
// The number of records in the list (built-in ones included).
std::int32_t SslCaCount();

// The first PEM block of `text` (labels CERTIFICATE, X509 CERTIFICATE, RSA PRIVATE KEY, PRIVATE
// KEY, EC PRIVATE KEY), decoded: its length, -111 above `size`, 0 when there is nothing to
// decode. `keyType` receives 14, 14, 14, 21 or 15 by label (14 without markers) and `next` the
// text after the block's end line (null when none).
std::int32_t SslPemDecode(const char* text, std::int32_t length, std::uint8_t* output, std::int32_t size,
                          std::int32_t* keyType, const char** next);

// The maker's names the checks use. Build-time values; tests may replace them.
struct SslMakerNames {
    const char* domainPatterns[2];
    const char* certificateServiceHost;
    const char* caServiceBaseUrl; // the CA-certificate service, at most 63 characters
};
SslMakerNames* SslMakerNamesGet();

// The validated-chain cache: 32 entries of recent SHA-1 digests of whole certificate lists.
struct SslChainCacheEntry {
    std::uint32_t stored;
    std::int32_t length;
    std::uint8_t digest[20];
};
constexpr std::int32_t kSslChainCacheSize = 32;
constexpr std::uint32_t kSslCacheLifeMs = 7200000;

// Checking a server's Certificate message.
struct SslChainCheck {
    const char* host;
    std::int32_t tls13;
    std::int32_t noCertificateCheck;
    SslChainCacheEntry* cache; // null without the global state; guarded by the global lock
    SslCertInfo* info;
    std::uint8_t* infoValid;
    SslCert* leaf;  // receives the leaf (the key exchange's certificate)
    SslCert* top;   // receives the last certificate checked when nothing vouched
};

enum SslChainVerdict : std::int32_t {
    kChainTrusted = 0,
    kChainNeedsIssuer = 1, // nothing vouched: the CA-certificate client may find the issuer
    kChainFailed = 2,
};

struct SslChainResult {
    std::int32_t verdict;
    std::int32_t state; // failure state when failed
    std::int32_t alert; // fatal alert to send, -1 for none
};

// `body` is the Certificate message without its 4-byte header.
SslChainResult SslCheckChain(SslChainCheck* check, const std::uint8_t* body, std::int32_t length);
// Dates of one certificate against the clock: 0 inside or when the clock is not set, else -1.
std::int32_t SslCheckDates(const SslCert* cert);
