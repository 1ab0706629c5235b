// The TLS 1.3 client handshake (RFC 8446): key share, HelloRetryRequest, the encrypted server
// flight, the key schedule and session tickets with pre-shared-key resumption.
#include "netlib/WexoSSLInternal.h"

#include "netlib/CryptCurveTable.h"
#include "netlib/CryptRand.h"
#include "netlib/HashType.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibTime.h"

#include <cstring>

namespace {

constexpr std::uint8_t kZeros[64] = {};

std::int32_t hashLength(std::int32_t hashType)
{
    return HashTypeSize(hashType);
}

std::int32_t fail(WexoSSLRef* ssl, std::int32_t alert)
{
    return SslFail(ssl, kSslHandshakeFailed, alert);
}

void deriveSecret(std::int32_t hashType, const std::uint8_t* secret, const char* label, const std::uint8_t* digest,
                  std::uint8_t* output)
{
    const std::int32_t length = hashLength(hashType);
    SslHkdfExpandLabel(hashType, secret, label, digest, length, output, length);
}

void emptyDigest(std::int32_t hashType, std::uint8_t* output)
{
    SslHash(hashType, output, nullptr, 0);
}

// Keys and IVs of one direction from a traffic secret.
void installKeys(SslSecureState* secure, const std::uint8_t* secret, std::int32_t write)
{
    const SslSuite* suite = secure->suite;
    std::uint8_t* key = secure->keyBlock + (write ? 0 : 32);
    std::uint8_t* iv = secure->keyBlock + (write ? 64 : 80);
    SslHkdfExpandLabel(suite->prfHash, secret, "key", nullptr, 0, key, suite->keyLength);
    SslHkdfExpandLabel(suite->prfHash, secret, "iv", nullptr, 0, iv, 12);
    if (write) {
        secure->clientKey = key;
        secure->clientIv = iv;
        secure->sendSequence = 0;
        secure->sendProtected = 1;
    } else {
        secure->serverKey = key;
        secure->serverIv = iv;
        secure->receiveSequence = 0;
        secure->receiveProtected = 1;
    }
    SslSetupCipher(secure, write);
}

void earlySecretOf(const SslTicket& ticket, std::int32_t hashType, std::uint8_t* early)
{
    const std::int32_t length = hashLength(hashType);
    std::uint8_t psk[64];
    SslHkdfExpandLabel(hashType, ticket.resumptionSecret, "resumption", ticket.nonce, ticket.nonceLength, psk, length);
    SslHkdfExtract(hashType, kZeros, length, psk, length, early);
    std::memset(psk, 0, sizeof psk);
}

// The shared secret, then the handshake secrets (state 34 after the ServerHello).
std::int32_t deriveHandshake(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    const CryptKeyAgreementOps* ops = CryptKeyAgreementFind(secure->group->id);
    const std::int64_t start = WexoLibTickMicro();
    if (!ops)
        return -1;
    if (secure->opStep == 0) {
        if (ops->importPoint(&secure->peerPoint, secure->peerKey, secure->peerKeyLength) != 0)
            return -1;
        secure->opStep = 1;
    }
    const std::int32_t result = ops->compute(&secure->exchange, &secure->peerPoint, nullptr);
    secure->cryptoMs += static_cast<std::uint32_t>((WexoLibTickMicro() - start) / 1000);
    if (result != 0)
        return result;
    std::uint8_t shared[64];
    const std::int32_t sharedLength = ops->exportPoint(&secure->exchange, nullptr, 1, shared, sizeof shared);
    if (sharedLength <= 0)
        return -1;
    const std::int32_t hash = secure->suite->prfHash;
    const std::int32_t length = hashLength(hash);
    std::uint8_t empty[64];
    std::uint8_t derived[64];
    std::uint8_t digest[64];
    emptyDigest(hash, empty);
    if (secure->resumed)
        earlySecretOf(secure->offeredTicket, hash, secure->earlySecret);
    else
        SslHkdfExtract(hash, kZeros, length, kZeros, length, secure->earlySecret);
    deriveSecret(hash, secure->earlySecret, "derived", empty, derived);
    SslHkdfExtract(hash, derived, length, shared, sharedLength, secure->handshakeSecret);
    std::memset(shared, 0, sizeof shared);
    SslTranscriptDigest(&secure->transcript, hash, digest);
    deriveSecret(hash, secure->handshakeSecret, "c hs traffic", digest, secure->clientHandshakeSecret);
    deriveSecret(hash, secure->handshakeSecret, "s hs traffic", digest, secure->serverHandshakeSecret);
    deriveSecret(hash, secure->handshakeSecret, "derived", empty, derived);
    SslHkdfExtract(hash, derived, length, kZeros, length, secure->master13);
    installKeys(secure, secure->clientHandshakeSecret, 1);
    installKeys(secure, secure->serverHandshakeSecret, 0);
    return 0;
}

void finishedOf(const SslSecureState* secure, const std::uint8_t* trafficSecret, std::uint8_t* output)
{
    const std::int32_t hash = secure->suite->prfHash;
    const std::int32_t length = hashLength(hash);
    std::uint8_t key[64];
    std::uint8_t digest[64];
    SslHkdfExpandLabel(hash, trafficSecret, "finished", nullptr, 0, key, length);
    SslTranscriptDigest(&secure->transcript, hash, digest);
    HmacCompute(output, static_cast<std::uint32_t>(length), digest, static_cast<std::uint32_t>(length), key,
                static_cast<std::uint32_t>(length), hash);
}

// The content a CertificateVerify signs, hashed with `hashType`.
std::int32_t verifyContent(const SslSecureState* secure, const char* side, std::int32_t hashType, std::uint8_t* output)
{
    std::uint8_t content[64 + 40 + 64];
    std::memset(content, 0x20, 64);
    char text[40];
    const std::int32_t textLength = static_cast<std::int32_t>(std::strlen(side)) + 27;
    std::memcpy(text, "TLS 1.3, ", 9);
    std::memcpy(text + 9, side, std::strlen(side));
    std::memcpy(text + 9 + std::strlen(side), " CertificateVerify", 19);
    std::memcpy(content + 64, text, static_cast<std::size_t>(textLength));
    content[64 + textLength] = 0;
    const std::int32_t digestLength
        = SslTranscriptDigest(&secure->transcript, secure->suite->prfHash, content + 64 + textLength + 1);
    return SslHash(hashType, output, content, 64 + textLength + 1 + digestLength);
}

// Replaces the transcript by the synthetic message_hash of the first ClientHello.
void restartTranscript(SslSecureState* secure)
{
    std::uint8_t d256[36] = { 254, 0, 0, 32 };
    std::uint8_t d384[52] = { 254, 0, 0, 48 };
    SslTranscriptDigest(&secure->transcript, 5, d256 + 4);
    SslTranscriptDigest(&secure->transcript, 6, d384 + 4);
    SslTranscriptStart(&secure->transcript);
    Sha2Update(&secure->transcript.sha256, d256, sizeof d256);
    Sha2Update(&secure->transcript.sha384, d384, sizeof d384);
}

using Reader = SslReader;

void put16(std::uint8_t* at, std::int32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::int32_t handleEncryptedExtensions(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    Reader r { body, body + length };
    const std::int32_t total = r.u16();
    const std::uint8_t* block = r.take(total);
    if (!r.ok)
        return fail(ssl, kAlertDecodeError);
    Reader e { block, block + total };
    while (e.left() >= 4) {
        const std::int32_t type = e.u16();
        const std::int32_t size = e.u16();
        const std::uint8_t* data = e.take(size);
        if (!e.ok)
            return fail(ssl, kAlertDecodeError);
        if (type == 0x0010) {
            secure->alpn[0] = '\0';
            if (size >= 3 && data[2] + 3 <= size) {
                std::memcpy(secure->alpn, data + 3, data[2]);
                secure->alpn[data[2]] = '\0';
            }
        }
    }
    secure->keyExchangeSeen = 1;
    return secure->resumed ? kSslWaitFinished : kSslReceiving;
}

std::int32_t handleCertificateRequest(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    Reader r { body, body + length };
    r.take(r.u8());
    const std::int32_t total = r.u16();
    const std::uint8_t* block = r.take(total);
    if (!r.ok)
        return fail(ssl, kAlertDecodeError);
    secure->scheme = nullptr;
    Reader e { block, block + total };
    while (e.left() >= 4) {
        const std::int32_t type = e.u16();
        const std::int32_t size = e.u16();
        const std::uint8_t* data = e.take(size);
        if (!e.ok || type != 0x000D || size < 2)
            continue;
        const std::int32_t listLength = (data[0] << 8) | data[1];
        for (std::int32_t i = 2; i + 1 < size && i < listLength + 2 && !secure->scheme; i += 2) {
            const SslScheme* scheme = SslFindScheme(static_cast<std::uint16_t>((data[i] << 8) | data[i + 1]));
            if (scheme && SslSchemeFitsOwn(ssl, scheme, true))
                secure->scheme = scheme;
        }
    }
    // Without an own certificate an empty one is sent and the server decides.
    if (ssl->ownCertificate && !secure->scheme)
        return fail(ssl, kAlertHandshakeFailure);
    ssl->certificateRequested = 1;
    secure->requestSeen = 1;
    return kSslReceiving;
}

std::int32_t handleCertificateVerify(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    Reader r { body, body + length };
    const SslScheme* scheme = SslFindScheme(static_cast<std::uint16_t>(r.u16()));
    const std::int32_t signatureLength = r.u16();
    const std::uint8_t* signature = r.take(signatureLength);
    if (!r.ok || !scheme || scheme->kind == kSchemeRsaPkcs1 || signatureLength > 512)
        return fail(ssl, kAlertDecodeError);
    const std::int32_t hash = SslHashOfTlsCode(scheme->tlsHash);
    secure->opDigestLength = verifyContent(secure, "server", hash, secure->opDigest);
    secure->opHash = hash;
    secure->opScheme = scheme->kind;
    std::memcpy(secure->opBuffer, signature, static_cast<std::size_t>(signatureLength));
    secure->opLength = signatureLength;
    return SslStartPending(ssl, SslVerifyOperation, kSslWaitFinished, kAlertDecryptError);
}

std::int32_t handleFinished(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    std::uint8_t expected[64];
    finishedOf(secure, secure->serverHandshakeSecret, expected);
    const std::int32_t size = hashLength(secure->suite->prfHash);
    if (length != size || !CryptEqualConstantTime(expected, body, size))
        return fail(ssl, kAlertDecryptError);
    return ssl->certificateRequested ? kSslSendCertificate : kSslSendFinished;
}

} // namespace

void SslHkdfExtract(std::int32_t hashType, const std::uint8_t* salt, std::int32_t saltLength, const std::uint8_t* key,
                    std::int32_t keyLength, std::uint8_t* output)
{
    HmacCompute(output, static_cast<std::uint32_t>(hashLength(hashType)), key, static_cast<std::uint32_t>(keyLength),
                salt, static_cast<std::uint32_t>(saltLength), hashType);
}

void SslHkdfExpandLabel(std::int32_t hashType, const std::uint8_t* secret, const char* label,
                        const std::uint8_t* context, std::int32_t contextLength, std::uint8_t* output,
                        std::int32_t length)
{
    const std::int32_t size = hashLength(hashType);
    std::uint8_t info[2 + 1 + 255 + 1 + 255];
    const std::int32_t labelLength = static_cast<std::int32_t>(std::strlen(label)) + 6;
    std::int32_t used = 0;
    info[used++] = static_cast<std::uint8_t>(length >> 8);
    info[used++] = static_cast<std::uint8_t>(length);
    info[used++] = static_cast<std::uint8_t>(labelLength);
    std::memcpy(info + used, "tls13 ", 6);
    std::memcpy(info + used + 6, label, static_cast<std::size_t>(labelLength - 6));
    used += labelLength;
    info[used++] = static_cast<std::uint8_t>(contextLength);
    if (contextLength > 0)
        std::memcpy(info + used, context, static_cast<std::size_t>(contextLength));
    used += contextLength;
    std::uint8_t block[64];
    for (std::int32_t done = 0, counter = 1; done < length; ++counter) {
        const std::uint8_t c = static_cast<std::uint8_t>(counter);
        const HmacDataT items[] = { { block, static_cast<std::uint32_t>(counter > 1 ? size : 0) },
                                    { info, static_cast<std::uint32_t>(used) },
                                    { &c, 1 } };
        HmacComputeList(block, static_cast<std::uint32_t>(size), items, 3, secret, static_cast<std::uint32_t>(size),
                        hashType);
        const std::int32_t take = length - done < size ? length - done : size;
        std::memcpy(output + done, block, static_cast<std::size_t>(take));
        done += take;
    }
}

std::int32_t Ssl13Extensions(WexoSSLRef* ssl, std::uint8_t* at, std::int32_t room)
{
    SslSecureState* secure = ssl->secure;
    const CryptKeyAgreementOps* ops = CryptKeyAgreementFind(secure->group->id);
    std::uint8_t key[128];
    const std::int32_t keyLength = ops ? ops->exportPoint(&secure->exchange, nullptr, 0, key, sizeof key) : -1;
    if (keyLength <= 0)
        return -1;
    std::int32_t versions = 0;
    for (std::int32_t v = ssl->highestVersion; v >= ssl->lowestVersion; --v)
        ++versions;
    const std::int32_t needed = 10 + keyLength + 5 + 2 * versions + (secure->cookieLength ? 6 + secure->cookieLength : 0);
    if (needed > room)
        return -1;
    std::int32_t used = 0;
    put16(at + used, 0x0033);
    put16(at + used + 2, keyLength + 6);
    put16(at + used + 4, keyLength + 4);
    put16(at + used + 6, secure->group->id);
    put16(at + used + 8, keyLength);
    std::memcpy(at + used + 10, key, static_cast<std::size_t>(keyLength));
    used += 10 + keyLength;
    put16(at + used, 0x002B);
    put16(at + used + 2, 1 + 2 * versions);
    at[used + 4] = static_cast<std::uint8_t>(2 * versions);
    used += 5;
    for (std::int32_t v = ssl->highestVersion; v >= ssl->lowestVersion; --v) {
        put16(at + used, v);
        used += 2;
    }
    if (secure->cookieLength) {
        put16(at + used, 0x002C);
        put16(at + used + 2, secure->cookieLength + 2);
        put16(at + used + 4, secure->cookieLength);
        std::memcpy(at + used + 6, secure->cookie, static_cast<std::size_t>(secure->cookieLength));
        used += 6 + secure->cookieLength;
    }
    return used;
}

std::int32_t Ssl13AppendPsk(WexoSSLRef* ssl, std::uint8_t* message, std::int32_t length, std::int32_t room)
{
    SslSecureState* secure = ssl->secure;
    const SslTicket& ticket = secure->offeredTicket;
    const std::int32_t hash = ticket.hashType;
    const std::int32_t size = hashLength(hash);
    const std::int32_t extensionLength = 2 + 2 + ticket.ticketLength + 4 + 2 + 1 + size;
    if (size <= 0 || length + 4 + extensionLength > room)
        return -1;
    // The extension block's length field sits right after the compression methods.
    std::int32_t at = 4 + 2 + 32;
    at += 1 + message[at];
    at += 2 + ((message[at] << 8) | message[at + 1]);
    at += 1 + message[at];
    const std::int32_t blockLength = (message[at] << 8) | message[at + 1];
    put16(message + at, blockLength + 4 + extensionLength);
    std::uint8_t* e = message + length;
    put16(e, 0x0029);
    put16(e + 2, extensionLength);
    put16(e + 4, 2 + ticket.ticketLength + 4);
    put16(e + 6, ticket.ticketLength);
    std::memcpy(e + 8, ticket.ticket, static_cast<std::size_t>(ticket.ticketLength));
    std::int32_t used = 8 + ticket.ticketLength;
    const std::uint32_t now = static_cast<std::uint32_t>(WexoLibTimeInSecs());
    const std::uint32_t age = (now - ticket.received) * 1000u + ticket.ageAdd;
    e[used++] = static_cast<std::uint8_t>(age >> 24);
    e[used++] = static_cast<std::uint8_t>(age >> 16);
    e[used++] = static_cast<std::uint8_t>(age >> 8);
    e[used++] = static_cast<std::uint8_t>(age);
    const std::int32_t total = length + 4 + extensionLength;
    message[1] = static_cast<std::uint8_t>((total - 4) >> 16);
    put16(message + 2, total - 4);
    // The binder covers the hello up to the binder list, after what the transcript holds.
    const std::int32_t truncated = length + used;
    std::uint8_t early[64];
    std::uint8_t empty[64];
    std::uint8_t binderKey[64];
    std::uint8_t finishedKey[64];
    std::uint8_t digest[64];
    earlySecretOf(ticket, hash, early);
    emptyDigest(hash, empty);
    deriveSecret(hash, early, "res binder", empty, binderKey);
    SslHkdfExpandLabel(hash, binderKey, "finished", nullptr, 0, finishedKey, size);
    Sha2State state = hash == 6 ? secure->transcript.sha384 : secure->transcript.sha256;
    Sha2Update(&state, message, static_cast<std::uint32_t>(truncated));
    Sha2Final(&state, digest, static_cast<std::uint32_t>(size));
    put16(e + used, 1 + size);
    e[used + 2] = static_cast<std::uint8_t>(size);
    HmacCompute(e + used + 3, static_cast<std::uint32_t>(size), digest, static_cast<std::uint32_t>(size), finishedKey,
                static_cast<std::uint32_t>(size), hash);
    return total;
}

std::int32_t Ssl13HandleServerHello(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length, bool retry)
{
    SslSecureState* secure = ssl->secure;
    Reader r { body, body + length };
    r.take(2 + 32);
    const std::int32_t idLength = r.u8();
    const std::uint8_t* id = r.take(idLength);
    const std::uint16_t suiteId = static_cast<std::uint16_t>(r.u16());
    r.u8();
    const std::int32_t total = r.left() >= 2 ? r.u16() : 0;
    const std::uint8_t* block = r.take(total);
    if (!r.ok)
        return fail(ssl, kAlertDecodeError);
    if (secure->resumeOffered && (idLength != secure->sessionIdLength || std::memcmp(id, secure->sessionId, idLength) != 0))
        return fail(ssl, kAlertIllegalParameter);
    const SslSuite* suite = SslFindSuite(suiteId);
    if (!suite || suite->exchange != kExchangeTls13 || !(suite->bit & secure->offeredMask))
        return fail(ssl, kAlertIllegalParameter);
    if (retry) {
        if (secure->retrySeen)
            return fail(ssl, kAlertUnexpectedMessage);
        secure->retrySeen = 1;
        secure->retrySuite = suiteId;
        restartTranscript(secure);
    } else if (secure->retrySeen && suiteId != secure->retrySuite) {
        return fail(ssl, kAlertIllegalParameter);
    }
    bool keyShare = false;
    Reader e { block, block + total };
    while (e.left() >= 4) {
        const std::int32_t type = e.u16();
        const std::int32_t size = e.u16();
        const std::uint8_t* data = e.take(size);
        if (!e.ok)
            return fail(ssl, kAlertDecodeError);
        Reader x { data, data + size };
        switch (type) {
        case 0x002B:
            if (x.u16() != 0x0304 || !x.ok)
                return fail(ssl, kAlertIllegalParameter);
            break;
        case 0x0033: {
            const SslGroup* group = SslFindGroup(static_cast<std::uint16_t>(x.u16()));
            if (!x.ok || !group)
                return fail(ssl, kAlertIllegalParameter);
            if (retry) {
                secure->group = group;
            } else {
                const std::int32_t keyLength = x.u16();
                const std::uint8_t* key = x.take(keyLength);
                if (!x.ok || keyLength > 256 || group != secure->group)
                    return fail(ssl, kAlertIllegalParameter);
                std::memcpy(secure->peerKey, key, static_cast<std::size_t>(keyLength));
                secure->peerKeyLength = keyLength;
            }
            keyShare = true;
            break;
        }
        case 0x002C:
            if (retry) {
                const std::int32_t cookieLength = x.u16();
                const std::uint8_t* cookie = x.take(cookieLength);
                if (!x.ok || cookieLength > static_cast<std::int32_t>(sizeof secure->cookie))
                    return fail(ssl, kAlertIllegalParameter);
                std::memcpy(secure->cookie, cookie, static_cast<std::size_t>(cookieLength));
                secure->cookieLength = cookieLength;
            }
            break;
        case 0x0029: {
            // Only a ticket that was offered may be selected.
            const std::int32_t selected = x.u16();
            if (retry || !x.ok || !secure->pskOffered || selected >= 1
                || secure->offeredTicket.hashType != suite->prfHash)
                return fail(ssl, kAlertIllegalParameter);
            secure->resumed = 1;
            break;
        }
        default:
            break;
        }
    }
    if (retry) {
        secure->keyPairReady = 0;
        secure->rsaStarted = 0;
        return kSslSendHello;
    }
    if (!keyShare)
        return fail(ssl, kAlertIllegalParameter);
    secure->suite = suite;
    return SslStartPending(ssl, deriveHandshake, kSslReceiving, kAlertInternalError);
}

std::int32_t Ssl13HandleMessage(WexoSSLRef* ssl, std::int32_t type, const std::uint8_t* body, std::int32_t length,
                                const std::uint8_t* message)
{
    SslSecureState* secure = ssl->secure;
    std::int32_t next;
    if (ssl->state == kSslWaitFinished) {
        if (type != 20)
            return fail(ssl, kAlertUnexpectedMessage);
        next = handleFinished(ssl, body, length);
        if (next == kSslHandshakeFailed)
            return next;
        SslTranscriptAdd(&secure->transcript, message, length + 4);
        SslTranscriptDigest(&secure->transcript, secure->suite->prfHash, secure->finishedDigest);
        return next;
    }
    if (ssl->state != kSslReceiving)
        return fail(ssl, kAlertUnexpectedMessage);
    const bool extensionsSeen = secure->keyExchangeSeen;
    switch (type) {
    case 8:
        if (extensionsSeen)
            return fail(ssl, kAlertUnexpectedMessage);
        next = handleEncryptedExtensions(ssl, body, length);
        break;
    case 13:
        if (!extensionsSeen || secure->certificateSeen || secure->requestSeen || secure->resumed)
            return fail(ssl, kAlertUnexpectedMessage);
        next = handleCertificateRequest(ssl, body, length);
        break;
    case 11:
        if (!extensionsSeen || secure->certificateSeen || secure->resumed)
            return fail(ssl, kAlertUnexpectedMessage);
        next = SslHandleCertificateMessage(ssl, body, length);
        break;
    case 15:
        if (!secure->certificateSeen || secure->signatureReady)
            return fail(ssl, kAlertUnexpectedMessage);
        next = handleCertificateVerify(ssl, body, length);
        break;
    default:
        return fail(ssl, kAlertUnexpectedMessage);
    }
    if (ssl->state < kSslLookupFailed && next < kSslLookupFailed && ssl->secure)
        SslTranscriptAdd(&ssl->secure->transcript, message, length + 4);
    return next;
}

std::int32_t Ssl13BuildMessage(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    std::uint8_t message[4096 + 600];
    std::int32_t used = 0;
    switch (ssl->state) {
    case kSslSendCertificate: {
        const SslOwnCertificate* own = ssl->ownCertificate;
        if (own && own->derLength > 4089)
            return fail(ssl, kAlertInternalError);
        message[used++] = 11;
        used += 3;
        message[used++] = 0;
        const std::int32_t list = own ? own->derLength + 5 : 0;
        message[used++] = static_cast<std::uint8_t>(list >> 16);
        put16(message + used, list);
        used += 2;
        if (own) {
            message[used++] = static_cast<std::uint8_t>(own->derLength >> 16);
            put16(message + used, own->derLength);
            used += 2;
            std::memcpy(message + used, own->der, static_cast<std::size_t>(own->derLength));
            used += own->derLength;
            put16(message + used, 0);
            used += 2;
        }
        ssl->certificateSent = own != nullptr;
        message[1] = static_cast<std::uint8_t>((used - 4) >> 16);
        put16(message + 2, used - 4);
        if (SslBuildRecord(ssl, 22, message, used) != 0)
            return fail(ssl, kAlertInternalError);
        return own ? kSslSendCertificateVerify : kSslSendFinished;
    }
    case kSslSendCertificateVerify: {
        const SslScheme* scheme = secure->scheme;
        if (!scheme)
            return fail(ssl, kAlertHandshakeFailure);
        if (!secure->signatureReady) {
            secure->opHash = SslHashOfTlsCode(scheme->tlsHash);
            secure->opDigestLength = verifyContent(secure, "client", secure->opHash, secure->opDigest);
            return SslStartSigning(ssl, scheme, kSslSendCertificateVerify);
        }
        std::uint8_t signature[512];
        const std::int32_t length = SslSignatureBytes(ssl, signature);
        message[used++] = 15;
        used += 3;
        put16(message + used, scheme->id);
        put16(message + used + 2, length);
        used += 4;
        std::memcpy(message + used, signature, static_cast<std::size_t>(length));
        used += length;
        message[1] = 0;
        put16(message + 2, used - 4);
        secure->signatureReady = 0;
        if (SslBuildRecord(ssl, 22, message, used) != 0)
            return fail(ssl, kAlertInternalError);
        return kSslSendFinished;
    }
    case kSslSendFinished: {
        const std::int32_t hash = secure->suite->prfHash;
        const std::int32_t size = hashLength(hash);
        message[0] = 20;
        message[1] = 0;
        put16(message + 2, size);
        finishedOf(secure, secure->clientHandshakeSecret, message + 4);
        if (SslBuildRecord(ssl, 22, message, 4 + size) != 0)
            return fail(ssl, kAlertInternalError);
        std::uint8_t clientApp[64];
        std::uint8_t serverApp[64];
        std::uint8_t digest[64];
        deriveSecret(hash, secure->master13, "c ap traffic", secure->finishedDigest, clientApp);
        deriveSecret(hash, secure->master13, "s ap traffic", secure->finishedDigest, serverApp);
        SslTranscriptDigest(&secure->transcript, hash, digest);
        deriveSecret(hash, secure->master13, "res master", digest, secure->resumptionSecret);
        installKeys(secure, clientApp, 1);
        installKeys(secure, serverApp, 0);
        std::memset(clientApp, 0, sizeof clientApp);
        std::memset(serverApp, 0, sizeof serverApp);
        return kSslSecure;
    }
    default:
        return ssl->state;
    }
}

void Ssl13HandleTicket(WexoSSLRef* ssl, const std::uint8_t* body, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    Reader r { body, body + length };
    const std::uint32_t lifetime = r.u32();
    const std::uint32_t ageAdd = r.u32();
    const std::int32_t nonceLength = r.u8();
    const std::uint8_t* nonce = r.take(nonceLength);
    const std::int32_t ticketLength = r.u16();
    const std::uint8_t* ticket = r.take(ticketLength);
    const std::int32_t extensionsLength = r.u16();
    r.take(extensionsLength);
    if (!r.ok || ticketLength > 1536 || ticketLength == 0)
        return;
    SslSession session {};
    std::strncpy(session.host, ssl->host, sizeof session.host - 1);
    session.port = ssl->port;
    session.ticketFlag = 1;
    session.version = 0x0304;
    session.suite = secure->suite->id;
    SslTicket& t = session.ticket;
    t.hashType = secure->suite->prfHash;
    t.received = static_cast<std::uint32_t>(WexoLibTimeInSecs());
    t.lifetime = lifetime;
    t.ageAdd = ageAdd;
    std::memcpy(t.resumptionSecret, secure->resumptionSecret, sizeof t.resumptionSecret);
    t.nonceLength = nonceLength;
    std::memcpy(t.nonce, nonce, static_cast<std::size_t>(nonceLength));
    t.ticketLength = ticketLength;
    std::memcpy(t.ticket, ticket, static_cast<std::size_t>(ticketLength));
    t.extensionsLength = extensionsLength;
    t.suite = secure->suite->id;
    if (!CryptRandGet(t.legacySessionId, 32))
        return;
    const std::uint32_t now = WexoLibTick();
    session.expiry = now + lifetime * 1000u - 250u;
    SslSessionStore(session, now);
}
