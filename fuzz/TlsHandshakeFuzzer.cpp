// Any bytes as the server's plaintext handshake messages: the first byte picks the state (21, 32
// or 35) and the flavour (TLS 1.2 or 1.3 after its ServerHello); each complete message goes to
// the reader in turn until the state fails or waits for a long operation.

#include "common/FuzzSupport.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoSSLInternal.h"
#include "netlib/WexonetMem.h"

#include <cstring>

using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    WexoSSLRef* ssl = WexoSSLCreate();
    ssl->secure = static_cast<SslSecureState*>(WexonetMemAlloc(static_cast<std::int32_t>(sizeof(SslSecureState)),
                                                               WexoLibTag('p', 's', 's', 'l'), ssl->groupId, ssl->groupUser));
    SslSecureState* secure = ssl->secure;
    std::memset(secure, 0, sizeof *secure);
    SslTranscriptStart(&secure->transcript);
    static const std::int32_t kStates[] = { kSslReceiving, kSslWaitFinished, kSslSecure };
    ssl->state = kStates[data[0] % 3];
    std::strcpy(ssl->host, "a.example.test");
    const bool tls13 = (data[0] & 0x10) != 0;
    ssl->highestVersion = tls13 ? 0x0304 : 0x0303;
    secure->version = ssl->highestVersion;
    secure->offeredMask = 0x7FFFFF;
    secure->group = &kSslGroups[0];
    if (tls13 || ssl->state != kSslReceiving) {
        secure->suite = SslFindSuite(tls13 ? 0x1301 : 0xC02F);
        secure->serverHelloSeen = 1;
    }
    std::size_t at = 1;
    while (at + 4 <= size && ssl->state < kSslLookupFailed && ssl->state != kSslPending && ssl->state != kSslWaitingCa) {
        const std::size_t length = (std::size_t(data[at + 1]) << 16) | (std::size_t(data[at + 2]) << 8) | data[at + 3];
        if (at + 4 + length > size)
            break;
        // An exact copy of the message, so that reading past it is caught.
        std::uint8_t* message = new std::uint8_t[4 + length];
        std::memcpy(message, data + at, 4 + length);
        const std::int32_t next = SslHandleMessage(ssl, message, static_cast<std::int32_t>(4 + length));
        delete[] message;
        if (ssl->state < kSslLookupFailed)
            ssl->state = next;
        at += 4 + length;
    }
    check(ssl->state >= 0, "a negative state");
    ssl->state = kSslIdle;
    WexoSSLDestroy(ssl);
    return 0;
}
