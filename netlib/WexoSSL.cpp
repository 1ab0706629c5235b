#include "netlib/WexoSSL.h"

#include "netlib/Socket.h"
#include "netlib/SocketAddress.h"
#include "netlib/WexoCrit.h"
#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int32_t kTag = WexoLibTag('p', 's', 's', 'l');

enum : std::int32_t {
    kIdle = 0,
    kResolving = 1,
    kConnecting = 2,
    kWaitingTcp = 3,
    kSecure = 35,
    kPlain = 36,
    kLookupFailed = 4097,
    kTcpFailed = 4098,
    kHandshakeFailed = 4109,
    kFailedAfterUp = 4110,
};

void logUnavailable(const char* what)
{
    std::fprintf(stderr, "WexoSSL: %s: secure connections are not available in this build\n", what);
}

} // namespace

struct WexoSSLRef {
    SocketRef* socket;
    SocketLookupRef* lookup;
    std::int32_t groupId;
    void* groupUser;
    WexoCritT lock; // "WexoSSL Secure State"
    char host[256];
    unsigned char remote[16];
    unsigned char local[16];
    std::int32_t state;
    std::int32_t closed;
    std::int32_t lastSocketError;
    std::int32_t receiveBuffer;
    std::int32_t sendBuffer;
    std::int32_t maxSend;
    std::int32_t maxReceive;
    std::uint16_t highestVersion;
    std::uint16_t lowestVersion;
    std::uint32_t suiteMask;
    std::uint8_t noCertificateCheck;
    std::uint8_t resume;
    std::uint8_t reuseAddress;
    std::uint8_t debugLevel;
    std::uint8_t extensions;
    std::int8_t defaultGroup;
    std::uint8_t noDelay;
    std::uint8_t keepAlive;
    std::int32_t keepAliveTime;
};

namespace {

bool failed(const WexoSSLRef* ssl)
{
    return ssl->state >= kLookupFailed;
}

std::int32_t failCode(std::int32_t state)
{
    switch (state) {
    case kLookupFailed:
        return -1;
    case kTcpFailed:
        return -10;
    case 4099:
        return -11;
    case 4100:
        return -12;
    case 4101:
        return -13;
    case 4102:
        return -14;
    case 4103:
        return -15;
    case 4104:
        return -23;
    case 4105:
        return -20;
    case 4106:
        return -21;
    case 4107:
        return -22;
    case 4108:
        return -24;
    case kHandshakeFailed:
        return -30;
    case kFailedAfterUp:
        return -31;
    case 4111:
        return -25;
    default:
        return state >= kLookupFailed ? -32 : 0;
    }
}

void closeSocket(WexoSSLRef* ssl)
{
    if (!ssl->socket)
        return;
    ssl->lastSocketError = SocketStatus(ssl->socket, WexoLibSel("serr"), 0, nullptr, 0);
    SocketClose(ssl->socket);
    ssl->socket = nullptr;
}

void reset(WexoSSLRef* ssl)
{
    closeSocket(ssl);
    if (ssl->lookup) {
        ssl->lookup->Free(ssl->lookup);
        ssl->lookup = nullptr;
    }
    ssl->state = kIdle;
    ssl->closed = 1;
}

void socketFailed(WexoSSLRef* ssl)
{
    ssl->closed = 1;
    ssl->state = ssl->state >= kSecure ? kFailedAfterUp : kHandshakeFailed;
}

} // namespace

WexoSSLRef* WexoSSLCreate()
{
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* ssl = static_cast<WexoSSLRef*>(WexonetMemAlloc(static_cast<std::int32_t>(sizeof(WexoSSLRef)), kTag, groupId, groupUser));
    if (!ssl)
        return nullptr;
    std::memset(ssl, 0, sizeof *ssl);
    ssl->groupId = groupId;
    ssl->groupUser = groupUser;
    if (WexoCritInit(&ssl->lock, "WexoSSL Secure State") != 0) {
        WexonetMemFree(ssl, kTag, groupId, groupUser);
        return nullptr;
    }
    ssl->highestVersion = 0x0303;
    ssl->lowestVersion = 0x0301;
    ssl->suiteMask = 0xFFFFF;
    ssl->debugLevel = 1;
    ssl->resume = 1;
    ssl->extensions = 7;
    return ssl;
}

void WexoSSLDestroy(WexoSSLRef* ssl)
{
    if (!ssl)
        return;
    reset(ssl);
    WexoCritKill(&ssl->lock);
    WexonetMemFree(ssl, kTag, ssl->groupId, ssl->groupUser);
}

std::int32_t WexoSSLConnect(WexoSSLRef* ssl, std::int32_t secure, const char* host, std::uint32_t address,
                            std::int32_t port)
{
    reset(ssl);
    if (secure) {
        // The CA-certificate client has no service name while secure connections are absent.
        logUnavailable("connect");
        return -11;
    }
    ssl->socket = SocketOpen(2, 1, 6);
    if (!ssl->socket)
        return -9;
    SocketControl(ssl->socket, WexoLibSel("spam"), ssl->debugLevel, nullptr, nullptr);
    if (ssl->receiveBuffer)
        SocketControl(ssl->socket, WexoLibSel("rbuf"), ssl->receiveBuffer, nullptr, nullptr);
    if (ssl->sendBuffer)
        SocketControl(ssl->socket, WexoLibSel("sbuf"), ssl->sendBuffer, nullptr, nullptr);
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
    ssl->remote[2] = static_cast<unsigned char>(port >> 8);
    ssl->remote[3] = static_cast<unsigned char>(port);
    ssl->remote[4] = static_cast<unsigned char>(address >> 24);
    ssl->remote[5] = static_cast<unsigned char>(address >> 16);
    ssl->remote[6] = static_cast<unsigned char>(address >> 8);
    ssl->remote[7] = static_cast<unsigned char>(address);
    if (address == 0) {
        ssl->lookup = SocketLookup(ssl->host, 30000);
        ssl->state = kResolving;
    } else {
        ssl->state = kConnecting;
    }
    return 0;
}

std::int32_t WexoSSLDisconnect(WexoSSLRef* ssl)
{
    if (ssl)
        reset(ssl);
    return 0;
}

std::int32_t WexoSSLUpdate(WexoSSLRef* ssl)
{
    if (!ssl)
        return -1;
    if (ssl->state == kResolving) {
        if (!ssl->lookup) {
            ssl->state = kLookupFailed;
        } else if (ssl->lookup->finished.load()) {
            const std::int32_t found = ssl->lookup->state.load();
            const std::uint32_t address = ssl->lookup->address.load();
            ssl->lookup->Free(ssl->lookup);
            ssl->lookup = nullptr;
            if (found == 1 && address != 0) {
                ssl->remote[4] = static_cast<unsigned char>(address >> 24);
                ssl->remote[5] = static_cast<unsigned char>(address >> 16);
                ssl->remote[6] = static_cast<unsigned char>(address >> 8);
                ssl->remote[7] = static_cast<unsigned char>(address);
                ssl->state = kConnecting;
            } else {
                ssl->state = kLookupFailed;
            }
        }
    }
    if (ssl->state == kConnecting) {
        if (SocketConnect(ssl->socket, ssl->remote, 16) < 0) {
            ssl->state = kTcpFailed;
            ssl->closed = 1;
        } else {
            ssl->state = kWaitingTcp;
        }
    }
    if (ssl->state == kWaitingTcp) {
        const std::int32_t status = SocketStatus(ssl->socket, WexoLibSel("stat"), 0, nullptr, 0);
        if (status > 0) {
            ssl->closed = 0;
            ssl->state = kPlain;
            SocketStatus(ssl->socket, WexoLibSel("bind"), 0, ssl->local, sizeof ssl->local);
        } else if (status < 0) {
            ssl->state = kTcpFailed;
            ssl->closed = 1;
        }
    }
    return 0;
}

std::int32_t WexoSSLSend(WexoSSLRef* ssl, const void* data, std::int32_t length)
{
    if (!ssl)
        return -1;
    if (length < 0)
        length = data ? static_cast<std::int32_t>(std::strlen(static_cast<const char*>(data))) : 0;
    if (ssl->state != kPlain)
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
    if (!ssl || ssl->state != kPlain || size <= 0)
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

std::int32_t WexoSSLControl(WexoSSLRef* ssl, std::int32_t selector, std::int32_t value, std::int32_t value2,
                            void* pointer)
{
    if (!ssl)
        return -1;
    switch (selector) {
    case WexoLibSel("alpn"):
        return pointer ? 0 : -1;
    case WexoLibSel("ccrt"):
    case WexoLibSel("extn"):
        if (selector == WexoLibSel("extn"))
            ssl->extensions = static_cast<std::uint8_t>(value);
        return 0;
    case WexoLibSel("ciph"):
        ssl->suiteMask = static_cast<std::uint32_t>(value);
        return 0;
    case WexoLibSel("crvd"):
        ssl->defaultGroup = static_cast<std::int8_t>(value >= 4 ? 3 : value < -1 ? -1 : value);
        return 0;
    case WexoLibSel("host"):
        if (pointer) {
            std::strncpy(ssl->host, static_cast<const char*>(pointer), sizeof ssl->host - 1);
            ssl->host[sizeof ssl->host - 1] = '\0';
        }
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
        ssl->receiveBuffer = value;
        return 0;
    case WexoLibSel("sbuf"):
        ssl->sendBuffer = value;
        return 0;
    case WexoLibSel("resu"):
        ssl->resume = value != 0;
        return 0;
    case WexoLibSel("secu"):
        logUnavailable("start of TLS on a plain connection");
        return -1;
    case WexoLibSel("skep"):
        ssl->keepAlive = value != 0;
        ssl->keepAliveTime = value2;
        return 0;
    case WexoLibSel("snod"):
        ssl->noDelay = value != 0;
        return 0;
    case WexoLibSel("spam"):
        ssl->debugLevel = static_cast<std::uint8_t>(value);
        if (ssl->socket)
            SocketControl(ssl->socket, selector, value, nullptr, nullptr);
        return 0;
    case WexoLibSel("vers"): {
        std::int32_t highest = value < ssl->lowestVersion ? ssl->lowestVersion : value;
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
        return ssl->socket ? SocketControl(ssl->socket, selector, value, pointer, nullptr) : -1;
    }
}

std::int32_t WexoSSLStat(WexoSSLRef* ssl, std::int32_t selector, void* buffer, std::int32_t size)
{
    if (!ssl)
        return SocketStatus(nullptr, selector, 0, buffer, size);
    switch (selector) {
    case WexoLibSel("addr"): {
        if (buffer && size == 16)
            std::memcpy(buffer, ssl->remote, 16);
        return static_cast<std::int32_t>((std::uint32_t(ssl->remote[4]) << 24) | (std::uint32_t(ssl->remote[5]) << 16)
                                         | (std::uint32_t(ssl->remote[6]) << 8) | ssl->remote[7]);
    }
    case WexoLibSel("cfip"):
    case WexoLibSel("crpt"):
    case WexoLibSel("rsao"):
    case WexoLibSel("recv"):
    case WexoLibSel("send"):
        return 0;
    case WexoLibSel("fail"):
        return failCode(ssl->state);
    case WexoLibSel("hres"): {
        const std::int32_t socketError = WexoSSLStat(ssl, WexoLibSel("serr"), nullptr, 0);
        if (socketError < -1)
            return static_cast<std::int32_t>(WexoLibResultCode(128, socketError, 1));
        const std::int32_t code = failCode(ssl->state);
        return static_cast<std::int32_t>(WexoLibResultCode(130, code, code != 0));
    }
    case WexoLibSel("ladd"):
        if (!buffer || size < 16)
            return -1;
        std::memcpy(buffer, ssl->local, 16);
        return 0;
    case WexoLibSel("maxr"):
        return ssl->maxReceive;
    case WexoLibSel("maxs"):
        return ssl->maxSend;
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
        if (ssl->state < kSecure)
            return 0;
        return ssl->socket ? SocketStatus(ssl->socket, WexoLibSel("stat"), 0, nullptr, 0) : -1;
    default:
        return ssl->socket ? SocketStatus(ssl->socket, selector, 0, buffer, size) : -1;
    }
}
