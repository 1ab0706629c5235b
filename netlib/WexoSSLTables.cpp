// WexoSSL's tables: cipher suites, groups, signature schemes and alert names; transcripts, PRFs
// and the session cache.
#include "netlib/WexoSSLInternal.h"

#include "netlib/HashType.h"
#include "netlib/WexoLib.h"

#include <cstring>

const SslSuite kSslSuites[kSslSuiteCount] = {
    { 0x1301, 0x0304, 16, kExchangeTls13, 0, kCipherGcm, 0, 0, 12, 5, 0x100000, "TLS_AES_128_GCM_SHA256" },
    { 0x1302, 0x0304, 32, kExchangeTls13, 0, kCipherGcm, 0, 0, 12, 6, 0x200000, "TLS_AES_256_GCM_SHA384" },
    { 0x1303, 0x0304, 32, kExchangeTls13, 0, kCipherChaCha, 0, 0, 12, 5, 0x400000, "TLS_CHACHA20_POLY1305_SHA256" },
    { 0xC02B, 0x0303, 16, kExchangeEcdhe, kAlgEcPublicKey, kCipherGcm, 0, 0, 4, 5, 0x20000,
      "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256" },
    { 0xC02C, 0x0303, 32, kExchangeEcdhe, kAlgEcPublicKey, kCipherGcm, 0, 0, 4, 6, 0x40000,
      "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384" },
    { 0xCCA9, 0x0303, 32, kExchangeEcdhe, kAlgEcPublicKey, kCipherChaCha, 0, 0, 12, 5, 0x80000,
      "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256" },
    { 0xC02F, 0x0303, 16, kExchangeEcdhe, kAlgRsa, kCipherGcm, 0, 0, 4, 5, 0x1000, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" },
    { 0xC030, 0x0303, 32, kExchangeEcdhe, kAlgRsa, kCipherGcm, 0, 0, 4, 6, 0x2000, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384" },
    { 0xCCA8, 0x0303, 32, kExchangeEcdhe, kAlgRsa, kCipherChaCha, 0, 0, 12, 5, 0x4000,
      "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256" },
    { 0x009C, 0x0303, 16, kExchangeRsa, kAlgRsa, kCipherGcm, 0, 0, 4, 5, 0x100, "TLS_RSA_WITH_AES_128_GCM_SHA256" },
    { 0x009D, 0x0303, 32, kExchangeRsa, kAlgRsa, kCipherGcm, 0, 0, 4, 6, 0x200, "TLS_RSA_WITH_AES_256_GCM_SHA384" },
    { 0xC023, 0x0303, 16, kExchangeEcdhe, kAlgEcPublicKey, kCipherCbc, 32, 5, 16, 5, 0x8000,
      "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256" },
    { 0xC024, 0x0303, 32, kExchangeEcdhe, kAlgEcPublicKey, kCipherCbc, 48, 6, 16, 6, 0x10000,
      "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384" },
    { 0xC027, 0x0303, 16, kExchangeEcdhe, kAlgRsa, kCipherCbc, 32, 5, 16, 5, 0x400, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256" },
    { 0xC028, 0x0303, 32, kExchangeEcdhe, kAlgRsa, kCipherCbc, 48, 6, 16, 6, 0x800, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384" },
    { 0x003C, 0x0303, 16, kExchangeRsa, kAlgRsa, kCipherCbc, 32, 5, 16, 5, 0x40, "TLS_RSA_WITH_AES_128_CBC_SHA256" },
    { 0x003D, 0x0303, 32, kExchangeRsa, kAlgRsa, kCipherCbc, 32, 5, 16, 5, 0x80, "TLS_RSA_WITH_AES_256_CBC_SHA256" },
    { 0xC009, 0x0301, 16, kExchangeEcdhe, kAlgEcPublicKey, kCipherCbc, 20, 3, 16, 5, 0x10,
      "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA" },
    { 0xC00A, 0x0301, 32, kExchangeEcdhe, kAlgEcPublicKey, kCipherCbc, 20, 3, 16, 5, 0x20,
      "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA" },
    { 0xC013, 0x0301, 16, kExchangeEcdhe, kAlgRsa, kCipherCbc, 20, 3, 16, 5, 0x4, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA" },
    { 0xC014, 0x0301, 32, kExchangeEcdhe, kAlgRsa, kCipherCbc, 20, 3, 16, 5, 0x8, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA" },
    { 0x002F, 0x0300, 16, kExchangeRsa, kAlgRsa, kCipherCbc, 20, 3, 16, 5, 0x1, "TLS_RSA_WITH_AES_128_CBC_SHA" },
    { 0x0035, 0x0300, 32, kExchangeRsa, kAlgRsa, kCipherCbc, 20, 3, 16, 5, 0x2, "TLS_RSA_WITH_AES_256_CBC_SHA" },
};

const SslGroup kSslGroups[kSslGroupCount] = {
    { 0x0017, "SECP256R1" },
    { 0x0018, "SECP384R1" },
    { 0x001D, "X25519" },
    { 0x001E, "X448" },
};

const SslScheme kSslSchemes[kSslSchemeCount] = {
    { 0x0403, 4, kSchemeEcdsa, kAlgP256 },  { 0x0809, 4, kSchemeRsaPss, 0 }, { 0x0804, 4, kSchemeRsaPss, 0 },
    { 0x0401, 4, kSchemeRsaPkcs1, 0 },      { 0x0503, 5, kSchemeEcdsa, kAlgP384 }, { 0x080A, 5, kSchemeRsaPss, 0 },
    { 0x0805, 5, kSchemeRsaPss, 0 },        { 0x0501, 5, kSchemeRsaPkcs1, 0 }, { 0x0603, 6, kSchemeEcdsa, 0 },
    { 0x080B, 6, kSchemeRsaPss, 0 },        { 0x0806, 6, kSchemeRsaPss, 0 }, { 0x0601, 6, kSchemeRsaPkcs1, 0 },
    { 0x0203, 2, kSchemeEcdsa, 0 },         { 0x0201, 2, kSchemeRsaPkcs1, 0 },
};

const SslSuite* SslFindSuite(std::uint16_t id)
{
    for (const SslSuite& suite : kSslSuites)
        if (suite.id == id)
            return &suite;
    return nullptr;
}

const SslGroup* SslFindGroup(std::uint16_t id)
{
    for (const SslGroup& group : kSslGroups)
        if (group.id == id)
            return &group;
    return nullptr;
}

const SslScheme* SslFindScheme(std::uint16_t id)
{
    for (const SslScheme& scheme : kSslSchemes)
        if (scheme.id == id)
            return &scheme;
    return nullptr;
}

std::int32_t SslHashOfTlsCode(std::int32_t code)
{
    return code >= 1 && code <= 6 ? code + 1 : 0;
}

const char* SslAlertName(std::int32_t description)
{
    struct Row {
        std::int32_t code;
        const char* name;
    };
    static const Row kNames[] = {
        { 0, "close notify" },
        { 10, "unexpected message" },
        { 20, "bad record mac" },
        { 21, "decryption failed" },
        { 22, "record overflow" },
        { 30, "decompression failure" },
        { 40, "handshake failure" },
        { 41, "no certificate" },
        { 42, "bad certificate" },
        { 43, "unsupported certificate" },
        { 44, "certificate revoked" },
        { 45, "certificate expired" },
        { 46, "certificate unknown" },
        { 47, "illegal parameter" },
        { 48, "unknown ca" },
        { 49, "access denied" },
        { 50, "decode error" },
        { 51, "decrypt error" },
        { 60, "export restriction" },
        { 70, "protocol version" },
        { 71, "insufficient security" },
        { 80, "internal error" },
        { 86, "inappropriate fallback" },
        { 90, "user cancelled" },
        { 100, "no renegotiation" },
        { 109, "missing extension" },
        { 110, "unsupported extension" },
        { 111, "certificate unobtainable" },
        { 112, "unrecognized name" },
        { 113, "bad certificate status" },
        { 114, "bad certificate hash" },
        { 115, "unknown psk identify" },
        { 120, "no application protocol" },
    };
    for (const Row& row : kNames)
        if (row.code == description)
            return row.name;
    return "unknown";
}

void SslTranscriptStart(SslTranscript* transcript)
{
    CryptMD5Init(&transcript->md5);
    CryptSHA1Init(&transcript->sha1);
    Sha2Init(&transcript->sha256, 32);
    Sha2Init(&transcript->sha384, 48);
    Sha2Init(&transcript->sha512, 64);
}

void SslTranscriptAdd(SslTranscript* transcript, const void* data, std::int32_t length)
{
    if (length <= 0)
        return;
    CryptMD5Update(&transcript->md5, data, length);
    CryptSHA1Update(&transcript->sha1, data, static_cast<std::uint32_t>(length));
    Sha2Update(&transcript->sha256, data, static_cast<std::uint32_t>(length));
    Sha2Update(&transcript->sha384, data, static_cast<std::uint32_t>(length));
    Sha2Update(&transcript->sha512, data, static_cast<std::uint32_t>(length));
}

std::int32_t SslTranscriptDigest(const SslTranscript* transcript, std::int32_t hashType, std::uint8_t* output)
{
    switch (hashType) {
    case 0:
        SslTranscriptDigest(transcript, 2, output);
        SslTranscriptDigest(transcript, 3, output + 16);
        return 36;
    case 2: {
        CryptMD5State copy = transcript->md5;
        CryptMD5Final(&copy, output, 16);
        return 16;
    }
    case 3: {
        CryptSHA1State copy = transcript->sha1;
        CryptSHA1Final(&copy, output, 20);
        return 20;
    }
    case 5:
    case 6:
    case 7: {
        Sha2State copy = hashType == 5 ? transcript->sha256 : hashType == 6 ? transcript->sha384 : transcript->sha512;
        const std::int32_t length = hashType == 5 ? 32 : hashType == 6 ? 48 : 64;
        Sha2Final(&copy, output, static_cast<std::uint32_t>(length));
        return length;
    }
    default:
        return -1;
    }
}

namespace {

// P_hash of the TLS PRFs, XOR-ed into the output.
void pHash(std::int32_t hashType, const std::uint8_t* secret, std::int32_t secretLength, const HmacDataT* seed,
           std::int32_t seedCount, std::uint8_t* output, std::int32_t length)
{
    const std::int32_t size = HashTypeSize(hashType);
    std::uint8_t a[64];
    std::uint8_t block[64];
    HmacComputeList(a, static_cast<std::uint32_t>(size), seed, seedCount, secret, static_cast<std::uint32_t>(secretLength),
                    hashType);
    for (std::int32_t done = 0; done < length;) {
        HmacDataT items[5] = { { a, static_cast<std::uint32_t>(size) } };
        for (std::int32_t i = 0; i < seedCount; ++i)
            items[i + 1] = seed[i];
        HmacComputeList(block, static_cast<std::uint32_t>(size), items, seedCount + 1, secret,
                        static_cast<std::uint32_t>(secretLength), hashType);
        for (std::int32_t i = 0; i < size && done < length; ++i)
            output[done++] ^= block[i];
        HmacCompute(a, static_cast<std::uint32_t>(size), a, static_cast<std::uint32_t>(size), secret,
                    static_cast<std::uint32_t>(secretLength), hashType);
    }
}

} // namespace

void SslPrf(std::int32_t version, std::int32_t hashType, const std::uint8_t* secret, std::int32_t secretLength,
            const char* label, const std::uint8_t* seed, std::int32_t seedLength, const std::uint8_t* seed2,
            std::int32_t seed2Length, std::uint8_t* output, std::int32_t length)
{
    const HmacDataT items[3] = { { label, static_cast<std::uint32_t>(std::strlen(label)) },
                                 { seed, static_cast<std::uint32_t>(seedLength) },
                                 { seed2, static_cast<std::uint32_t>(seed2Length) } };
    std::memset(output, 0, static_cast<std::size_t>(length));
    if (version >= 0x0303) {
        pHash(hashType, secret, secretLength, items, seed2Length > 0 ? 3 : 2, output, length);
        return;
    }
    const std::int32_t half = (secretLength + 1) / 2;
    pHash(2, secret, half, items, seed2Length > 0 ? 3 : 2, output, length);
    pHash(3, secret + secretLength - half, half, items, seed2Length > 0 ? 3 : 2, output, length);
}

void SslDeriveMaster(SslSecureState* secure)
{
    SslPrf(secure->version, secure->suite->prfHash, secure->preMaster, secure->preMasterLength, "master secret",
           secure->clientRandom, 32, secure->serverRandom, 32, secure->master, 48);
    std::memset(secure->preMaster, 0, sizeof secure->preMaster);
}

void SslDeriveKeyBlock(SslSecureState* secure)
{
    const SslSuite* suite = secure->suite;
    SslPrf(secure->version, suite->prfHash, secure->master, 48, "key expansion", secure->serverRandom, 32,
           secure->clientRandom, 32, secure->keyBlock, sizeof secure->keyBlock);
    std::uint8_t* at = secure->keyBlock;
    secure->clientMac = at;
    at += suite->macLength;
    secure->serverMac = at;
    at += suite->macLength;
    secure->clientKey = at;
    at += suite->keyLength;
    secure->serverKey = at;
    at += suite->keyLength;
    secure->clientIv = at;
    at += suite->ivLength;
    secure->serverIv = at;
    secure->keyBlockReady = 1;
}

void SslSetupCipher(SslSecureState* secure, std::int32_t write)
{
    const SslSuite* suite = secure->suite;
    const std::uint8_t* key = write ? secure->clientKey : secure->serverKey;
    const std::uint8_t* iv = write ? secure->clientIv : secure->serverIv;
    switch (suite->cipher) {
    case kCipherCbc:
        AesCbcInit(write ? &secure->cbcWrite : &secure->cbcRead, key, suite->keyLength, write ? kAesEncrypt : kAesDecrypt,
                   iv);
        break;
    case kCipherGcm:
        AesGcmInit(write ? &secure->gcmWrite : &secure->gcmRead, key, suite->keyLength);
        break;
    default:
        ChaChaKeySetup(write ? &secure->chachaWrite : &secure->chachaRead, key, suite->keyLength);
        break;
    }
}

namespace {

bool live(const SslSession& entry, std::uint32_t now)
{
    return entry.host[0] && static_cast<std::int32_t>(entry.expiry - now) > 0;
}

} // namespace

bool SslSessionFind(const char* host, std::uint16_t port, std::uint32_t now, SslSession* copy)
{
    SslGlobal* global = gSslGlobal;
    if (!global)
        return false;
    WexoCritGuard guard(&global->lock);
    for (SslSession& entry : global->sessions) {
        if (live(entry, now) && entry.port == port && std::strcmp(entry.host, host) == 0) {
            entry.lastUse = now;
            *copy = entry;
            return true;
        }
    }
    return false;
}

void SslSessionStore(const SslSession& session, std::uint32_t now)
{
    SslGlobal* global = gSslGlobal;
    if (!global || !session.host[0])
        return;
    WexoCritGuard guard(&global->lock);
    SslSession* slot = nullptr;
    for (SslSession& entry : global->sessions)
        if (entry.host[0] && entry.port == session.port && std::strcmp(entry.host, session.host) == 0)
            slot = &entry;
    for (SslSession& entry : global->sessions)
        if (!slot && !entry.host[0])
            slot = &entry;
    if (!slot) {
        slot = &global->sessions[0];
        for (SslSession& entry : global->sessions)
            if (now - entry.lastUse > now - slot->lastUse)
                slot = &entry;
    }
    *slot = session;
    slot->lastUse = now;
    if (!session.ticketFlag)
        slot->expiry = now + kSslSessionLifeMs;
}

void SslSessionRemove(const char* host, std::uint16_t port)
{
    SslGlobal* global = gSslGlobal;
    if (!global)
        return;
    WexoCritGuard guard(&global->lock);
    for (SslSession& entry : global->sessions)
        if (entry.host[0] && entry.port == port && std::strcmp(entry.host, host) == 0)
            std::memset(&entry, 0, sizeof entry);
}
