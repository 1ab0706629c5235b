// The TLS 1.0-1.2 client handshake: what each state sends and how each server message is taken.
#include "netlib/WexoSSLInternal.h"

#include "netlib/CryptCurveTable.h"
#include "netlib/CryptRand.h"
#include "netlib/HashType.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibTime.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {

constexpr std::int32_t kTag = WexoLibTag('p', 's', 's', 'l');

constexpr std::uint8_t kRetryRandom[32] = { 0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                            0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                            0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C };

struct Writer {
    std::uint8_t* data;
    std::int32_t size;
    std::int32_t used;
    bool u8(std::int32_t value)
    {
        if (used + 1 > size)
            return false;
        data[used++] = static_cast<std::uint8_t>(value);
        return true;
    }
    bool u16(std::int32_t value) { return u8(value >> 8) && u8(value); }
    bool u24(std::int32_t value) { return u8(value >> 16) && u16(value); }
    bool bytes(const void* source, std::int32_t length)
    {
        if (length < 0 || used + length > size)
            return false;
        std::memcpy(data + used, source, static_cast<std::size_t>(length));
        used += length;
        return true;
    }
    // Writes a length field later.
    void put16(std::int32_t at, std::int32_t value)
    {
        data[at] = static_cast<std::uint8_t>(value >> 8);
        data[at + 1] = static_cast<std::uint8_t>(value);
    }
    void put24(std::int32_t at, std::int32_t value)
    {
        data[at] = static_cast<std::uint8_t>(value >> 16);
        put16(at + 1, value);
    }
};

using Reader = SslReader;

bool isFailure(std::int32_t state)
{
    return state >= kSslLookupFailed;
}

std::int32_t fail(WexoSSLRef* ssl, std::int32_t state, std::int32_t alert)
{
    return SslFail(ssl, state, alert);
}

std::int32_t queueHandshake(WexoSSLRef* ssl, std::uint8_t* message, std::int32_t length)
{
    return SslBuildRecord(ssl, 22, message, length);
}

void addMicros(SslSecureState* secure, std::int64_t start)
{
    secure->cryptoMs += static_cast<std::uint32_t>((WexoLibTickMicro() - start) / 1000);
}

// ClientHello.
std::int32_t buildClientHello(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    if (!secure->group && ssl->defaultGroup != -1)
        secure->group = &kSslGroups[ssl->defaultGroup < 0 ? 0 : ssl->defaultGroup];
    const bool tls13 = ssl->highestVersion >= 0x0304;
    if (tls13) {
        // The key share is computed before the hello goes out, a slice per update.
        if (!secure->group)
            return fail(ssl, kSslHandshakeFailed, -1);
        if (!secure->keyPairReady) {
            const CryptKeyAgreementOps* ops = CryptKeyAgreementFind(secure->group->id);
            const std::int64_t start = WexoLibTickMicro();
            if (!ops || (!secure->rsaStarted && ops->init(&secure->exchange, secure->group->id) != 0))
                return fail(ssl, kSslHandshakeFailed, -1);
            secure->rsaStarted = 1;
            const std::int32_t result = ops->generate(&secure->exchange, nullptr, nullptr);
            addMicros(secure, start);
            if (result < 0)
                return fail(ssl, kSslHandshakeFailed, -1);
            if (result > 0)
                return kSslSendHello;
            secure->keyPairReady = 1;
            secure->rsaStarted = 0;
        }
    }
    if (!secure->retrySeen)
        secure->cryptoMs = 0;
    ssl->certificateRequested = 0;
    secure->version = ssl->highestVersion;
    secure->helloVersion = ssl->highestVersion > 0x0303 ? 0x0303 : ssl->highestVersion;
    if (!secure->retrySeen) {
        if (tls13) {
            if (!CryptRandGet(secure->clientRandom, 32))
                return fail(ssl, kSslHandshakeFailed, -1);
        } else {
            const std::uint32_t now = static_cast<std::uint32_t>(WexoLibTimeInSecs());
            secure->clientRandom[0] = static_cast<std::uint8_t>(now >> 24);
            secure->clientRandom[1] = static_cast<std::uint8_t>(now >> 16);
            secure->clientRandom[2] = static_cast<std::uint8_t>(now >> 8);
            secure->clientRandom[3] = static_cast<std::uint8_t>(now);
            if (!CryptRandGet(secure->clientRandom + 4, 28))
                return fail(ssl, kSslHandshakeFailed, -1);
        }
        SslSession session;
        secure->resumeOffered = 0;
        secure->sessionIdLength = 0;
        secure->pskOffered = 0;
        if (ssl->resume && SslSessionFind(ssl->host, ssl->port, WexoLibTick(), &session)) {
            if (!session.ticketFlag) {
                std::memcpy(secure->sessionId, session.sessionId, 32);
                secure->sessionIdLength = 32;
                std::memcpy(secure->master, session.master, 48);
                secure->resumeOffered = 1;
            } else if (tls13) {
                secure->offeredTicket = session.ticket;
                std::memcpy(secure->sessionId, session.ticket.legacySessionId, 32);
                secure->sessionIdLength = 32;
                secure->resumeOffered = 1;
                secure->pskOffered = 1;
            }
        }
    }
    std::uint8_t message[4096];
    Writer w { message, sizeof message, 0 };
    w.u8(1);
    w.u24(0);
    w.u16(secure->helloVersion);
    w.bytes(secure->clientRandom, 32);
    w.u8(secure->sessionIdLength);
    w.bytes(secure->sessionId, secure->sessionIdLength);
    const std::int32_t suitesAt = w.used;
    w.u16(0);
    std::uint32_t mask = ssl->suiteMask;
    if (tls13 && !(mask & 0x700000))
        mask |= 0x700000;
    secure->offeredMask = 0;
    bool ecdhe = false;
    for (const SslSuite& suite : kSslSuites) {
        if (suite.lowest > ssl->highestVersion || !(suite.bit & mask))
            continue;
        w.u16(suite.id);
        secure->offeredMask |= suite.bit;
        ecdhe = ecdhe || suite.exchange == kExchangeEcdhe;
    }
    if (!secure->offeredMask)
        return fail(ssl, kSslHandshakeFailed, -1);
    if (ecdhe)
        ssl->extensions |= 8;
    w.put16(suitesAt, w.used - suitesAt - 2);
    w.u8(1);
    w.u8(0);
    const std::int32_t extensionsAt = w.used;
    w.u16(0);
    const std::int32_t firstExtension = w.used;
    const std::int32_t hostLength = static_cast<std::int32_t>(std::strlen(ssl->host));
    if ((ssl->extensions & 1) && hostLength > 0 && w.used + 9 + hostLength <= w.size) {
        w.u16(0x0000);
        w.u16(hostLength + 5);
        w.u16(hostLength + 3);
        w.u8(0);
        w.u16(hostLength);
        w.bytes(ssl->host, hostLength);
    }
    if ((ssl->extensions & 8) || tls13) {
        w.u16(0x000A);
        w.u16(2 + 2 * kSslGroupCount);
        w.u16(2 * kSslGroupCount);
        for (const SslGroup& group : kSslGroups)
            w.u16(group.id);
    }
    if ((ssl->extensions & 4) && ssl->alpnCount > 0) {
        w.u16(0x0010);
        w.u16(ssl->alpnTotal + 2);
        w.u16(ssl->alpnTotal);
        for (std::int32_t i = 0; i < ssl->alpnCount; ++i) {
            w.u8(ssl->alpn[i].length);
            w.bytes(ssl->alpn[i].name, ssl->alpn[i].length);
        }
    }
    if (ssl->lowestVersion < 0x0304) {
        const std::uint8_t renegotiation[] = { 0xFF, 0x01, 0x00, 0x01, 0x00 };
        w.bytes(renegotiation, sizeof renegotiation);
    }
    if (tls13) {
        const std::int32_t added = Ssl13Extensions(ssl, message + w.used, w.size - w.used);
        if (added < 0)
            return fail(ssl, kSslHandshakeFailed, -1);
        w.used += added;
    }
    if ((ssl->extensions & 2) && ssl->highestVersion >= 0x0303) {
        w.u16(0x000D);
        w.u16(2 + 2 * kSslSchemeCount);
        w.u16(2 * kSslSchemeCount);
        for (const SslScheme& scheme : kSslSchemes)
            w.u16(scheme.id);
    }
    const std::uint8_t modes[] = { 0x00, 0x2D, 0x00, 0x02, 0x01, 0x01 };
    w.bytes(modes, sizeof modes);
    if (w.used > firstExtension)
        w.put16(extensionsAt, w.used - firstExtension);
    else
        w.used = extensionsAt;
    w.put24(1, w.used - 4);
    if (tls13 && secure->pskOffered) {
        const std::int32_t total = Ssl13AppendPsk(ssl, message, w.used, w.size);
        if (total < 0)
            return fail(ssl, kSslHandshakeFailed, -1);
        w.used = total;
    }
    if (tls13) {
        std::uint8_t digest[32];
        SslHash(5, digest, message, w.used);
        if (secure->retrySeen && secure->helloDigestSet && std::memcmp(digest, secure->helloDigest, 32) == 0)
            return fail(ssl, kSslHandshakeFailed, kAlertIllegalParameter);
        std::memcpy(secure->helloDigest, digest, 32);
        secure->helloDigestSet = 1;
    }
    if (queueHandshake(ssl, message, w.used) != 0)
        return fail(ssl, kSslHandshakeFailed, -1);
    return kSslReceiving;
}

bool downgradeSentinel(const std::uint8_t random[32], std::uint8_t last)
{
    static const std::uint8_t kText[7] = { 'D', 'O', 'W', 'N', 'G', 'R', 'D' };
    return std::memcmp(random + 24, kText, 7) == 0 && random[31] == last;
}

std::int32_t handleServerHello(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    Reader r { body, body + length };
    std::int32_t version = r.u16();
    const std::uint8_t* random = r.take(32);
    if (!r.ok)
        return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
    if (std::memcmp(random, kRetryRandom, 32) == 0) {
        if (ssl->highestVersion < 0x0304)
            return fail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
        return Ssl13HandleServerHello(ssl, body, length, true);
    }
    std::memcpy(secure->serverRandom, random, 32);
    const std::int32_t idLength = r.u8();
    const std::uint8_t* id = r.take(idLength);
    const std::uint16_t suiteId = static_cast<std::uint16_t>(r.u16());
    r.u8();
    if (!r.ok || idLength > 32)
        return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
    // supported_versions first: it names the real version.
    const std::uint8_t* extensions = nullptr;
    std::int32_t extensionsLength = 0;
    if (r.left() >= 2) {
        extensionsLength = r.u16();
        extensions = r.take(extensionsLength);
        if (!r.ok)
            return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
        Reader e { extensions, extensions + extensionsLength };
        while (e.left() >= 4) {
            const std::int32_t type = e.u16();
            const std::int32_t size = e.u16();
            const std::uint8_t* data = e.take(size);
            if (!e.ok)
                return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
            if (type == 0x002B) {
                if (size != 2 || ssl->highestVersion < 0x0304)
                    return fail(ssl, kSslHandshakeFailed, kAlertIllegalParameter);
                version = (data[0] << 8) | data[1];
                if (version < ssl->lowestVersion || version > ssl->highestVersion || version < 0x0304)
                    return fail(ssl, kSslHandshakeFailed, kAlertIllegalParameter);
            }
        }
    }
    if (version != ssl->highestVersion && (version < ssl->lowestVersion || version > ssl->highestVersion)) {
        // The alert goes out in the server's record version, which it reads.
        if (version >= 0x0301 && version <= 0x0303)
            secure->version = static_cast<std::uint16_t>(version);
        return fail(ssl, version < ssl->lowestVersion ? kSslVersionLow : kSslVersionHigh, kAlertProtocolVersion);
    }
    secure->version = static_cast<std::uint16_t>(version);
    if (extensions) {
        Reader e { extensions, extensions + extensionsLength };
        while (e.left() >= 4) {
            const std::int32_t type = e.u16();
            const std::int32_t size = e.u16();
            const std::uint8_t* data = e.take(size);
            if (type == 0x0010) {
                secure->alpn[0] = '\0';
                if (size >= 3) {
                    const std::int32_t listLength = (data[0] << 8) | data[1];
                    const std::int32_t nameLength = data[2];
                    if (listLength + 2 <= size && nameLength + 3 <= size) {
                        std::memcpy(secure->alpn, data + 3, static_cast<std::size_t>(nameLength));
                        secure->alpn[nameLength] = '\0';
                    }
                }
            } else if (type == 0xFF01 && version == 0x0303) {
                secure->renegotiationSeen = 1;
            }
        }
    }
    const bool tls13Enabled = ssl->highestVersion >= 0x0304;
    if ((version == 0x0303 && tls13Enabled && downgradeSentinel(secure->serverRandom, 1))
        || (version <= 0x0302 && ssl->highestVersion >= 0x0303 && downgradeSentinel(secure->serverRandom, 0)))
        return fail(ssl, kSslHandshakeFailed, kAlertIllegalParameter);
    const SslSuite* suite = SslFindSuite(suiteId);
    if (!suite || !(suite->bit & secure->offeredMask) || ((suite->exchange == kExchangeTls13) != (version == 0x0304)))
        return fail(ssl, kSslNoSuite, kAlertHandshakeFailure);
    secure->suite = suite;
    secure->serverHelloSeen = 1;
    if (version == 0x0304)
        return Ssl13HandleServerHello(ssl, body, length, false);
    if (idLength == 32 && secure->resumeOffered && std::memcmp(id, secure->sessionId, 32) == 0) {
        secure->resumed = 1;
        return kSslWaitChangeCipher;
    }
    std::memset(secure->master, 0, sizeof secure->master);
    if (idLength == 32) {
        std::memcpy(secure->sessionId, id, 32);
        secure->sessionIdLength = 32;
    }
    return kSslReceiving;
}

} // namespace

std::int32_t SslHandleCertificateMessage(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    ssl->certificateMessageSeen = 1;
    secure->certificateSeen = 1;
    SslCert* top = static_cast<SslCert*>(WexonetMemAlloc(static_cast<std::int32_t>(sizeof(SslCert)), kTag, ssl->groupId,
                                                         ssl->groupUser));
    if (!top)
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    SslChainCheck check {};
    check.host = ssl->host;
    check.tls13 = secure->version == 0x0304;
    check.noCertificateCheck = ssl->noCertificateCheck;
    check.cache = gSslGlobal ? gSslGlobal->chains : nullptr;
    check.info = &ssl->certInfo;
    check.infoValid = &ssl->certInfoValid;
    check.leaf = &secure->cert;
    check.top = top;
    const std::int64_t start = WexoLibTickMicro();
    const SslChainResult result = SslCheckChain(&check, body, length);
    addMicros(secure, start);
    if (result.verdict == kChainTrusted) {
        WexonetMemFree(top, kTag, ssl->groupId, ssl->groupUser);
        return kSslReceiving;
    }
    if (result.verdict == kChainFailed) {
        WexonetMemFree(top, kTag, ssl->groupId, ssl->groupUser);
        return fail(ssl, result.state, result.alert);
    }
    // Nothing vouched: the CA-certificate client may know the missing issuer.
    std::int32_t id = -1;
    if (ssl->certInfoValid && ssl->caRequest == 0)
        id = WexoCertRequest(&ssl->certInfo, ssl->host, ssl->port);
    if (id <= 0) {
        WexonetMemFree(top, kTag, ssl->groupId, ssl->groupUser);
        return fail(ssl, kSslUntrusted, kAlertUnknownCa);
    }
    ssl->caRequest = id;
    if (ssl->savedCertificate)
        WexonetMemFree(ssl->savedCertificate, kTag, ssl->groupId, ssl->groupUser);
    ssl->savedCertificate = top;
    return kSslWaitingCa;
}

// The long signature check of a ServerKeyExchange or a TLS 1.3 CertificateVerify.
std::int32_t SslVerifyOperation(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    const SslCert& cert = secure->cert;
    const std::int64_t start = WexoLibTickMicro();
    std::int32_t result = 1;
    if (secure->opScheme == kSchemeEcdsa) {
        if (secure->opStep == 0) {
            const std::int32_t group = SslCurveGroup(cert.curve);
            if (cert.keyType != kAlgEcPublicKey || !group || CryptNistInit(&secure->signer, group) != 0
                || CryptNistImport(&secure->peerPoint.nist, cert.key, cert.keyLength) != 0
                || SslEcdsaSignature(secure->opBuffer, secure->opLength, secure->signaturePair) != 0)
                return -1;
            secure->opStep = 1;
        }
        result = CryptNistVerify(&secure->signer, &secure->peerPoint.nist, secure->opDigest, secure->opDigestLength,
                                 secure->signaturePair, nullptr);
    } else {
        if (cert.keyType == kAlgEcPublicKey || secure->opLength != cert.keyLength)
            return -1;
        if (secure->opStep == 0) {
            if (RsaSetPublicKey(&secure->rsa, cert.key, cert.keyLength, cert.exponent, cert.exponentLength) != 0
                || RsaLoadRawBlock(&secure->rsa, secure->opBuffer, secure->opLength) != 0)
                return -1;
            secure->opStep = 1;
        }
        result = RsaRun(&secure->rsa, 16);
        if (result == 0) {
            const std::uint8_t* encoded = secure->rsa.block;
            if (secure->opScheme == kSchemeRsaPss) {
                std::int32_t bits = 8 * cert.keyLength;
                for (std::uint8_t top = cert.key[0]; !(top & 0x80) && bits > 0; top = static_cast<std::uint8_t>(top << 1))
                    --bits;
                result = SslCheckPss(encoded, cert.keyLength, bits, secure->opDigest, secure->opDigestLength,
                                     secure->opHash, secure->opHash);
            } else {
                result = SslCheckPkcs1(encoded, cert.keyLength, secure->opDigest, secure->opDigestLength, secure->opHash);
            }
        }
    }
    addMicros(secure, start);
    return result;
}

namespace {

std::int32_t handleServerKeyExchange(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    if (secure->suite->exchange != kExchangeEcdhe)
        return fail(ssl, kSslHandshakeFailed, -1);
    Reader r { body, body + length };
    const std::int32_t curveType = r.u8();
    const SslGroup* group = SslFindGroup(static_cast<std::uint16_t>(r.u16()));
    if (!r.ok || curveType != 3 || !group)
        return fail(ssl, kSslHandshakeFailed, -1);
    const std::int32_t pointLength = r.u8();
    const std::uint8_t* point = r.take(pointLength);
    if (!r.ok || pointLength > 256 || pointLength < 1)
        return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
    const std::int32_t paramsLength = 4 + pointLength;
    std::memcpy(secure->peerKey, point, static_cast<std::size_t>(pointLength));
    secure->peerKeyLength = pointLength;
    secure->group = group;
    const bool ecCertificate = secure->cert.keyType == kAlgEcPublicKey;
    const SslScheme* scheme;
    if (secure->version >= 0x0303)
        scheme = SslFindScheme(static_cast<std::uint16_t>(r.u16()));
    else
        scheme = SslFindScheme(ecCertificate ? 0x0203 : 0x0201);
    if (!r.ok || !scheme || (scheme->kind == kSchemeEcdsa) != ecCertificate)
        return fail(ssl, kSslHandshakeFailed, -1);
    const std::int32_t signatureLength = r.u16();
    const std::uint8_t* signature = r.take(signatureLength);
    if (!r.ok || signatureLength > 512 || r.left() != 0)
        return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
    std::memcpy(secure->opBuffer, signature, static_cast<std::size_t>(signatureLength));
    secure->opLength = signatureLength;
    secure->opScheme = scheme->kind;
    if (secure->version >= 0x0303 || scheme->kind == kSchemeEcdsa) {
        const std::int32_t hash = SslHashOfTlsCode(scheme->tlsHash);
        secure->opDigestLength = SslHash(hash, secure->opDigest, secure->clientRandom, 32, secure->serverRandom, 32, body,
                                         paramsLength);
        secure->opHash = scheme->kind == kSchemeRsaPkcs1 && secure->version < 0x0303 ? 0 : hash;
    } else {
        SslHash(2, secure->opDigest, secure->clientRandom, 32, secure->serverRandom, 32, body, paramsLength);
        SslHash(3, secure->opDigest + 16, secure->clientRandom, 32, secure->serverRandom, 32, body, paramsLength);
        secure->opDigestLength = 36;
        secure->opHash = 0;
    }
    secure->keyExchangeSeen = 1;
    return SslStartPending(ssl, SslVerifyOperation, kSslReceiving, kAlertDecryptError);
}

} // namespace

bool SslSchemeFitsOwn(const WexoSSLRef* ssl, const SslScheme* scheme, bool tls13)
{
    const SslOwnCertificate* own = ssl->ownCertificate;
    if (!own)
        return false;
    if (own->keyType == kAlgEcPublicKey)
        return scheme->kind == kSchemeEcdsa && (!tls13 || (scheme->curve && scheme->curve == own->curve));
    if (tls13)
        return scheme->kind == kSchemeRsaPss && (scheme->id & 0xFFF0) == 0x0800 && scheme->id <= 0x0806;
    return scheme->kind == kSchemeRsaPkcs1 || (scheme->kind == kSchemeRsaPss && scheme->id <= 0x0806);
}

namespace {

std::int32_t handleCertificateRequest(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    Reader r { body, body + length };
    const std::int32_t typeCount = r.u8();
    const std::uint8_t* types = r.take(typeCount);
    if (!r.ok)
        return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
    bool usable = false;
    for (std::int32_t i = 0; i < typeCount; ++i)
        usable = usable || types[i] == 1 || types[i] == 64;
    if (!usable)
        return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
    secure->scheme = nullptr;
    if (secure->version >= 0x0303) {
        const std::int32_t listLength = r.u16();
        const std::uint8_t* list = r.take(listLength);
        if (!r.ok)
            return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
        for (std::int32_t i = 0; i + 1 < listLength && !secure->scheme; i += 2) {
            const SslScheme* scheme = SslFindScheme(static_cast<std::uint16_t>((list[i] << 8) | list[i + 1]));
            if (scheme && SslSchemeFitsOwn(ssl, scheme, false))
                secure->scheme = scheme;
        }
    }
    ssl->certificateRequested = 1;
    secure->requestSeen = 1;
    return kSslReceiving;
}

std::int32_t handleFinished(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    std::uint8_t digest[64];
    const std::int32_t digestLength
        = SslTranscriptDigest(&secure->transcript, secure->version >= 0x0303 ? secure->suite->prfHash : 0, digest);
    std::uint8_t expected[12];
    SslPrf(secure->version, secure->suite->prfHash, secure->master, 48, "server finished", digest, digestLength,
           nullptr, 0, expected, 12);
    if (length != 12 || !CryptEqualConstantTime(expected, body, 12))
        return fail(ssl, kSslHandshakeFailed, kAlertDecryptError);
    if (secure->sessionIdLength == 32 || secure->resumed) {
        SslSession session {};
        std::strncpy(session.host, ssl->host, sizeof session.host - 1);
        session.port = ssl->port;
        session.version = secure->version;
        session.suite = secure->suite->id;
        std::memcpy(session.sessionId, secure->sessionId, 32);
        std::memcpy(session.master, secure->master, 48);
        SslSessionStore(session, WexoLibTick());
    }
    return secure->resumed ? kSslSendChangeCipher : kSslSecure;
}

// Own key for CertificateVerify.
struct OwnKey {
    std::int32_t type; // kAlgRsa or kAlgEcPublicKey
    const std::uint8_t* parts[5];
    std::int32_t lengths[5];
    std::int32_t modulusLength;
    const std::uint8_t* scalar;
    std::int32_t scalarLength;
};

const std::uint8_t* integerOf(const SslDer& element, std::int32_t* length)
{
    const std::uint8_t* bytes = element.content;
    *length = element.length;
    while (*length > 1 && bytes[0] == 0) {
        ++bytes;
        --*length;
    }
    return bytes;
}

bool parseRsaPrivate(const std::uint8_t* der, std::int32_t length, OwnKey* key)
{
    SslDer sequence, item;
    if (!SslDerRead(der, der + length, &sequence) || sequence.tag != 0x30)
        return false;
    const std::uint8_t* at = sequence.content;
    const std::uint8_t* end = sequence.content + sequence.length;
    SslDer fields[9];
    for (SslDer& field : fields) {
        at = SslDerRead(at, end, &field);
        if (!at || field.tag != 0x02)
            return false;
    }
    (void)item;
    std::int32_t modulusLength;
    integerOf(fields[1], &modulusLength);
    key->modulusLength = modulusLength;
    for (std::int32_t i = 0; i < 5; ++i)
        key->parts[i] = integerOf(fields[4 + i], &key->lengths[i]);
    key->type = kAlgRsa;
    return true;
}

bool parseEcPrivate(const std::uint8_t* der, std::int32_t length, OwnKey* key)
{
    SslDer sequence, version, scalar;
    if (!SslDerRead(der, der + length, &sequence) || sequence.tag != 0x30)
        return false;
    const std::uint8_t* at = SslDerRead(sequence.content, sequence.content + sequence.length, &version);
    if (!at || !SslDerRead(at, sequence.content + sequence.length, &scalar) || scalar.tag != 0x04)
        return false;
    key->type = kAlgEcPublicKey;
    key->scalar = scalar.content;
    key->scalarLength = scalar.length;
    return true;
}

bool parseOwnKey(const WexoSSLRef* ssl, std::uint8_t* der, std::int32_t size, OwnKey* key)
{
    if (!ssl->ownKey)
        return false;
    std::int32_t keyType = 0;
    const char* next = nullptr;
    const std::int32_t length
        = SslPemDecode(reinterpret_cast<const char*>(ssl->ownKey), ssl->ownKeyLength, der, size, &keyType, &next);
    if (length <= 0)
        return false;
    if (keyType == 15)
        return parseEcPrivate(der, length, key);
    if (keyType == 21) {
        // PKCS#8: version, AlgorithmIdentifier, OCTET STRING with the inner key.
        SslDer sequence, version, algorithm, oid, inner;
        if (!SslDerRead(der, der + length, &sequence))
            return false;
        const std::uint8_t* at = SslDerRead(sequence.content, sequence.content + sequence.length, &version);
        at = SslDerRead(at, sequence.content + sequence.length, &algorithm);
        if (!at || !SslDerRead(at, sequence.content + sequence.length, &inner) || inner.tag != 0x04
            || !SslDerRead(algorithm.content, algorithm.content + algorithm.length, &oid))
            return false;
        static const std::uint8_t kEcOid[] = { 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01 };
        if (oid.length == sizeof kEcOid && std::memcmp(oid.content, kEcOid, sizeof kEcOid) == 0)
            return parseEcPrivate(inner.content, inner.length, key);
        return parseRsaPrivate(inner.content, inner.length, key);
    }
    return parseRsaPrivate(der, length, key);
}

// EMSA-PSS encoding with a salt as long as the digest.
bool pssEncode(const std::uint8_t* digest, std::int32_t digestLength, std::int32_t hashType, std::int32_t modulusBits,
               std::uint8_t* output, std::int32_t keyLength)
{
    const std::int32_t emBits = modulusBits - 1;
    const std::int32_t emLength = (emBits + 7) / 8;
    const std::int32_t hLength = digestLength;
    if (emLength < 2 * hLength + 2)
        return false;
    std::uint8_t salt[64];
    if (!CryptRandGet(salt, hLength))
        return false;
    static const std::uint8_t kZeros[8] = {};
    std::uint8_t h[64];
    SslHash(hashType, h, kZeros, 8, digest, digestLength, salt, hLength);
    std::uint8_t* em = output + (keyLength - emLength);
    std::memset(output, 0, static_cast<std::size_t>(keyLength));
    const std::int32_t dbLength = emLength - hLength - 1;
    em[dbLength - hLength - 1] = 0x01;
    std::memcpy(em + dbLength - hLength, salt, static_cast<std::size_t>(hLength));
    // MGF1 mask over the data block.
    std::uint8_t block[64];
    for (std::int32_t done = 0, counter = 0; done < dbLength; ++counter) {
        const std::uint8_t c[4] = { static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                                    static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter) };
        SslHash(hashType, block, h, hLength, c, 4);
        for (std::int32_t i = 0; i < hLength && done < dbLength; ++i)
            em[done++] ^= block[i];
    }
    em[0] &= static_cast<std::uint8_t>(0xFF >> (8 * emLength - emBits));
    std::memcpy(em + dbLength, h, static_cast<std::size_t>(hLength));
    em[emLength - 1] = 0xBC;
    return true;
}

std::int32_t signOperation(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    const std::int64_t start = WexoLibTickMicro();
    std::int32_t result;
    if (secure->opScheme == kSchemeEcdsa) {
        result = CryptNistSign(&secure->signer, &secure->privateScalar, secure->opDigest, secure->opDigestLength,
                               secure->signaturePair, nullptr);
    } else {
        result = RsaRun(&secure->rsa, 64);
    }
    addMicros(secure, start);
    if (result == 0)
        secure->signatureReady = 1;
    return result;
}

} // namespace

// Starts signing the CertificateVerify content in opDigest with the own key: the pending state.
std::int32_t SslStartSigning(WexoSSLRef* ssl, const SslScheme* scheme, std::int32_t returnState)
{
    SslSecureState* secure = ssl->secure;
    std::uint8_t der[4096];
    OwnKey key {};
    if (!scheme || !parseOwnKey(ssl, der, sizeof der, &key))
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    secure->opScheme = scheme->kind;
    if (key.type == kAlgEcPublicKey) {
        const std::int32_t group = SslCurveGroup(ssl->ownCertificate->curve);
        if (scheme->kind != kSchemeEcdsa || !group || CryptNistInit(&secure->signer, group) != 0
            || BigNumFromBytes(&secure->privateScalar, -1, key.scalar, key.scalarLength) < 0)
            return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    } else {
        if (scheme->kind == kSchemeEcdsa
            || RsaSetPrivateKey(&secure->rsa, key.modulusLength, key.parts[0], key.lengths[0], key.parts[1],
                                key.lengths[1], key.parts[2], key.lengths[2], key.parts[3], key.lengths[3],
                                key.parts[4], key.lengths[4])
                   != 0)
            return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
        std::uint8_t block[512];
        std::int32_t loaded;
        if (scheme->kind == kSchemeRsaPss) {
            // The modulus bit length from the certificate's key.
            SslCert* cert = new SslCert();
            std::int32_t bits = 8 * key.modulusLength;
            if (SslParseCertificate(ssl->ownCertificate->der, ssl->ownCertificate->derLength, cert) == 0) {
                bits = 8 * cert->keyLength;
                for (std::uint8_t top = cert->key[0]; !(top & 0x80) && bits > 0; top = static_cast<std::uint8_t>(top << 1))
                    --bits;
            }
            delete cert;
            if (!pssEncode(secure->opDigest, secure->opDigestLength, secure->opHash, bits, block, key.modulusLength))
                return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
            loaded = RsaLoadRawBlock(&secure->rsa, block, key.modulusLength);
        } else {
            std::int32_t prefixLength = 0;
            const std::uint8_t* prefix = secure->opHash ? SslDigestInfoPrefix(secure->opHash, &prefixLength) : nullptr;
            if (prefix)
                std::memcpy(block, prefix, static_cast<std::size_t>(prefixLength));
            std::memcpy(block + prefixLength, secure->opDigest, static_cast<std::size_t>(secure->opDigestLength));
            loaded = RsaLoadSignBlock(&secure->rsa, block, prefixLength + secure->opDigestLength);
        }
        if (loaded < 0)
            return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    }
    std::memset(der, 0, sizeof der);
    SslStartPending(ssl, signOperation, returnState, kAlertInternalError);
    return kSslPending;
}

// The signature made by signOperation, in its wire form; its length.
std::int32_t SslSignatureBytes(WexoSSLRef* ssl, std::uint8_t* output)
{
    SslSecureState* secure = ssl->secure;
    if (secure->opScheme != kSchemeEcdsa) {
        std::memcpy(output, secure->rsa.block, static_cast<std::size_t>(secure->rsa.keySize));
        return secure->rsa.keySize;
    }
    const std::int32_t size = secure->signer.size;
    // DER INTEGERs: no leading zero bytes beyond the one that keeps a value positive.
    std::uint8_t values[2][49];
    std::int32_t lengths[2];
    for (std::int32_t i = 0; i < 2; ++i) {
        std::uint8_t bytes[48];
        BigNumToBytes(&secure->signaturePair[i], bytes, size);
        std::int32_t skip = 0;
        while (skip < size - 1 && bytes[skip] == 0)
            ++skip;
        std::int32_t length = 0;
        if (bytes[skip] & 0x80)
            values[i][length++] = 0;
        std::memcpy(values[i] + length, bytes + skip, static_cast<std::size_t>(size - skip));
        lengths[i] = length + size - skip;
    }
    std::int32_t used = 0;
    output[used++] = 0x30;
    output[used++] = static_cast<std::uint8_t>(4 + lengths[0] + lengths[1]);
    for (std::int32_t i = 0; i < 2; ++i) {
        output[used++] = 0x02;
        output[used++] = static_cast<std::uint8_t>(lengths[i]);
        std::memcpy(output + used, values[i], static_cast<std::size_t>(lengths[i]));
        used += lengths[i];
    }
    return used;
}

namespace {

std::int32_t buildCertificate(WexoSSLRef* ssl)
{
    const SslOwnCertificate* own = ssl->ownCertificate;
    if (own && own->derLength > 4089)
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    std::uint8_t message[4096 + 16];
    Writer w { message, sizeof message, 0 };
    w.u8(11);
    w.u24(0);
    if (own) {
        w.u24(own->derLength + 3);
        w.u24(own->derLength);
        w.bytes(own->der, own->derLength);
    } else {
        w.u24(0);
    }
    w.put24(1, w.used - 4);
    ssl->certificateSent = own != nullptr;
    if (queueHandshake(ssl, message, w.used) != 0)
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    return kSslSendKeyExchange;
}

std::int32_t buildKeyExchange(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    std::uint8_t message[600];
    Writer w { message, sizeof message, 0 };
    const std::int64_t start = WexoLibTickMicro();
    if (secure->suite->exchange == kExchangeRsa) {
        const SslCert& cert = secure->cert;
        if (!secure->rsaStarted) {
            secure->preMaster[0] = static_cast<std::uint8_t>(secure->helloVersion >> 8);
            secure->preMaster[1] = static_cast<std::uint8_t>(secure->helloVersion);
            secure->preMasterLength = 48;
            if (cert.keyType == kAlgEcPublicKey || !CryptRandGet(secure->preMaster + 2, 46)
                || RsaSetPublicKey(&secure->rsa, cert.key, cert.keyLength, cert.exponent, cert.exponentLength) != 0
                || RsaLoadEncryptBlock(&secure->rsa, secure->preMaster, 48) != 0)
                return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
            secure->rsaStarted = 1;
        }
        const std::int32_t result = RsaRun(&secure->rsa, 1);
        addMicros(secure, start);
        if (result < 0)
            return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
        if (result > 0)
            return kSslSendKeyExchange;
        SslDeriveMaster(secure);
        w.u8(16);
        w.u24(secure->rsa.keySize + 2);
        w.u16(secure->rsa.keySize);
        w.bytes(secure->rsa.block, secure->rsa.keySize);
    } else {
        const CryptKeyAgreementOps* ops = secure->group ? CryptKeyAgreementFind(secure->group->id) : nullptr;
        if (!ops)
            return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
        if (!secure->keyPairReady) {
            if (!secure->rsaStarted && ops->init(&secure->exchange, secure->group->id) != 0)
                return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
            secure->rsaStarted = 1;
            const std::int32_t result = ops->generate(&secure->exchange, nullptr, nullptr);
            addMicros(secure, start);
            if (result < 0)
                return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
            if (result > 0)
                return kSslSendKeyExchange;
            secure->keyPairReady = 1;
        }
        std::uint8_t point[128];
        const std::int32_t length = ops->exportPoint(&secure->exchange, nullptr, 0, point, sizeof point);
        if (length <= 0)
            return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
        w.u8(16);
        w.u24(length + 1);
        w.u8(length);
        w.bytes(point, length);
    }
    secure->rsaStarted = 0;
    if (queueHandshake(ssl, message, w.used) != 0)
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    return ssl->certificateSent ? kSslSendCertificateVerify : kSslSendChangeCipher;
}

std::int32_t buildCertificateVerify(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    const bool ecKey = ssl->ownCertificate && ssl->ownCertificate->keyType == kAlgEcPublicKey;
    const SslScheme* scheme = secure->scheme;
    if (secure->version < 0x0303)
        scheme = SslFindScheme(ecKey ? 0x0203 : 0x0201);
    if (!scheme)
        return fail(ssl, kSslHandshakeFailed, kAlertHandshakeFailure);
    if (!secure->signatureReady) {
        if (secure->version >= 0x0303) {
            secure->opHash = SslHashOfTlsCode(scheme->tlsHash);
            secure->opDigestLength = SslTranscriptDigest(&secure->transcript, secure->opHash, secure->opDigest);
        } else if (ecKey) {
            secure->opHash = 3;
            secure->opDigestLength = SslTranscriptDigest(&secure->transcript, 3, secure->opDigest);
        } else {
            secure->opHash = 0;
            secure->opDigestLength = SslTranscriptDigest(&secure->transcript, 0, secure->opDigest);
        }
        return SslStartSigning(ssl, scheme, kSslSendCertificateVerify);
    }
    std::uint8_t message[600];
    Writer w { message, sizeof message, 0 };
    std::uint8_t signature[512];
    const std::int32_t length = SslSignatureBytes(ssl, signature);
    w.u8(15);
    w.u24(0);
    if (secure->version >= 0x0303)
        w.u16(scheme->id);
    w.u16(length);
    w.bytes(signature, length);
    w.put24(1, w.used - 4);
    secure->signatureReady = 0;
    if (queueHandshake(ssl, message, w.used) != 0)
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    return kSslSendChangeCipher;
}

std::int32_t buildChangeCipher(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    if (!secure->resumed && secure->suite->exchange == kExchangeEcdhe && secure->preMasterLength == 0) {
        const CryptKeyAgreementOps* ops = CryptKeyAgreementFind(secure->group->id);
        const std::int64_t start = WexoLibTickMicro();
        if (!secure->rsaStarted) {
            if (ops->importPoint(&secure->peerPoint, secure->peerKey, secure->peerKeyLength) != 0)
                return fail(ssl, kSslHandshakeFailed, kAlertIllegalParameter);
            secure->rsaStarted = 1;
        }
        const std::int32_t result = ops->compute(&secure->exchange, &secure->peerPoint, nullptr);
        addMicros(secure, start);
        if (result < 0)
            return fail(ssl, kSslHandshakeFailed, kAlertIllegalParameter);
        if (result > 0)
            return kSslSendChangeCipher;
        secure->rsaStarted = 0;
        const std::int32_t length = ops->exportPoint(&secure->exchange, nullptr, 1, secure->preMaster, sizeof secure->preMaster);
        if (length <= 0)
            return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
        secure->preMasterLength = length;
        SslDeriveMaster(secure);
    }
    if (!secure->keyBlockReady)
        SslDeriveKeyBlock(secure);
    SslSetupCipher(secure, 1);
    const std::uint8_t one = 1;
    if (SslBuildRecord(ssl, 20, &one, 1) != 0)
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    secure->sendSequence = 0;
    return kSslSendFinished;
}

std::int32_t buildFinished(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    secure->sendProtected = 1;
    std::uint8_t digest[64];
    const std::int32_t digestLength
        = SslTranscriptDigest(&secure->transcript, secure->version >= 0x0303 ? secure->suite->prfHash : 0, digest);
    std::uint8_t message[16] = { 20, 0, 0, 12 };
    SslPrf(secure->version, secure->suite->prfHash, secure->master, 48, "client finished", digest, digestLength, nullptr,
           0, message + 4, 12);
    if (queueHandshake(ssl, message, 16) != 0)
        return fail(ssl, kSslHandshakeFailed, kAlertInternalError);
    return secure->resumed ? kSslSecure : kSslWaitChangeCipher;
}

} // namespace

std::int32_t SslBuildMessage(WexoSSLRef* ssl)
{
    if (ssl->secure->version == 0x0304 && ssl->secure->serverHelloSeen)
        return Ssl13BuildMessage(ssl);
    switch (ssl->state) {
    case kSslSendHello:
        return buildClientHello(ssl);
    case kSslSendCertificate:
        return buildCertificate(ssl);
    case kSslSendKeyExchange:
        return buildKeyExchange(ssl);
    case kSslSendCertificateVerify:
        return buildCertificateVerify(ssl);
    case kSslSendChangeCipher:
        return buildChangeCipher(ssl);
    case kSslSendFinished:
        return buildFinished(ssl);
    default:
        return ssl->state;
    }
}

std::int32_t SslHandleMessage(WexoSSLRef* ssl, const std::uint8_t* message, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    const std::int32_t type = message[0];
    const std::uint8_t* body = message + 4;
    const std::int32_t bodyLength = length - 4;
    if (ssl->state == kSslSecure) {
        if (type == 0)
            SslSendAlert(ssl, 1, kAlertNoRenegotiation);
        else if (type == 4 && secure->version == 0x0304)
            Ssl13HandleTicket(ssl, body, bodyLength);
        return kSslSecure;
    }
    if (secure->version == 0x0304 && secure->serverHelloSeen)
        return Ssl13HandleMessage(ssl, type, body, bodyLength, message);
    std::int32_t next;
    if (ssl->state == kSslWaitFinished) {
        if (type != 20)
            return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
        next = handleFinished(ssl, body, bodyLength);
    } else if (ssl->state != kSslReceiving) {
        return fail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
    } else {
        // The server's flight in the order of RFC 5246: ServerHello, Certificate,
        // ServerKeyExchange (ECDHE only), CertificateRequest, ServerHelloDone.
        const bool ecdhe = secure->suite && secure->suite->exchange == kExchangeEcdhe;
        switch (type) {
        case 2:
            if (secure->serverHelloSeen)
                return fail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
            next = handleServerHello(ssl, body, bodyLength);
            break;
        case 11:
            if (!secure->serverHelloSeen || secure->certificateSeen || secure->resumed)
                return fail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
            next = SslHandleCertificateMessage(ssl, body, bodyLength);
            break;
        case 12:
            if (!secure->certificateSeen || secure->keyExchangeSeen || secure->requestSeen)
                return fail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
            next = handleServerKeyExchange(ssl, body, bodyLength);
            break;
        case 13:
            if (!secure->certificateSeen || secure->requestSeen || (ecdhe && !secure->keyExchangeSeen))
                return fail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
            next = handleCertificateRequest(ssl, body, bodyLength);
            break;
        case 14:
            if (!secure->certificateSeen || (ecdhe && !secure->keyExchangeSeen))
                return fail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
            next = ssl->certificateRequested ? kSslSendCertificate : kSslSendKeyExchange;
            break;
        default:
            return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
        }
    }
    if (!isFailure(ssl->state) && !isFailure(next) && ssl->secure)
        SslTranscriptAdd(&ssl->secure->transcript, message, length);
    return next;
}

std::int32_t SslHandleChangeCipher(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    if (length != 1 || body[0] != 1)
        return fail(ssl, kSslHandshakeFailed, kAlertDecodeError);
    if (!secure->keyBlockReady)
        SslDeriveKeyBlock(secure);
    SslSetupCipher(secure, 0);
    secure->receiveSequence = 0;
    return kSslWaitFinished;
}

void SslPollCaRequest(WexoSSLRef* ssl)
{
    if (ssl->caRequest <= 0) {
        ssl->state = kSslUntrusted;
        ssl->closed = 1;
        return;
    }
    const std::int32_t status = WexoCertRequestState(ssl->caRequest);
    if (status == 0)
        return;
    WexoCertRequestFree(ssl->caRequest);
    ssl->caRequest = 0;
    SslCert* saved = ssl->savedCertificate;
    ssl->savedCertificate = nullptr;
    if (status < 0) {
        if (!ssl->certInfoValid && saved) {
            ssl->certInfo.identity = saved->issuer;
            ssl->certInfo.keySize = saved->signatureLength;
            ssl->certInfoValid = 1;
        }
        ssl->state = kSslCaFetchFailed;
        ssl->closed = 1;
    } else {
        SslCaCheck check { &ssl->certInfo, &ssl->certInfoValid, nullptr };
        const bool trusted = saved && SslCheckAgainstCaList(&check, saved, 0) == kCaTrusted;
        ssl->state = trusted ? kSslReceiving : kSslUntrusted;
        if (!trusted)
            ssl->closed = 1;
    }
    if (saved)
        WexonetMemFree(saved, kTag, ssl->groupId, ssl->groupUser);
}
