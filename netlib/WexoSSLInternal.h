#pragma once
// The inside of WexoSSL, shared by its files, the fuzzers and the unit tests: the connection
// record, the secure state, the tables of suites, groups and signature schemes, the record
// protection and the handshake message reader.

#include "netlib/Aes.h"
#include "netlib/ChaChaPoly.h"
#include "netlib/CryptMD5.h"
#include "netlib/CryptMont.h"
#include "netlib/CryptNist.h"
#include "netlib/CryptSHA1.h"
#include "netlib/Rsa.h"
#include "netlib/Sha2.h"
#include "netlib/SocketAddress.h"
#include "netlib/WexoCrit.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexoSSLCert.h"

#include <cstdint>

struct SocketRef;

enum SslState : std::int32_t {
    kSslIdle = 0,
    kSslResolving = 1,
    kSslConnecting = 2,
    kSslWaitingTcp = 3,
    kSslWaitingCa = 4,
    kSslSendHello = 20,
    kSslReceiving = 21,
    kSslSendCertificate = 24,
    kSslSendKeyExchange = 26,
    kSslSendCertificateVerify = 28,
    kSslSendChangeCipher = 29,
    kSslSendFinished = 30,
    kSslWaitChangeCipher = 31,
    kSslWaitFinished = 32,
    kSslPending = 34,
    kSslSecure = 35,
    kSslPlain = 36,
    kSslLookupFailed = 4097,
    kSslTcpFailed = 4098,
    kSslSsl2Hello = 4099,
    kSslNotTls = 4100,
    kSslVersionLow = 4101,
    kSslVersionHigh = 4102,
    kSslNoSuite = 4103,
    kSslEmptyChain = 4104,
    kSslBadCertificate = 4105,
    kSslHostMismatch = 4106,
    kSslUntrusted = 4107,
    kSslExpired = 4108,
    kSslHandshakeFailed = 4109,
    kSslFailedAfterUp = 4110,
    kSslCaFetchFailed = 4111,
};

enum SslAlertCode : std::int32_t {
    kAlertCloseNotify = 0,
    kAlertUnexpectedMessage = 10,
    kAlertBadRecordMac = 20,
    kAlertRecordOverflow = 22,
    kAlertHandshakeFailure = 40,
    kAlertBadCertificate = 42,
    kAlertCertificateExpired = 45,
    kAlertCertificateUnknown = 46,
    kAlertIllegalParameter = 47,
    kAlertUnknownCa = 48,
    kAlertDecodeError = 50,
    kAlertDecryptError = 51,
    kAlertProtocolVersion = 70,
    kAlertInternalError = 80,
    kAlertNoRenegotiation = 100,
};

enum SslCipher : std::uint8_t { kCipherGcm = 1, kCipherChaCha = 2, kCipherCbc = 3 };
enum SslExchange : std::uint8_t { kExchangeTls13 = 0, kExchangeEcdhe = 1, kExchangeRsa = 2 };

struct SslSuite {
    std::uint16_t id;
    std::uint16_t lowest;
    std::uint8_t keyLength;
    std::uint8_t exchange;
    std::uint8_t auth; // kAlgEcPublicKey, kAlgRsa, or 0 (TLS 1.3)
    std::uint8_t cipher;
    std::uint8_t macLength;
    std::uint8_t macHash; // library hash type
    std::uint8_t ivLength;
    std::uint8_t prfHash; // library hash type
    std::uint32_t bit;
    const char* name;
};

struct SslGroup {
    std::uint16_t id;
    const char* name;
};

enum SslSignatureKind : std::uint8_t { kSchemeEcdsa = 1, kSchemeRsaPss = 2, kSchemeRsaPkcs1 = 3 };

struct SslScheme {
    std::uint16_t id;
    std::uint8_t tlsHash;
    std::uint8_t kind;
    std::int32_t curve; // certificate curve a TLS 1.3 ECDSA scheme needs; 0: never at TLS 1.3
};

constexpr std::int32_t kSslSuiteCount = 23;
constexpr std::int32_t kSslGroupCount = 4;
constexpr std::int32_t kSslSchemeCount = 14;
extern const SslSuite kSslSuites[kSslSuiteCount];
extern const SslGroup kSslGroups[kSslGroupCount];
extern const SslScheme kSslSchemes[kSslSchemeCount];
const SslSuite* SslFindSuite(std::uint16_t id);
const SslGroup* SslFindGroup(std::uint16_t id);
const SslScheme* SslFindScheme(std::uint16_t id);
// The library hash type of a TLS hash code (1..6), 0 otherwise.
std::int32_t SslHashOfTlsCode(std::int32_t code);
// The name of an alert description, "unknown" for one not in the list.
const char* SslAlertName(std::int32_t description);

// TLS 1.3 session ticket, kept in a session-cache entry.
struct SslTicket {
    std::int32_t hashType;
    std::uint32_t received; // seconds
    std::uint32_t lifetime;
    std::uint32_t ageAdd;
    std::uint8_t resumptionSecret[48];
    std::int32_t nonceLength;
    std::uint8_t nonce[255];
    std::int32_t ticketLength;
    std::uint8_t ticket[1536];
    std::int32_t extensionsLength;
    std::uint16_t suite;
    std::uint8_t legacySessionId[32];
};

struct SslSession {
    char host[256];
    std::uint16_t port;
    std::uint8_t ticketFlag;
    std::uint32_t lastUse;
    std::uint32_t expiry;
    std::uint16_t version;
    std::uint16_t suite;
    std::uint8_t sessionId[32];
    std::uint8_t master[48];
    SslTicket ticket;
};

constexpr std::int32_t kSslSessionCount = 32;
constexpr std::uint32_t kSslSessionLifeMs = 7200000 - 250;

struct SslGlobal {
    WexoCritT lock; // "WexoSSL Global State"
    SslSession sessions[kSslSessionCount];
    SslChainCacheEntry chains[kSslChainCacheSize];
    std::int32_t groupId;
    void* groupUser;
    std::int32_t highestVersion;
    std::int32_t lowestVersion;
    std::uint32_t suiteMask;
};

// The process's global state, null before start-up.
extern SslGlobal* gSslGlobal;

// Lookup (the live entry is copied and its use time set), store and removal in the session
// cache, all under the global lock. `now` is the millisecond tick.
bool SslSessionFind(const char* host, std::uint16_t port, std::uint32_t now, SslSession* copy);
void SslSessionStore(const SslSession& session, std::uint32_t now);
void SslSessionRemove(const char* host, std::uint16_t port);

struct SslOwnCertificate {
    std::int32_t curve;
    std::int32_t keyType;
    std::int32_t signatureAlgorithm;
    std::int32_t derLength;
    std::uint8_t der[4096];
};

struct SslTranscript {
    CryptMD5State md5;
    CryptSHA1State sha1;
    Sha2State sha256;
    Sha2State sha384;
    Sha2State sha512;
};

constexpr std::int32_t kSslSendBufferSize = 16384;
constexpr std::int32_t kSslReceiveBufferSize = 0x9000;

struct SslSecureState {
    std::uint64_t sendSequence;
    std::uint64_t receiveSequence;
    std::uint32_t cryptoMs;
    std::int32_t sendWritten;
    std::int32_t sendQueued;
    std::int32_t headerRead;
    std::int32_t bodyRead;   // bytes of the current record's body held
    std::int32_t bodyLength; // announced length of the record being read, -1 when none
    std::int32_t dataEnd;    // end of the plaintext held
    std::int32_t recordStart;
    std::int32_t readPosition;
    std::uint8_t recordType;
    std::uint8_t recordComplete;
    const SslSuite* suite;
    const SslGroup* group;
    const SslScheme* scheme;
    std::uint32_t offeredMask;
    std::uint16_t retrySuite;
    // The pending public-key operation's work area.
    std::int32_t opStep;
    std::int32_t opScheme;
    std::uint8_t opBuffer[512];
    std::int32_t opLength;
    std::uint8_t opDigest[64];
    std::int32_t opDigestLength;
    std::int32_t opHash;
    std::uint8_t clientRandom[32];
    std::uint8_t serverRandom[32];
    std::uint8_t sessionId[32];
    std::int32_t sessionIdLength;
    std::uint16_t version;
    std::uint16_t helloVersion;
    std::uint8_t resumed;
    std::uint8_t sendProtected;
    std::uint8_t receiveProtected;
    std::uint8_t dateFailed;
    std::uint8_t rsaStarted;
    std::uint8_t keyPairReady;
    std::uint8_t signatureReady;
    std::uint8_t retrySeen;
    std::uint8_t resumeOffered;
    std::uint8_t renegotiationSeen;
    std::uint8_t keyBlockReady;
    std::uint8_t serverHelloSeen;
    std::uint8_t certificateSeen;
    std::uint8_t keyExchangeSeen;
    std::uint8_t requestSeen;
    std::uint8_t pskOffered;
    std::uint8_t pskIdentities;
    std::uint8_t peerKey[256];
    std::int32_t peerKeyLength;
    std::uint8_t preMaster[64]; // RSA: 48 bytes; ECDHE: the shared secret
    std::int32_t preMasterLength;
    std::uint8_t master[48];
    // TLS 1.3 secrets (hash length of the suite).
    std::uint8_t handshakeSecret[48];
    std::uint8_t master13[48];
    std::uint8_t clientHandshakeSecret[48];
    std::uint8_t serverHandshakeSecret[48];
    std::uint8_t finishedDigest[64];
    std::uint8_t resumptionSecret[48];
    std::uint8_t earlySecret[48];
    std::uint8_t helloDigest[32];
    std::uint8_t helloDigestSet;
    std::uint8_t cookie[512];
    std::int32_t cookieLength;
    SslTicket offeredTicket;
    RsaWork rsa;
    std::uint8_t keyBlock[256];
    std::uint8_t* clientMac;
    std::uint8_t* serverMac;
    std::uint8_t* clientKey;
    std::uint8_t* serverKey;
    std::uint8_t* clientIv;
    std::uint8_t* serverIv;
    SslTranscript transcript;
    AesCbcState cbcRead;
    AesCbcState cbcWrite;
    AesGcmState gcmRead;
    AesGcmState gcmWrite;
    ChaChaState chachaRead;
    ChaChaState chachaWrite;
    SslCert cert;
    union {
        CryptNistState nist;
        CryptMontState mont;
    } exchange;
    union {
        CryptNistPoint nist;
        CryptBigNum mont;
    } peerPoint;
    CryptNistState signer;
    CryptBigNum privateScalar;
    CryptBigNum signaturePair[2];
    char alpn[256];
    std::uint8_t header[5];
    std::uint8_t sendBuffer[kSslSendBufferSize];
    std::uint8_t receiveBuffer[kSslReceiveBufferSize];
};

struct WexoSSLRef {
    SocketRef* socket;
    SocketLookupRef* lookup;
    std::int32_t groupId;
    void* groupUser;
    WexoCritT lock; // "WexoSSL Secure State"
    char host[256];
    std::uint16_t port;
    std::uint8_t remote[16];
    std::uint8_t local[16];
    std::int32_t (*pending)(WexoSSLRef* ssl);
    std::int32_t nextState;
    std::int32_t failureState;
    std::int32_t failureAlert;
    std::int32_t state;
    std::int32_t closed;
    SslSecureState* secure;
    SslCert* savedCertificate;
    SslCertInfo certInfo;
    SslOwnCertificate* ownCertificate;
    std::uint8_t* ownKey;
    std::int32_t ownKeyLength;
    std::uint32_t suiteMask;
    std::int32_t receiveBufferSize;
    std::int32_t sendBufferSize;
    std::int32_t lastSocketError;
    std::int32_t caRequest;
    std::int32_t maxSend;
    std::int32_t maxReceive;
    std::uint16_t highestVersion;
    std::uint16_t lowestVersion;
    std::uint8_t noCertificateCheck;
    std::uint8_t resume;
    std::uint8_t certInfoValid;
    std::uint8_t reuseAddress;
    std::uint8_t certificateRequested;
    std::uint8_t certificateSent;
    std::uint8_t certificateMessageSeen;
    std::uint8_t debugLevel;
    std::uint8_t alertLevel;
    std::uint8_t alertDescription;
    std::uint8_t alertSent;
    std::uint8_t alertHappened;
    std::uint8_t extensions;
    std::int8_t defaultGroup;
    std::uint8_t noDelay;
    std::uint8_t keepAlive;
    std::int32_t keepAliveTime;
    struct {
        std::uint8_t length;
        char name[256];
    } alpn[4];
    std::uint16_t alpnCount;
    std::int16_t alpnTotal;
};

// Reads big-endian fields from a message; any read past the end clears `ok` and yields 0.
struct SslReader {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool ok = true;
    std::int32_t left() const { return static_cast<std::int32_t>(end - at); }
    std::int32_t u8()
    {
        if (left() < 1) {
            ok = false;
            return 0;
        }
        return *at++;
    }
    std::int32_t u16()
    {
        const std::int32_t high = u8();
        return (high << 8) | u8();
    }
    std::int32_t u24()
    {
        const std::int32_t high = u8();
        return (high << 16) | u16();
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = static_cast<std::uint32_t>(u16());
        return (high << 16) | static_cast<std::uint32_t>(u16());
    }
    const std::uint8_t* take(std::int32_t length)
    {
        if (length < 0 || left() < length) {
            ok = false;
            return nullptr;
        }
        const std::uint8_t* start = at;
        at += length;
        return start;
    }
};

// Record layer.
// Builds one record of `type` from the payload (handshake payloads join the transcripts) and
// queues it: 0, or -1 when it does not fit or the send buffer is busy.
std::int32_t SslBuildRecord(WexoSSLRef* ssl, std::uint8_t type, const std::uint8_t* payload, std::int32_t length);
// Writes what is queued; the bytes written, -1 after a socket failure.
std::int32_t SslFlush(WexoSSLRef* ssl);
// Removes protection from the record body at `body` of `length` bytes in place: the plaintext
// length (its start moved to `body`), or -1 with `*alert` set.
std::int32_t SslUnprotect(SslSecureState* secure, std::uint8_t type, std::uint8_t* body, std::int32_t length,
                          std::uint8_t* realType, std::int32_t* alert);
// Sends an alert when nothing is queued; a fatal one also drops the cached session.
void SslSendAlert(WexoSSLRef* ssl, std::int32_t level, std::int32_t description);
// Fails the handshake: state, optional fatal alert (-1 for none), connection closed.
std::int32_t SslFail(WexoSSLRef* ssl, std::int32_t state, std::int32_t alert);

// Transcripts.
void SslTranscriptStart(SslTranscript* transcript);
void SslTranscriptAdd(SslTranscript* transcript, const void* data, std::int32_t length);
// The running digest of a library hash type (2 MD5, 3 SHA-1, 5, 6, 7) without ending it; its
// length. Type 0: MD5 followed by SHA-1 (36 bytes).
std::int32_t SslTranscriptDigest(const SslTranscript* transcript, std::int32_t hashType, std::uint8_t* output);

// Key derivation.
void SslPrf(std::int32_t version, std::int32_t hashType, const std::uint8_t* secret, std::int32_t secretLength,
            const char* label, const std::uint8_t* seed, std::int32_t seedLength, const std::uint8_t* seed2,
            std::int32_t seed2Length, std::uint8_t* output, std::int32_t length);
void SslDeriveMaster(SslSecureState* secure);
void SslDeriveKeyBlock(SslSecureState* secure);
void SslSetupCipher(SslSecureState* secure, std::int32_t write);

// Handshake.
// Builds and queues the message of a sending state; the next state.
std::int32_t SslBuildMessage(WexoSSLRef* ssl);
// Handles the complete handshake message at `message` (header included); the next state.
std::int32_t SslHandleMessage(WexoSSLRef* ssl, const std::uint8_t* message, std::int32_t length);
// ChangeCipherSpec in state 31; the next state.
std::int32_t SslHandleChangeCipher(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length);
// Polls the CA-certificate client in state 4.
void SslPollCaRequest(WexoSSLRef* ssl);
// Enters state 34 with a long operation.
std::int32_t SslStartPending(WexoSSLRef* ssl, std::int32_t (*operation)(WexoSSLRef*), std::int32_t next,
                             std::int32_t alert);

// The server's Certificate message (TLS 1.3: with its context and entry extensions).
std::int32_t SslHandleCertificateMessage(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length);
// The long check of the signature in opBuffer over opDigest by the server certificate's key.
std::int32_t SslVerifyOperation(WexoSSLRef* ssl);
// Whether the own certificate can sign with `scheme` (TLS 1.3: no PKCS#1 v1.5, the curve's ECDSA).
bool SslSchemeFitsOwn(const WexoSSLRef* ssl, const SslScheme* scheme, bool tls13);
// Signs opDigest (hash opHash) with the own key by `scheme` as a long operation that returns to
// `returnState`; the pending state, or a failure.
std::int32_t SslStartSigning(WexoSSLRef* ssl, const SslScheme* scheme, std::int32_t returnState);
// The finished signature in its wire form (ECDSA: DER); its length.
std::int32_t SslSignatureBytes(WexoSSLRef* ssl, std::uint8_t* output);

// TLS 1.3.
std::int32_t Ssl13Extensions(WexoSSLRef* ssl, std::uint8_t* at, std::int32_t room);
std::int32_t Ssl13AppendPsk(WexoSSLRef* ssl, std::uint8_t* message, std::int32_t length, std::int32_t room);
std::int32_t Ssl13HandleServerHello(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length, bool retry);
std::int32_t Ssl13HandleMessage(WexoSSLRef* ssl, std::int32_t type, const std::uint8_t* body, std::int32_t length,
                                const std::uint8_t* message);
std::int32_t Ssl13BuildMessage(WexoSSLRef* ssl);
void Ssl13HandleTicket(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length);
void SslHkdfExpandLabel(std::int32_t hashType, const std::uint8_t* secret, const char* label,
                        const std::uint8_t* context, std::int32_t contextLength, std::uint8_t* output,
                        std::int32_t length);
void SslHkdfExtract(std::int32_t hashType, const std::uint8_t* salt, std::int32_t saltLength,
                    const std::uint8_t* key, std::int32_t keyLength, std::uint8_t* output);
