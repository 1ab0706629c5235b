// WexoSSL: the connection record, its states and the TLS record layer.
#include "netlib/WexoSSLInternal.h"

#include "netlib/CryptRand.h"
#include "netlib/HashType.h"
#include "netlib/Socket.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexonetMem.h"

#include <cstdlib>
#include <cstring>

SslGlobal* gSslGlobal = nullptr;

namespace {

constexpr std::int32_t kTag = WexoLibTag('p', 's', 's', 'l');
constexpr std::uint8_t kTypeChangeCipher = 20;
constexpr std::uint8_t kTypeAlert = 21;
constexpr std::uint8_t kTypeHandshake = 22;
constexpr std::uint8_t kTypeApplication = 23;

bool failed(const WexoSSLRef* ssl)
{
    return ssl->state >= kSslLookupFailed;
}

std::int32_t failCode(std::int32_t state)
{
    switch (state) {
    case kSslLookupFailed:
        return -1;
    case kSslTcpFailed:
        return -10;
    case kSslSsl2Hello:
        return -11;
    case kSslNotTls:
        return -12;
    case kSslVersionLow:
        return -13;
    case kSslVersionHigh:
        return -14;
    case kSslNoSuite:
        return -15;
    case kSslEmptyChain:
        return -23;
    case kSslBadCertificate:
        return -20;
    case kSslHostMismatch:
        return -21;
    case kSslUntrusted:
        return -22;
    case kSslExpired:
        return -24;
    case kSslHandshakeFailed:
        return -30;
    case kSslFailedAfterUp:
        return -31;
    case kSslCaFetchFailed:
        return -25;
    default:
        return state >= kSslLookupFailed ? -32 : 0;
    }
}

void putAddress(std::uint8_t* remote, std::uint32_t address)
{
    remote[4] = static_cast<std::uint8_t>(address >> 24);
    remote[5] = static_cast<std::uint8_t>(address >> 16);
    remote[6] = static_cast<std::uint8_t>(address >> 8);
    remote[7] = static_cast<std::uint8_t>(address);
}

void closeSocket(WexoSSLRef* ssl)
{
    if (!ssl->socket)
        return;
    ssl->lastSocketError = SocketStatus(ssl->socket, WexoLibSel("serr"), 0, nullptr, 0);
    SocketClose(ssl->socket);
    ssl->socket = nullptr;
}

void cancelCaRequest(WexoSSLRef* ssl)
{
    if (ssl->caRequest > 0)
        WexoCertRequestFree(ssl->caRequest);
    ssl->caRequest = 0;
}

void freeSaved(WexoSSLRef* ssl)
{
    if (ssl->savedCertificate) {
        WexonetMemFree(ssl->savedCertificate, kTag, ssl->groupId, ssl->groupUser);
        ssl->savedCertificate = nullptr;
    }
}

void freeSecure(WexoSSLRef* ssl)
{
    if (!ssl->secure)
        return;
    SslSecureState* secure = ssl->secure;
    ssl->secure = nullptr;
    std::memset(secure->master, 0, sizeof secure->master);
    std::memset(secure->keyBlock, 0, sizeof secure->keyBlock);
    WexonetMemFree(secure, kTag, ssl->groupId, ssl->groupUser);
}

void clearSecure(SslSecureState* secure)
{
    std::memset(secure, 0, sizeof *secure);
    secure->bodyLength = -1;
    SslTranscriptStart(&secure->transcript);
}

bool allocateSecure(WexoSSLRef* ssl)
{
    if (!ssl->secure) {
        ssl->secure = static_cast<SslSecureState*>(WexonetMemAlloc(static_cast<std::int32_t>(sizeof(SslSecureState)),
                                                                   kTag, ssl->groupId, ssl->groupUser));
        if (!ssl->secure)
            return false;
    }
    clearSecure(ssl->secure);
    return true;
}

void reset(WexoSSLRef* ssl)
{
    closeSocket(ssl);
    if (ssl->lookup) {
        ssl->lookup->Free(ssl->lookup);
        ssl->lookup = nullptr;
    }
    freeSaved(ssl);
    cancelCaRequest(ssl);
    ssl->state = kSslIdle;
    ssl->closed = 1;
    ssl->alertHappened = 0;
    ssl->alertLevel = 0;
    ssl->alertDescription = 0;
    ssl->alertSent = 0;
    ssl->pending = nullptr;
}

void emptyReceive(SslSecureState* secure)
{
    secure->headerRead = 0;
    secure->bodyRead = 0;
    secure->bodyLength = -1;
    secure->dataEnd = 0;
    secure->recordStart = 0;
    secure->readPosition = 0;
    secure->recordComplete = 0;
}

void socketFailed(WexoSSLRef* ssl)
{
    ssl->closed = 1;
    ssl->state = ssl->state >= kSslSecure && ssl->state != kSslPending ? kSslFailedAfterUp : kSslHandshakeFailed;
}

void putSequence(std::uint8_t* out, std::uint64_t sequence)
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(sequence);
        sequence >>= 8;
    }
}

void aeadNonce(const std::uint8_t* iv, std::uint64_t sequence, std::uint8_t nonce[12])
{
    std::memcpy(nonce, iv, 12);
    std::uint8_t counter[8];
    putSequence(counter, sequence);
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] ^= counter[i];
}

void macInput(std::uint8_t out[13], std::uint64_t sequence, std::uint8_t type, std::uint16_t version, std::int32_t length)
{
    putSequence(out, sequence);
    out[8] = type;
    out[9] = static_cast<std::uint8_t>(version >> 8);
    out[10] = static_cast<std::uint8_t>(version);
    out[11] = static_cast<std::uint8_t>(length >> 8);
    out[12] = static_cast<std::uint8_t>(length);
}

std::uint16_t recordVersion(const SslSecureState* secure)
{
    return secure->version > 0x0303 ? 0x0303 : secure->version;
}

void handleAlert(WexoSSLRef* ssl, std::uint8_t level, std::uint8_t description)
{
    ssl->alertLevel = level;
    ssl->alertDescription = description;
    ssl->alertSent = 0;
    ssl->alertHappened = 1;
    std::int32_t next = ssl->state;
    if (level == 1 && description == kAlertCloseNotify) {
        if (ssl->state < kSslSecure || ssl->state == kSslPending)
            next = kSslHandshakeFailed;
        else
            ssl->closed = 1; // the peer's authenticated end of data: nothing more will come
    } else if (level == 1 && description == kAlertNoRenegotiation) {
        next = kSslFailedAfterUp;
    } else if (level != 1) {
        next = ssl->state < kSslSecure || ssl->state == kSslPending ? kSslHandshakeFailed : kSslFailedAfterUp;
    }
    emptyReceive(ssl->secure);
    if (next != ssl->state) {
        ssl->state = next;
        SslSessionRemove(ssl->host, ssl->port);
        ssl->closed = 1;
    }
}

// Complete handshake messages held in the buffer, in order, while the state takes them.
void readMessages(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    while (secure->recordType == kTypeHandshake && !failed(ssl) && ssl->state != kSslPending
           && ssl->state != kSslWaitingCa) {
        const std::int32_t held = secure->dataEnd - secure->readPosition;
        if (held < 4)
            break;
        const std::uint8_t* message = secure->receiveBuffer + secure->readPosition;
        const std::int32_t length = (message[1] << 16) | (message[2] << 8) | message[3];
        if (secure->readPosition + 4 + length > kSslReceiveBufferSize) {
            SslFail(ssl, ssl->state >= kSslSecure ? kSslFailedAfterUp : kSslHandshakeFailed, kAlertDecodeError);
            return;
        }
        if (held < 4 + length)
            break;
        const std::int32_t next = SslHandleMessage(ssl, message, 4 + length);
        if (!ssl->secure)
            return;
        secure->readPosition += 4 + length;
        if (!failed(ssl))
            ssl->state = next;
    }
    if (secure->readPosition >= secure->dataEnd && secure->recordType != kTypeApplication) {
        secure->dataEnd = 0;
        secure->readPosition = 0;
        secure->recordStart = 0;
    }
}

// A complete record's body: protection off, then by type.
void processRecord(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    const std::uint8_t type = secure->header[0];
    std::uint8_t* body = secure->receiveBuffer + secure->recordStart;
    secure->headerRead = 0;
    secure->bodyLength = -1;
    secure->bodyRead = 0;
    if (ssl->state == kSslWaitFinished && secure->version != 0x0304)
        secure->receiveProtected = 1;
    std::uint8_t realType = type;
    std::int32_t alert = 0;
    const std::int32_t length = SslUnprotect(secure, type, body, secure->dataEnd - secure->recordStart, &realType, &alert);
    if (length == -2) { // a TLS 1.3 compatibility ChangeCipherSpec
        secure->dataEnd = secure->recordStart;
        return;
    }
    if (length < 0) {
        emptyReceive(secure);
        SslFail(ssl, ssl->state >= kSslSecure && ssl->state != kSslPending ? kSslFailedAfterUp : kSslHandshakeFailed,
                alert);
        return;
    }
    if (secure->receiveProtected)
        ++secure->receiveSequence;
    secure->dataEnd = secure->recordStart + length;
    if (secure->recordStart == 0)
        secure->readPosition = 0;
    switch (realType) {
    case kTypeAlert:
        if (length >= 2)
            handleAlert(ssl, body[0], body[1]);
        else if (ssl->secure)
            secure->dataEnd = secure->recordStart;
        break;
    case kTypeChangeCipher:
        if (ssl->state != kSslWaitChangeCipher) {
            SslFail(ssl, kSslHandshakeFailed, kAlertUnexpectedMessage);
            break;
        }
        ssl->state = SslHandleChangeCipher(ssl, body, length);
        secure->dataEnd = secure->recordStart;
        break;
    case kTypeHandshake:
        secure->recordType = kTypeHandshake;
        readMessages(ssl);
        break;
    default:
        if (ssl->state != kSslSecure) {
            SslFail(ssl, kSslHandshakeFailed, kAlertDecodeError);
            break;
        }
        secure->recordType = kTypeApplication;
        secure->readPosition = secure->recordStart;
        secure->recordComplete = 1;
        if (secure->readPosition == secure->dataEnd) {
            secure->recordComplete = 0;
            secure->recordType = 0;
            secure->dataEnd = secure->readPosition = secure->recordStart = 0;
        }
        break;
    }
}

// Reads at most one record further; whether any bytes moved.
bool receiveStep(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    if (!secure || secure->recordComplete || ssl->closed)
        return false;
    bool moved = false;
    if (secure->headerRead < 5) {
        const std::int32_t got = SocketReceive(ssl->socket, secure->header + secure->headerRead, 5 - secure->headerRead,
                                               0, nullptr, nullptr);
        if (got < 0) {
            if (got == kSocketClosed && ssl->state == kSslSecure)
                ssl->closed = 1;
            else
                socketFailed(ssl);
            return false;
        }
        secure->headerRead += got;
        moved = got > 0;
        if (secure->headerRead < 5)
            return moved;
    }
    if (secure->bodyLength < 0) {
        const std::uint8_t* h = secure->header;
        if (h[1] != 3) {
            // Not a TLS record: an SSL 2.0 server hello, or some other protocol.
            ssl->state = h[0] == 0x80 && h[2] == 0x01 ? kSslSsl2Hello : kSslNotTls;
            ssl->closed = 1;
            return moved;
        }
        const std::int32_t length = (h[3] << 8) | h[4];
        if (length > kSslReceiveBufferSize || secure->dataEnd + length > kSslReceiveBufferSize) {
            SslFail(ssl, ssl->state >= kSslSecure ? kSslFailedAfterUp : kSslHandshakeFailed, kAlertRecordOverflow);
            return moved;
        }
        secure->bodyLength = length;
        secure->bodyRead = 0;
        secure->recordStart = secure->dataEnd;
    }
    if (secure->bodyRead < secure->bodyLength) {
        const std::int32_t got = SocketReceive(ssl->socket, secure->receiveBuffer + secure->recordStart + secure->bodyRead,
                                               secure->bodyLength - secure->bodyRead, 0, nullptr, nullptr);
        if (got < 0) {
            socketFailed(ssl);
            return moved;
        }
        secure->bodyRead += got;
        moved = moved || got > 0;
    }
    if (secure->bodyRead == secure->bodyLength) {
        secure->dataEnd = secure->recordStart + secure->bodyLength;
        processRecord(ssl);
        moved = true;
    }
    return moved;
}

bool sendingState(std::int32_t state)
{
    return state == kSslSendHello || state == kSslSendCertificate || state == kSslSendKeyExchange
           || state == kSslSendCertificateVerify || state == kSslSendChangeCipher || state == kSslSendFinished;
}

// Room left for another message of a flight: the largest, a Certificate, still fits behind it.
constexpr std::int32_t kFlightRoom = kSslSendBufferSize - (4096 + 16 + 384);

// A flight's messages are built one after another into the send buffer, also while a key
// computation for the next one runs in slices, and are written together once the flight is
// complete: written one by one, a small message behind an unacknowledged one would wait for the
// peer's delayed acknowledgement.
bool holdingFlight(const WexoSSLRef* ssl)
{
    const SslSecureState* secure = ssl->secure;
    return secure->sendWritten == 0 && (sendingState(ssl->state) || ssl->state == kSslPending);
}

bool sendStep(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    bool moved = false;
    while (sendingState(ssl->state)
           && (secure->sendQueued == 0 || (secure->sendWritten == 0 && secure->sendQueued <= kFlightRoom))) {
        const std::int32_t before = ssl->state;
        const std::int32_t next = SslBuildMessage(ssl);
        if (!failed(ssl) && ssl->state == before)
            ssl->state = next;
        if (ssl->state == before)
            break; // a slice of a key computation: the message waits for the next update
        moved = true;
    }
    if (holdingFlight(ssl))
        return moved;
    const std::int32_t written = SslFlush(ssl);
    return moved || written > 0;
}

std::int32_t startSecure(WexoSSLRef* ssl)
{
    WexoCritGuard guard(&ssl->lock);
    if (!allocateSecure(ssl))
        return -8;
    return 0;
}

} // namespace

std::int32_t SslFlush(WexoSSLRef* ssl)
{
    SslSecureState* secure = ssl->secure;
    if (!secure || !ssl->socket || secure->sendWritten >= secure->sendQueued)
        return 0;
    const std::int32_t sent = SocketSend(ssl->socket, secure->sendBuffer + secure->sendWritten,
                                         secure->sendQueued - secure->sendWritten, 0, nullptr, 0);
    if (sent < 0) {
        ssl->closed = 1;
        ssl->state = ssl->state > kSslPending ? kSslFailedAfterUp : kSslHandshakeFailed;
        return -1;
    }
    secure->sendWritten += sent;
    if (secure->sendWritten >= secure->sendQueued)
        secure->sendWritten = secure->sendQueued = 0;
    return sent;
}

std::int32_t SslBuildRecord(WexoSSLRef* ssl, std::uint8_t type, const std::uint8_t* payload, std::int32_t length)
{
    SslSecureState* secure = ssl->secure;
    if (length < 0 || length + 384 > kSslSendBufferSize)
        return -1;
    // Records of one flight follow each other until the flight is written.
    if (secure->sendQueued != 0 && (secure->sendWritten != 0 || secure->sendQueued + length + 384 > kSslSendBufferSize))
        return -1;
    std::uint8_t* record = secure->sendBuffer + secure->sendQueued;
    const std::uint16_t version = recordVersion(secure);
    const SslSuite* suite = secure->suite;
    const bool on = secure->sendProtected && suite;
    const bool tls13 = on && secure->version == 0x0304;
    std::int32_t offset = 5;
    if (on && suite->cipher == kCipherCbc && secure->version >= 0x0302)
        offset += 16;
    if (on && suite->cipher == kCipherGcm && !tls13)
        offset += 8;
    if (type == kTypeHandshake)
        SslTranscriptAdd(&secure->transcript, payload, length);
    std::memmove(record + offset, payload, static_cast<std::size_t>(length));
    std::int32_t size = length;
    std::uint8_t headerType = type;
    if (on) {
        std::uint8_t* data = record + offset;
        if (tls13) {
            data[size++] = type;
            headerType = kTypeApplication;
        }
        if (suite->macLength) {
            std::uint8_t input[13];
            macInput(input, secure->sendSequence, type, version, length);
            const HmacDataT items[] = { { input, 13 }, { data, static_cast<std::uint32_t>(length) } };
            HmacComputeList(data + size, suite->macLength, items, 2, secure->clientMac, suite->macLength, suite->macHash);
            size += suite->macLength;
        }
        if (suite->cipher == kCipherCbc) {
            const std::int32_t lead = offset - 5;
            const std::int32_t pad = 16 - ((lead + size) % 16);
            std::memset(data + size, pad - 1, static_cast<std::size_t>(pad));
            size += pad;
            if (lead && !CryptRandGet(record + 5, lead))
                return -1;
            AesCbcEncrypt(&secure->cbcWrite, record + 5, lead + size);
            size += lead;
        } else {
            std::uint8_t nonce[12];
            std::uint8_t additional[13];
            std::int32_t additionalLength = 13;
            if (tls13) {
                aeadNonce(secure->clientIv, secure->sendSequence, nonce);
                additional[0] = kTypeApplication;
                additional[1] = 3;
                additional[2] = 3;
                additional[3] = static_cast<std::uint8_t>((size + 16) >> 8);
                additional[4] = static_cast<std::uint8_t>(size + 16);
                additionalLength = 5;
            } else {
                macInput(additional, secure->sendSequence, type, version, length);
                if (suite->cipher == kCipherGcm) {
                    std::memcpy(nonce, secure->clientIv, 4);
                    putSequence(nonce + 4, secure->sendSequence);
                    std::memcpy(record + 5, nonce + 4, 8);
                } else {
                    aeadNonce(secure->clientIv, secure->sendSequence, nonce);
                }
            }
            if (suite->cipher == kCipherGcm)
                AesGcmEncrypt(&secure->gcmWrite, data, size, nonce, 12, additional, additionalLength, data + size, 16);
            else
                ChaChaPolyEncrypt(&secure->chachaWrite, data, size, nonce, 12, additional, additionalLength,
                                  data + size, 16);
            size += 16 + (offset - 5);
        }
    }
    record[0] = headerType;
    record[1] = static_cast<std::uint8_t>(version >> 8);
    record[2] = static_cast<std::uint8_t>(version);
    record[3] = static_cast<std::uint8_t>(size >> 8);
    record[4] = static_cast<std::uint8_t>(size);
    ++secure->sendSequence;
    secure->sendQueued += 5 + size;
    return 0;
}

std::int32_t SslUnprotect(SslSecureState* secure, std::uint8_t type, std::uint8_t* body, std::int32_t length,
                          std::uint8_t* realType, std::int32_t* alert)
{
    *realType = type;
    if (type < 20 || type > 23) {
        *alert = kAlertUnexpectedMessage;
        return -1;
    }
    const bool tls13 = secure->version == 0x0304;
    if (tls13 && type == kTypeChangeCipher) {
        if (length == 1 && body[0] == 1)
            return -2;
        *alert = kAlertDecodeError;
        return -1;
    }
    const SslSuite* suite = secure->suite;
    if (!secure->receiveProtected || !suite)
        return length;
    *alert = kAlertBadRecordMac;
    const std::uint16_t version = recordVersion(secure);
    std::int32_t plain = 0;
    if (suite->cipher == kCipherCbc) {
        if (length < 16 || length % 16)
            return -1;
        AesCbcDecrypt(&secure->cbcRead, body, length);
        const std::int32_t lead = secure->version >= 0x0302 ? 16 : 0;
        const std::int32_t mac = suite->macLength;
        std::int32_t pad = body[length - 1];
        // The MAC is computed whether or not the padding is sound, so that a bad padding takes
        // as long as a bad MAC.
        bool good = pad + 1 + mac + lead <= length;
        if (!good)
            pad = 0;
        for (std::int32_t i = 0; i < pad; ++i)
            good = good && body[length - 2 - i] == pad;
        plain = length - lead - 1 - pad - mac;
        if (plain < 0) {
            plain = 0;
            good = false;
        }
        std::uint8_t input[13];
        std::uint8_t expected[64];
        macInput(input, secure->receiveSequence, type, version, plain);
        const HmacDataT items[] = { { input, 13 }, { body + lead, static_cast<std::uint32_t>(plain) } };
        HmacComputeList(expected, static_cast<std::uint32_t>(mac), items, 2, secure->serverMac,
                        static_cast<std::uint32_t>(mac), suite->macHash);
        const bool macGood = lead + plain + mac <= length && CryptEqualConstantTime(expected, body + lead + plain, mac);
        if (!good || !macGood)
            return -1;
        std::memmove(body, body + lead, static_cast<std::size_t>(plain));
        return plain;
    }
    std::uint8_t nonce[12];
    std::uint8_t additional[13];
    std::int32_t additionalLength = 13;
    std::int32_t lead = 0;
    if (tls13) {
        if (length < 17)
            return -1;
        plain = length - 16;
        aeadNonce(secure->serverIv, secure->receiveSequence, nonce);
        additional[0] = type;
        additional[1] = 3;
        additional[2] = 3;
        additional[3] = static_cast<std::uint8_t>(length >> 8);
        additional[4] = static_cast<std::uint8_t>(length);
        additionalLength = 5;
    } else if (suite->cipher == kCipherGcm) {
        if (length < 24)
            return -1;
        lead = 8;
        plain = length - 24;
        std::memcpy(nonce, secure->serverIv, 4);
        std::memcpy(nonce + 4, body, 8);
        macInput(additional, secure->receiveSequence, type, version, plain);
    } else {
        if (length < 16)
            return -1;
        plain = length - 16;
        aeadNonce(secure->serverIv, secure->receiveSequence, nonce);
        macInput(additional, secure->receiveSequence, type, version, plain);
    }
    std::int32_t result;
    if (suite->cipher == kCipherGcm)
        result = AesGcmDecrypt(&secure->gcmRead, body + lead, plain, nonce, 12, additional, additionalLength,
                               body + lead + plain, 16);
    else
        result = ChaChaPolyDecrypt(&secure->chachaRead, body + lead, plain, nonce, 12, additional, additionalLength,
                                   body + lead + plain, 16);
    if (result < 0)
        return -1;
    if (lead)
        std::memmove(body, body + lead, static_cast<std::size_t>(plain));
    if (tls13) {
        while (plain > 0 && body[plain - 1] == 0)
            --plain;
        if (plain == 0) {
            *alert = kAlertUnexpectedMessage;
            return -1;
        }
        *realType = body[--plain];
        if (*realType < 20 || *realType > 23 || *realType == kTypeChangeCipher) {
            *alert = kAlertUnexpectedMessage;
            return -1;
        }
    }
    return plain;
}

void SslSendAlert(WexoSSLRef* ssl, std::int32_t level, std::int32_t description)
{
    SslSecureState* secure = ssl->secure;
    if (!secure || !ssl->socket)
        return;
    // A flight held back goes out first.
    if (secure->sendQueued != 0 && secure->sendWritten == 0)
        SslFlush(ssl);
    if (secure->sendQueued != 0)
        return;
    ssl->alertLevel = static_cast<std::uint8_t>(level);
    ssl->alertDescription = static_cast<std::uint8_t>(description);
    ssl->alertSent = 1;
    ssl->alertHappened = 1;
    const std::uint8_t alert[2] = { static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(description) };
    if (SslBuildRecord(ssl, kTypeAlert, alert, 2) == 0)
        SslFlush(ssl);
    if (level == 2)
        SslSessionRemove(ssl->host, ssl->port);
}

std::int32_t SslFail(WexoSSLRef* ssl, std::int32_t state, std::int32_t alert)
{
    if (alert >= 0)
        SslSendAlert(ssl, 2, alert);
    ssl->state = state;
    ssl->closed = 1;
    return state;
}

std::int32_t SslStartPending(WexoSSLRef* ssl, std::int32_t (*operation)(WexoSSLRef*), std::int32_t next,
                             std::int32_t alert)
{
    ssl->pending = operation;
    ssl->nextState = next;
    ssl->failureState = kSslHandshakeFailed;
    ssl->failureAlert = alert;
    ssl->secure->opStep = 0;
    return kSslPending;
}

WexoSSLRef* WexoSSLCreate()
{
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* ssl = static_cast<WexoSSLRef*>(
        WexonetMemAlloc(static_cast<std::int32_t>(sizeof(WexoSSLRef)), kTag, groupId, groupUser));
    if (!ssl)
        return nullptr;
    std::memset(ssl, 0, sizeof *ssl);
    ssl->groupId = groupId;
    ssl->groupUser = groupUser;
    if (WexoCritInit(&ssl->lock, "WexoSSL Secure State") != 0) {
        WexonetMemFree(ssl, kTag, groupId, groupUser);
        return nullptr;
    }
    const SslGlobal* global = gSslGlobal;
    ssl->highestVersion = static_cast<std::uint16_t>(global ? global->highestVersion : 0x0303);
    ssl->lowestVersion = static_cast<std::uint16_t>(global ? global->lowestVersion : 0x0301);
    ssl->suiteMask = global ? global->suiteMask : 0xFFFFF;
    ssl->debugLevel = 1;
    ssl->resume = 1;
    ssl->extensions = 7;
    ssl->closed = 1;
    return ssl;
}

void WexoSSLDestroy(WexoSSLRef* ssl)
{
    if (!ssl)
        return;
    reset(ssl);
    {
        WexoCritGuard guard(&ssl->lock);
        freeSecure(ssl);
    }
    if (ssl->ownCertificate)
        WexonetMemFree(ssl->ownCertificate, kTag, ssl->groupId, ssl->groupUser);
    if (ssl->ownKey) {
        std::memset(ssl->ownKey, 0, static_cast<std::size_t>(ssl->ownKeyLength));
        WexonetMemFree(ssl->ownKey, kTag, ssl->groupId, ssl->groupUser);
    }
    WexoCritKill(&ssl->lock);
    WexonetMemFree(ssl, kTag, ssl->groupId, ssl->groupUser);
}

std::int32_t WexoSSLConnect(WexoSSLRef* ssl, std::int32_t secure, const char* host, std::uint32_t address,
                            std::int32_t port)
{
    if (!ssl)
        return -1;
    reset(ssl);
    {
        WexoCritGuard guard(&ssl->lock);
        if (!secure)
            freeSecure(ssl);
        else if (!allocateSecure(ssl))
            return -8;
    }
    if (secure && WexoCertStatus(WexoLibSel("snam"), nullptr, 0) < 0)
        return -11;
    ssl->socket = SocketOpen(2, 1, 6);
    if (!ssl->socket)
        return -9;
    SocketControl(ssl->socket, WexoLibSel("spam"), ssl->debugLevel, nullptr, nullptr);
    if (ssl->receiveBufferSize)
        SocketControl(ssl->socket, WexoLibSel("rbuf"), ssl->receiveBufferSize, nullptr, nullptr);
    if (ssl->sendBufferSize)
        SocketControl(ssl->socket, WexoLibSel("sbuf"), ssl->sendBufferSize, nullptr, nullptr);
    if (ssl->maxReceive)
        SocketControl(ssl->socket, WexoLibSel("maxr"), ssl->maxReceive, nullptr, nullptr);
    if (ssl->maxSend)
        SocketControl(ssl->socket, WexoLibSel("maxs"), ssl->maxSend, nullptr, nullptr);
    if (ssl->keepAlive) {
        std::int32_t time = ssl->keepAliveTime;
        std::int32_t interval = ssl->keepAliveTime;
        SocketControl(ssl->socket, WexoLibSel("keep"), 1, &time, &interval);
    }
    if (ssl->noDelay)
        SocketControl(ssl->socket, WexoLibSel("ndly"), 1, nullptr, nullptr);
    if (ssl->reuseAddress)
        SocketControl(ssl->socket, WexoLibSel("radr"), 1, nullptr, nullptr);

    std::memset(ssl->remote, 0, sizeof ssl->remote);
    const std::uint16_t family = kWexoFamilyIpv4;
    std::memcpy(ssl->remote, &family, 2);
    std::memset(&ssl->certInfo, 0, sizeof ssl->certInfo);
    ssl->certInfoValid = 0;

    const char* text = host ? host : "";
    std::size_t length = 0;
    while (text[length] && text[length] != ':' && length < sizeof ssl->host - 1)
        ++length;
    std::memcpy(ssl->host, text, length);
    ssl->host[length] = '\0';
    const std::uint32_t numeric = SocketTextToIpv4(ssl->host);
    if (numeric != 0)
        address = numeric;
    if (const char* colon = std::strchr(text, ':'))
        port = static_cast<std::int32_t>(std::strtol(colon + 1, nullptr, 10));
    ssl->port = static_cast<std::uint16_t>(port);
    ssl->remote[2] = static_cast<std::uint8_t>(port >> 8);
    ssl->remote[3] = static_cast<std::uint8_t>(port);
    putAddress(ssl->remote, address);
    if (address == 0) {
        ssl->lookup = SocketLookup(ssl->host, 30000);
        ssl->state = kSslResolving;
    } else {
        ssl->state = kSslConnecting;
    }
    return 0;
}

std::int32_t WexoSSLDisconnect(WexoSSLRef* ssl)
{
    if (!ssl)
        return 0;
    if (ssl->socket && ssl->secure && ssl->state == kSslSecure) {
        WexoCritGuard guard(&ssl->lock);
        SslSendAlert(ssl, 1, kAlertCloseNotify);
    }
    closeSocket(ssl);
    if (ssl->lookup) {
        ssl->lookup->Free(ssl->lookup);
        ssl->lookup = nullptr;
    }
    ssl->state = kSslIdle;
    ssl->closed = 1;
    cancelCaRequest(ssl);
    return 0;
}

std::int32_t WexoSSLUpdate(WexoSSLRef* ssl)
{
    if (!ssl)
        return -1;
    if (ssl->state == kSslResolving) {
        if (!ssl->lookup) {
            ssl->state = kSslLookupFailed;
        } else if (ssl->lookup->finished.load()) {
            const std::int32_t found = ssl->lookup->state.load();
            const std::uint32_t address = ssl->lookup->address.load();
            ssl->lookup->Free(ssl->lookup);
            ssl->lookup = nullptr;
            if (found == 1 && address != 0) {
                putAddress(ssl->remote, address);
                ssl->state = kSslConnecting;
            } else {
                ssl->state = kSslLookupFailed;
            }
        }
    }
    if (ssl->state == kSslConnecting) {
        if (SocketConnect(ssl->socket, ssl->remote, 16) < 0) {
            ssl->state = kSslTcpFailed;
            ssl->closed = 1;
        } else {
            ssl->state = kSslWaitingTcp;
        }
    }
    if (ssl->state == kSslWaitingTcp) {
        const std::int32_t status = SocketStatus(ssl->socket, WexoLibSel("stat"), 0, nullptr, 0);
        if (status > 0) {
            ssl->closed = 0;
            ssl->state = ssl->secure ? kSslSendHello : kSslPlain;
            SocketStatus(ssl->socket, WexoLibSel("bind"), 0, ssl->local, sizeof ssl->local);
        } else if (status < 0) {
            ssl->state = kSslTcpFailed;
            ssl->closed = 1;
        }
    }
    while (ssl->socket && ssl->secure && ssl->state >= kSslSendHello && ssl->state <= kSslSecure) {
        WexoCritGuard guard(&ssl->lock);
        if (!ssl->secure)
            break;
        if (ssl->state == kSslPending) {
            const std::int32_t result = ssl->pending ? ssl->pending(ssl) : -1;
            if (result > 0)
                break;
            ssl->pending = nullptr;
            if (result < 0)
                SslFail(ssl, ssl->failureState, ssl->failureAlert);
            else if (ssl->state == kSslPending)
                ssl->state = ssl->nextState;
            if (failed(ssl))
                break;
            // Messages that arrived behind the one that started the operation.
            readMessages(ssl);
        }
        const bool sent = sendStep(ssl);
        const bool received = ssl->secure && ssl->state >= kSslSendHello && ssl->state <= kSslSecure
                              && ssl->state != kSslPending && receiveStep(ssl);
        if (!sent && !received)
            break;
    }
    if (ssl->state == kSslWaitingCa) {
        WexoCritGuard guard(&ssl->lock);
        SslPollCaRequest(ssl);
    }
    // A key computation left with slices to go (a pending operation, or a sending state whose
    // message waits for its key) needs the next update, not the peer: the owner's poll must not
    // wait for the socket.
    if (ssl->socket)
        SocketSetWorkPending(ssl->socket, ssl->secure && holdingFlight(ssl));
    return 0;
}

std::int32_t WexoSSLSend(WexoSSLRef* ssl, const void* data, std::int32_t length)
{
    if (!ssl)
        return -1;
    if (length < 0)
        length = data ? static_cast<std::int32_t>(std::strlen(static_cast<const char*>(data))) : 0;
    if (ssl->state == kSslSecure) {
        if (length == 0)
            return 0;
        WexoCritGuard guard(&ssl->lock);
        if (!ssl->secure || ssl->secure->sendQueued != 0)
            return 0;
        const std::int32_t take = length > 16000 ? 16000 : length;
        if (SslBuildRecord(ssl, kTypeApplication, static_cast<const std::uint8_t*>(data), take) != 0)
            return 0;
        WexoSSLUpdate(ssl);
        return take;
    }
    if (ssl->state != kSslPlain)
        return -1;
    if (length == 0)
        return 0;
    const std::int32_t sent = SocketSend(ssl->socket, data, length, 0, nullptr, 0);
    if (sent < 0) {
        socketFailed(ssl);
        return -1;
    }
    return sent;
}

std::int32_t WexoSSLRecv(WexoSSLRef* ssl, void* buffer, std::int32_t size)
{
    if (!ssl || size <= 0 || failed(ssl))
        return -1;
    if (ssl->state == kSslSecure) {
        WexoCritGuard guard(&ssl->lock);
        SslSecureState* secure = ssl->secure;
        if (!secure)
            return -1;
        if (!secure->recordComplete)
            WexoSSLUpdate(ssl);
        if (!ssl->secure || failed(ssl))
            return -1;
        if (secure->recordComplete) {
            const std::int32_t held = secure->dataEnd - secure->readPosition;
            const std::int32_t count = held < size ? held : size;
            std::memcpy(buffer, secure->receiveBuffer + secure->readPosition, static_cast<std::size_t>(count));
            secure->readPosition += count;
            if (secure->readPosition >= secure->dataEnd) {
                secure->recordComplete = 0;
                secure->recordType = 0;
                secure->dataEnd = secure->readPosition = secure->recordStart = 0;
            }
            if (count < size)
                static_cast<char*>(buffer)[count] = '\0';
            return count;
        }
        return ssl->closed ? -1 : 0;
    }
    if (ssl->state != kSslPlain)
        return -1;
    const std::int32_t received = SocketReceive(ssl->socket, buffer, size, 0, nullptr, nullptr);
    if (received == kSocketClosed) {
        ssl->closed = 1; // the peer's orderly close: "serr" tells it from a failure
        return -1;
    }
    if (received < 0) {
        socketFailed(ssl);
        return -1;
    }
    if (received > 0 && received < size)
        static_cast<char*>(buffer)[received] = '\0';
    return received;
}

namespace {

std::int32_t setAlpn(WexoSSLRef* ssl, const char* list)
{
    if (!list)
        return -1;
    ssl->alpnCount = 0;
    ssl->alpnTotal = 0;
    const char* at = list;
    while (*at && ssl->alpnCount < 4) {
        const char* comma = std::strchr(at, ',');
        const std::size_t length = comma ? static_cast<std::size_t>(comma - at) : std::strlen(at);
        if (length > 0 && length <= 255) {
            auto& entry = ssl->alpn[ssl->alpnCount++];
            entry.length = static_cast<std::uint8_t>(length);
            std::memcpy(entry.name, at, length);
            entry.name[length] = '\0';
            ssl->alpnTotal = static_cast<std::int16_t>(ssl->alpnTotal + length + 1);
        }
        if (!comma)
            break;
        at = comma + 1;
    }
    return 0;
}

std::int32_t setOwnCertificate(WexoSSLRef* ssl, const char* text, std::int32_t length)
{
    if (ssl->ownCertificate) {
        WexonetMemFree(ssl->ownCertificate, kTag, ssl->groupId, ssl->groupUser);
        ssl->ownCertificate = nullptr;
    }
    if (!text)
        return -1;
    if (length < 0)
        length = static_cast<std::int32_t>(std::strlen(text));
    auto* own = static_cast<SslOwnCertificate*>(
        WexonetMemAlloc(static_cast<std::int32_t>(sizeof(SslOwnCertificate)), kTag, ssl->groupId, ssl->groupUser));
    if (!own)
        return -1;
    std::int32_t keyType = 0;
    const char* next = nullptr;
    own->derLength = SslPemDecode(text, length, own->der, sizeof own->der, &keyType, &next);
    SslCert* cert = new SslCert();
    const bool ok = own->derLength > 0 && SslParseCertificate(own->der, own->derLength, cert) == 0;
    if (ok) {
        own->curve = cert->curve;
        own->keyType = cert->keyType;
        own->signatureAlgorithm = cert->signatureAlgorithm;
    }
    delete cert;
    if (!ok) {
        WexonetMemFree(own, kTag, ssl->groupId, ssl->groupUser);
        return -1;
    }
    ssl->ownCertificate = own;
    return 0;
}

std::int32_t setOwnKey(WexoSSLRef* ssl, const char* text, std::int32_t length)
{
    if (ssl->ownKey) {
        std::memset(ssl->ownKey, 0, static_cast<std::size_t>(ssl->ownKeyLength));
        WexonetMemFree(ssl->ownKey, kTag, ssl->groupId, ssl->groupUser);
        ssl->ownKey = nullptr;
        ssl->ownKeyLength = 0;
    }
    if (!text)
        return -1;
    if (length < 0)
        length = static_cast<std::int32_t>(std::strlen(text));
    ssl->ownKey = static_cast<std::uint8_t*>(WexonetMemAlloc(length + 1, kTag, ssl->groupId, ssl->groupUser));
    if (!ssl->ownKey)
        return -1;
    std::memcpy(ssl->ownKey, text, static_cast<std::size_t>(length));
    ssl->ownKey[length] = 0;
    ssl->ownKeyLength = length;
    return 0;
}

} // namespace

std::int32_t WexoSSLControl(WexoSSLRef* ssl, std::int32_t selector, std::int32_t value, std::int32_t value2,
                            void* pointer)
{
    if (!ssl)
        return -1;
    switch (selector) {
    case WexoLibSel("alpn"):
        return setAlpn(ssl, static_cast<const char*>(pointer));
    case WexoLibSel("ccrt"):
        ssl->certificateRequested = static_cast<std::uint8_t>(value);
        return 0;
    case WexoLibSel("extn"):
        ssl->extensions = static_cast<std::uint8_t>(value);
        return 0;
    case WexoLibSel("ciph"):
        ssl->suiteMask = static_cast<std::uint32_t>(value);
        return 0;
    case WexoLibSel("crvd"):
        ssl->defaultGroup = static_cast<std::int8_t>(value >= 4 ? 3 : value < -1 ? -1 : value);
        return 0;
    case WexoLibSel("gcph"):
    case WexoLibSel("gver"):
    case WexoLibSel("gvmn"):
        if (!gSslGlobal)
            break;
        if (selector == WexoLibSel("gcph"))
            gSslGlobal->suiteMask = static_cast<std::uint32_t>(value);
        else if (selector == WexoLibSel("gver"))
            gSslGlobal->highestVersion = value;
        else
            gSslGlobal->lowestVersion = value;
        return 0;
    case WexoLibSel("host"):
        if (pointer)
            WexoLibStrCopy(ssl->host, static_cast<const char*>(pointer), sizeof ssl->host);
        return 0;
    case WexoLibSel("maxr"):
    case WexoLibSel("maxs"):
        (selector == WexoLibSel("maxr") ? ssl->maxReceive : ssl->maxSend) = value;
        if (ssl->socket)
            SocketControl(ssl->socket, selector, value, nullptr, nullptr);
        return 0;
    case WexoLibSel("ncrt"):
        ssl->noCertificateCheck = value != 0;
        return 0;
    case WexoLibSel("radr"):
        ssl->reuseAddress = 1;
        return 0;
    case WexoLibSel("rbuf"):
        ssl->receiveBufferSize = value;
        return 0;
    case WexoLibSel("sbuf"):
        ssl->sendBufferSize = value;
        return 0;
    case WexoLibSel("resu"):
        ssl->resume = value != 0;
        return 0;
    case WexoLibSel("scrt"):
        return setOwnCertificate(ssl, static_cast<const char*>(pointer), value);
    case WexoLibSel("secu"):
        if (ssl->state != kSslPlain)
            return -1;
        if (startSecure(ssl) != 0)
            return -1;
        ssl->state = kSslSendHello;
        return 0;
    case WexoLibSel("skep"):
        ssl->keepAlive = value != 0;
        ssl->keepAliveTime = value2;
        return 0;
    case WexoLibSel("skey"):
        return setOwnKey(ssl, static_cast<const char*>(pointer), value);
    case WexoLibSel("snod"):
        ssl->noDelay = value != 0;
        return 0;
    case WexoLibSel("spam"):
        ssl->debugLevel = static_cast<std::uint8_t>(value);
        if (ssl->socket)
            SocketControl(ssl->socket, selector, value, nullptr, nullptr);
        return 0;
    case WexoLibSel("vers"): {
        const std::int32_t highest = value < ssl->lowestVersion ? ssl->lowestVersion : value;
        ssl->highestVersion = static_cast<std::uint16_t>(highest > 0x0304 ? 0x0304 : highest);
        return 0;
    }
    case WexoLibSel("vmin"): {
        const std::int32_t lowest = value < 0x0301 ? 0x0301 : value > 0x0304 ? 0x0304 : value;
        if (lowest != ssl->lowestVersion) {
            ssl->lowestVersion = static_cast<std::uint16_t>(lowest);
            return WexoSSLControl(ssl, WexoLibSel("vers"), ssl->highestVersion, 0, nullptr);
        }
        return 0;
    }
    default:
        break;
    }
    return ssl->socket ? SocketControl(ssl->socket, selector, value, pointer, nullptr) : -1;
}

std::int32_t WexoSSLStat(WexoSSLRef* ssl, std::int32_t selector, void* buffer, std::int32_t size)
{
    if (!ssl)
        return SocketStatus(nullptr, selector, 0, buffer, size);
    const SslSecureState* secure = ssl->secure;
    switch (selector) {
    case WexoLibSel("addr"): {
        if (buffer && size == 16)
            std::memcpy(buffer, ssl->remote, 16);
        return static_cast<std::int32_t>((std::uint32_t(ssl->remote[4]) << 24) | (std::uint32_t(ssl->remote[5]) << 16)
                                         | (std::uint32_t(ssl->remote[6]) << 8) | ssl->remote[7]);
    }
    case WexoLibSel("alpn"):
        if (!secure)
            break;
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), secure->alpn, size);
        return 0;
    case WexoLibSel("alrt"): {
        struct AlertInfo {
            std::int32_t description;
            const char* name;
        };
        if (!buffer || size != static_cast<std::int32_t>(sizeof(AlertInfo)))
            return -1;
        if (!ssl->alertHappened)
            return 0;
        const char* name = SslAlertName(ssl->alertDescription);
        if (std::strcmp(name, "unknown") == 0)
            return 0;
        AlertInfo info { ssl->alertDescription, name };
        std::memcpy(buffer, &info, sizeof info);
        return ssl->alertSent ? 2 : 1;
    }
    case WexoLibSel("cert"):
        if (size != static_cast<std::int32_t>(sizeof(SslCertInfo)) || !buffer)
            break;
        std::memcpy(buffer, &ssl->certInfo, sizeof ssl->certInfo);
        return 0;
    case WexoLibSel("cfip"):
        return ssl->state == kSslWaitingCa ? 1 : 0;
    case WexoLibSel("ciph"):
        if (!secure || !secure->suite)
            break;
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), secure->suite->name, size);
        return static_cast<std::int32_t>(secure->suite->bit);
    case WexoLibSel("crpt"):
    case WexoLibSel("rsao"):
        switch (ssl->state) {
        case kSslSendHello:
        case kSslSendKeyExchange:
        case kSslSendCertificateVerify:
        case kSslSendChangeCipher:
        case kSslWaitChangeCipher:
        case kSslPending:
            return 1;
        default:
            return 0;
        }
    case WexoLibSel("fail"):
        return failCode(ssl->state);
    case WexoLibSel("hres"): {
        const std::int32_t socketError = WexoSSLStat(ssl, WexoLibSel("serr"), nullptr, 0);
        if (socketError < -1)
            return static_cast<std::int32_t>(WexoLibResultCode(128, socketError, 1));
        const std::int32_t code = failCode(ssl->state);
        return static_cast<std::int32_t>(WexoLibResultCode(130, code, code != 0));
    }
    case WexoLibSel("htim"):
        if (!secure)
            break;
        return static_cast<std::int32_t>(secure->cryptoMs);
    case WexoLibSel("ladd"):
        if (!buffer || size < 16)
            return -1;
        std::memcpy(buffer, ssl->local, 16);
        return 0;
    case WexoLibSel("maxr"):
        return ssl->maxReceive;
    case WexoLibSel("maxs"):
        return ssl->maxSend;
    case WexoLibSel("recv"):
        return secure && secure->bodyLength > 0 ? secure->bodyLength - secure->bodyRead : 0;
    case WexoLibSel("resu"):
        if (!secure)
            break;
        return secure->resumed;
    case WexoLibSel("salg"): {
        if (!secure)
            break;
        const char* name = nullptr;
        switch (secure->cert.signatureAlgorithm) {
        case kAlgMd5WithRsa:
            name = "md5WithRSAEncryption";
            break;
        case kAlgSha1WithRsa:
            name = "sha1WithRSAEncryption";
            break;
        case kAlgSha256WithRsa:
            name = "sha256WithRSAEncryption";
            break;
        case kAlgSha384WithRsa:
            name = "sha384WithRSAEncryption";
            break;
        case kAlgSha512WithRsa:
            name = "sha512WithRSAEncryption";
            break;
        case kAlgEcdsaSha256:
            name = "ecdsa-with-SHA256";
            break;
        case kAlgEcdsaSha384:
            name = "ecdsa-with-SHA384";
            break;
        case kAlgRsaPss:
            name = "rsassa-pss";
            break;
        default:
            break;
        }
        if (!name)
            break;
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), name, size);
        return 1;
    }
    case WexoLibSel("send"):
        return secure ? secure->sendQueued - secure->sendWritten : 0;
    case WexoLibSel("serr"):
        return ssl->socket ? SocketStatus(ssl->socket, WexoLibSel("serr"), 0, nullptr, 0) : ssl->lastSocketError;
    case WexoLibSel("sock"):
        if (!buffer || size != static_cast<std::int32_t>(sizeof(void*)))
            return -1;
        std::memcpy(buffer, &ssl->socket, sizeof(void*));
        return 0;
    case WexoLibSel("stat"):
        if (failed(ssl))
            return -1;
        if (ssl->state < kSslSecure || ssl->state == kSslPending)
            return 0;
        return ssl->socket ? SocketStatus(ssl->socket, WexoLibSel("stat"), 0, nullptr, 0) : -1;
    case WexoLibSel("vers"): {
        if (!secure || !secure->version)
            break;
        const char* names[] = { "SSLv3", "TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3" };
        const std::int32_t index = secure->version - 0x0300;
        if (index < 0 || index > 4)
            break;
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), names[index], size);
        return secure->version;
    }
    default:
        break;
    }
    return ssl->socket ? SocketStatus(ssl->socket, selector, 0, buffer, size) : -1;
}
