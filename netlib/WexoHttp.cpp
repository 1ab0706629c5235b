#include "netlib/WexoHttp.h"

#include "netlib/WexoCrit.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibHttpText.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexoLibTime.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {

constexpr std::int32_t kTag = WexoLibTag('p', 'h', 't', 'p');
constexpr std::int32_t kMinBuffer = 4096;
constexpr std::int32_t kTextSize = 1024;
constexpr std::int32_t kPieceMax = 1024;

const char* const kMethods[] = { "HEAD", "GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "CONNECT" };

enum : std::int32_t {
    kIdle = 0,
    kConnecting = 1,
    kSending = 2,
    kAwaitingLine = 3,
    kReceivingHeader = 4,
    kReceivingBody = 5,
    kDone = 6,
    kFailed = 7,
};

// Recv results.
constexpr std::int32_t kBodyComplete = -1;
constexpr std::int32_t kRequestFailed = -2;
constexpr std::int32_t kNoHeaderYet = -3;
constexpr std::int32_t kHeadRequest = -4;
constexpr std::int32_t kBufferFilled = -5;
constexpr std::int32_t kHeaderTooLarge = -6;
constexpr std::int32_t kTimedOut = -7;

char gProxy[256] = ""; // "gpxy": every client's proxy when not empty

bool hasBody(std::int32_t kind)
{
    return kind == kWexoHttpPost || kind == kWexoHttpPut || kind == kWexoHttpPatch;
}

} // namespace

struct WexoHttpRef {
    WexoSSLRef* ssl;
    WexoHttpCustomHeaderCallback clientCustom;
    WexoHttpReceiveHeaderCallback clientReceive;
    void* clientUser;
    WexoHttpWriteCallback write;
    WexoHttpCustomHeaderCallback requestCustom;
    WexoHttpReceiveHeaderCallback requestReceive;
    void* requestUser;
    std::int32_t groupId;
    void* groupUser;
    WexoCritT lock; // "WexoHttp"
    std::int32_t kind;
    std::int32_t port;
    std::int32_t targetPort;
    std::int32_t secure;
    std::int32_t targetSecure;
    std::int32_t state;
    std::int32_t tlsFailure;
    std::int32_t tlsResult;
    std::int32_t status;
    std::int32_t lastModified;
    std::int32_t headerLength;
    std::int64_t requestBodyLength;
    std::int64_t responseBodyLength;
    std::int64_t delivered;
    std::int32_t receiveAllCount;
    std::int32_t lastTransfer;
    char* buffer; // size + 1 bytes, so that a header in it can always be terminated
    std::int32_t size;
    std::int32_t position;
    std::int32_t fill;
    std::int64_t afterHeader;
    std::int32_t overflow;
    std::int64_t chunkRemaining;
    std::int32_t requestEnd;
    std::int32_t firstLineCount;
    char* savedBuffer;
    std::int32_t savedFill;
    std::int32_t redirects;
    std::int32_t redirectLimit;
    std::int32_t timeout;
    std::int32_t deadline;
    std::int32_t keepAliveCount;
    std::int32_t keepAliveSetting;
    char* append;
    std::int32_t appendCapacity;
    char responseText[kTextSize];
    char informationalText[kTextSize];
    char requestText[kTextSize];
    char connectBuffer[256];
    char host[256];
    char proxy[256];
    char targetHost[256];
    std::uint8_t timedOut;
    std::uint8_t chunked;
    std::uint8_t head;
    std::uint8_t closeAfter;
    std::uint8_t disconnected;
    std::uint8_t alive;
    std::uint8_t verbosity;
    std::uint8_t headerCheck;
    std::uint8_t http10;
    std::uint8_t chunkIncomplete;
    std::int32_t informational; // the status of a 1xx header that waits for "info", else 0
    std::uint8_t newConnection;
    std::uint8_t pipelining;
    std::uint8_t nextResponse;
    std::uint8_t pipelined;
    std::uint8_t pipelineLost;
    std::uint8_t reuseForBodies;
    std::uint8_t tunnelWanted;
    std::uint8_t tunnelPending;
    std::uint8_t peerClosed;    // the last receive met the peer's orderly close
    std::uint8_t skipAppend;    // a redirect to another host: the caller's extra lines stay home
    std::uint8_t bodyEndSeen;   // the zero-size chunk has been read
    std::uint8_t closedInChunks; // the peer closed while a chunked body was buffered, maybe not whole
};

namespace {

struct Lock : WexoCritGuard {
    explicit Lock(WexoHttpRef* http)
        : WexoCritGuard(&http->lock)
    {
    }
};

std::int32_t now()
{
    return static_cast<std::int32_t>(WexoLibTick());
}

void renewDeadline(WexoHttpRef* http)
{
    http->deadline = now() + http->timeout;
}

void failWithTls(WexoHttpRef* http)
{
    http->tlsFailure = WexoSSLStat(http->ssl, WexoLibSel("fail"), nullptr, 0);
    http->tlsResult = WexoSSLStat(http->ssl, WexoLibSel("hres"), nullptr, 0);
    http->state = kFailed;
}

void closeConnection(WexoHttpRef* http)
{
    if (http->disconnected)
        return;
    WexoSSLDisconnect(http->ssl);
    http->closeAfter = 0;
    http->disconnected = 1;
    http->alive = 0;
}

void restoreMainBuffer(WexoHttpRef* http)
{
    if (!http->savedBuffer)
        return;
    http->buffer = http->savedBuffer;
    http->fill = http->savedFill;
    http->savedBuffer = nullptr;
    http->savedFill = 0;
}

void resetRequest(WexoHttpRef* http)
{
    http->responseText[0] = '\0';
    http->requestText[0] = '\0';
    http->state = kIdle;
    http->tlsFailure = 0;
    http->tlsResult = 0;
    http->status = -1;
    http->lastModified = 0;
    http->headerLength = 0;
    http->responseBodyLength = 0;
    http->delivered = 0;
    http->receiveAllCount = 0;
    http->position = 0;
    http->fill = 0;
    http->overflow = 0;
    http->chunkRemaining = 0;
    http->timedOut = 0;
    http->chunked = 0;
    http->head = 0;
    http->disconnected = http->disconnected; // the connection's own state is kept
    http->nextResponse = 0;
    http->pipelineLost = 0;
    http->pipelined = 0;
    http->informational = 0;
    http->chunkIncomplete = 0;
    http->bodyEndSeen = 0;
    http->closedInChunks = 0;
    http->firstLineCount = 0;
    http->afterHeader = 0;
}

// A receive through the connection; remembers whether it met the peer's orderly close.
std::int32_t receive(WexoHttpRef* http, char* into, std::int32_t room)
{
    const std::int32_t received = WexoSSLRecv(http->ssl, into, room);
    http->lastTransfer = received;
    http->peerClosed = received < 0 && WexoSSLStat(http->ssl, WexoLibSel("fail"), nullptr, 0) == 0;
    if (received > 0)
        renewDeadline(http);
    return received;
}

// "/" unless the path begins with one; the host line in its two forms.
std::int32_t writeHeader(WexoHttpRef* http, const char* path)
{
    if (http->fill != 0)
        ++http->pipelined;
    char* out = http->buffer + http->fill;
    const std::int32_t room = http->size - http->fill;
    std::int32_t at = 0;
    auto add = [&](const char* format, auto... arguments) {
        const std::int32_t rest = at < room ? room - at : 0;
        at += WexoLibPrintf(out + (at < room ? at : room), rest, format, arguments...);
    };
    add("%s %s%s HTTP/1.1\r\n", kMethods[http->kind], path[0] == '/' ? "" : "/", path);
    const bool viaProxy = http->targetHost[0] != '\0';
    const char* host = viaProxy ? http->targetHost : http->host;
    const std::int32_t port = viaProxy ? http->targetPort : http->port;
    const std::int32_t secure = viaProxy ? http->targetSecure : http->secure;
    if (port == 80 || (secure && port == 443))
        add("Host: %s\r\n", host);
    else
        add("Host: %s:%d\r\n", host, port);
    if (http->requestBodyLength == -1)
        add("Transfer-Encoding: chunked\r\n");
    else if (http->requestBodyLength > 0)
        add("Content-Length: %lld\r\n", static_cast<long long>(http->requestBodyLength));
    else if (hasBody(http->kind))
        add("Content-Length: 0\r\n");
    if (http->keepAliveCount == 0)
        add("Connection: Close\r\n");
    const bool append = http->append && http->append[0] && !http->skipAppend;
    if (!append || !WexoLibStrIStr(http->append, "User-Agent:"))
        add("User-Agent: WexoHttp %d.%d/WX %d.%d.%d.%d.%d (Windows)\r\n", 1, 3, 15, 1, 5, 0, 1);
    if (append)
        add("%s", http->append);
    else
        add("Accept: */*\r\n");
    WexoHttpCustomHeaderCallback custom = http->requestCustom ? http->requestCustom : http->clientCustom;
    if (custom && at < room) {
        void* user = http->requestCustom ? http->requestUser : http->clientUser;
        const std::int32_t result = custom(http, out, room, nullptr, 0, user);
        if (result < 0)
            return result;
        at = result > 0 ? result : WexoLibStrNLen(out, room);
    }
    add("\r\n");
    if (at >= room) {
        http->overflow = at;
        out[0] = '\0';
        return kHeaderTooLarge;
    }
    WexoLibStrCopySub(http->requestText, kTextSize, out, at < kTextSize - 1 ? at : kTextSize - 1);
    http->fill += at;
    http->requestEnd = http->fill;
    return 0;
}

// Splits a proxy text, which may be a host and port alone.
const char* splitProxy(const char* proxy, char* host, std::int32_t* port, std::int32_t* secure)
{
    char url[300];
    if (std::strstr(proxy, "://"))
        WexoLibStrCopy(url, proxy, sizeof url);
    else
        WexoLibPrintf(url, sizeof url, "http://%s", proxy);
    WexoLibUrlSplitFull(url, nullptr, 0, host, 256, port, secure, nullptr);
    return proxy;
}

std::int32_t formRequest(WexoHttpRef* http, const char* url, const char* data, std::int64_t length, std::int32_t kind)
{
    const std::int32_t previousState = http->state;
    if (http->state != kIdle)
        resetRequest(http);
    restoreMainBuffer(http);
    http->kind = kind;
    const char* proxy = gProxy[0] ? gProxy : http->proxy;
    if (http->fill == 0)
        http->newConnection = 0;

    char host[256] = "";
    char scheme[32] = "";
    std::int32_t port = 80;
    std::int32_t secure = 0;
    std::int32_t portGiven = 0;
    const char* path = nullptr;
    if (proxy[0]) {
        splitProxy(proxy, host, &port, &secure);
    } else {
        path = WexoLibUrlSplitFull(url, scheme, sizeof scheme, host, sizeof host, &port, &secure, &portGiven);
        if (!scheme[0] && port == 443 && portGiven)
            port = 80;
    }
    if (secure != http->secure || WexoLibStrICmp(host, http->host) != 0 || port != http->port) {
        http->keepAliveCount = http->keepAliveSetting;
        http->secure = secure;
        WexoLibStrCopy(http->host, host, sizeof http->host);
        http->port = port;
        http->newConnection = 1;
    } else if (WexoSSLStat(http->ssl, WexoLibSel("stat"), nullptr, 0) < 0 || (previousState != kIdle && previousState != kDone)
               || (!http->reuseForBodies && hasBody(kind))) {
        http->newConnection = 1;
    }
    if (proxy[0]) {
        char targetHost[256] = "";
        std::int32_t targetPort = 80;
        std::int32_t targetSecure = 0;
        path = WexoLibUrlSplitFull(url, nullptr, 0, targetHost, sizeof targetHost, &targetPort, &targetSecure, nullptr);
        if (WexoLibStrICmp(targetHost, http->targetHost) != 0 || targetPort != http->targetPort
            || targetSecure != http->targetSecure)
            http->newConnection = 1;
        WexoLibStrCopy(http->targetHost, targetHost, sizeof http->targetHost);
        http->targetPort = targetPort;
        http->targetSecure = targetSecure;
    } else {
        http->targetHost[0] = '\0';
    }

    const std::int32_t written = writeHeader(http, path ? path : "");
    if (written < 0)
        return written;

    std::int32_t result = 0;
    if (data && length > 0) {
        const std::int64_t room = http->size - http->fill;
        const std::int32_t taken = static_cast<std::int32_t>(length < room ? length : room);
        std::memcpy(http->buffer + http->fill, data, static_cast<size_t>(taken));
        http->fill += taken;
        result = taken;
    } else if (!data) {
        result = length > 0 ? static_cast<std::int32_t>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length) : 0;
    }

    http->head = kind == kWexoHttpHead;
    if (proxy[0] && http->targetSecure) {
        http->savedBuffer = http->buffer;
        http->savedFill = http->fill;
        std::int32_t at = WexoLibPrintf(http->connectBuffer, sizeof http->connectBuffer, "%s %s:%d HTTP/1.1\r\n",
                                        kMethods[7], http->targetHost, http->targetPort);
        at += WexoLibPrintf(http->connectBuffer + at, static_cast<std::int32_t>(sizeof http->connectBuffer) - at,
                            "Host: %s:%d\r\n\r\n", http->targetHost, http->targetPort);
        http->buffer = http->connectBuffer;
        http->fill = at < static_cast<std::int32_t>(sizeof http->connectBuffer) ? at : 0;
        http->tunnelWanted = 1;
    } else {
        http->tunnelWanted = 0;
    }
    return result;
}

void update(WexoHttpRef* http);

void startRequest(WexoHttpRef* http)
{
    if (!http->newConnection) {
        char probe[2];
        if (WexoSSLRecv(http->ssl, probe, 1) != 0)
            http->newConnection = 1;
    }
    if (http->tunnelWanted) {
        if (http->newConnection) {
            http->tunnelPending = 1;
        } else {
            restoreMainBuffer(http);
            http->tunnelPending = 0;
        }
    }
    renewDeadline(http);
    if (http->newConnection) {
        closeConnection(http);
        const std::int32_t connected = WexoSSLConnect(http->ssl, http->secure, http->host, 0, http->port);
        http->disconnected = 0;
        if (connected < 0) {
            // A connection that cannot even start fails now rather than after the time-out.
            failWithTls(http);
            if (http->tlsFailure == 0)
                http->tlsFailure = connected;
            if (http->tlsResult == 0)
                http->tlsResult = static_cast<std::int32_t>(WexoLibResultCode(130, connected, 1));
        } else {
            http->state = kConnecting;
        }
    } else {
        http->state = kSending;
    }
    if (http->keepAliveCount == 0)
        http->closeAfter = 1;
    ++http->keepAliveCount;
    update(http);
}

void sendPending(WexoHttpRef* http)
{
    if (http->fill <= 0)
        return;
    const std::int32_t sent = WexoSSLSend(http->ssl, http->buffer + http->position, http->fill);
    http->lastTransfer = sent;
    if (sent < 0) {
        failWithTls(http);
        http->fill = 0;
        return;
    }
    if (sent > 0) {
        renewDeadline(http);
        http->position += sent;
        http->fill -= sent;
        if (http->fill == 0)
            http->position = 0;
    }
}

// A reused connection that died before answering: once more on a new one, unless the request
// already had a new connection or is a POST.
bool retryOnNewConnection(WexoHttpRef* http)
{
    if (http->newConnection || http->kind == kWexoHttpPost)
        return false;
    http->newConnection = 1;
    http->keepAliveCount = 1;
    http->position = 0;
    http->fill = http->requestEnd;
    http->firstLineCount = 0;
    closeConnection(http);
    if (WexoSSLConnect(http->ssl, http->secure, http->host, 0, http->port) < 0)
        return false;
    http->disconnected = 0;
    renewDeadline(http);
    http->state = kConnecting;
    return true;
}

void awaitFirstLine(WexoHttpRef* http)
{
    sendPending(http);
    if (http->state != kAwaitingLine)
        return;
    while (http->firstLineCount < 64) {
        const std::int32_t count = http->firstLineCount;
        if (count >= 2 && http->responseText[count - 2] == '\r' && http->responseText[count - 1] == '\n')
            break;
        char byte = 0;
        const std::int32_t received = receive(http, &byte, 1);
        if (received == 0)
            return;
        if (received < 0) {
            if (!retryOnNewConnection(http)) {
                if (http->peerClosed)
                    http->state = kFailed;
                else
                    failWithTls(http);
                http->fill = 0;
            }
            return;
        }
        http->responseText[http->firstLineCount++] = byte;
        http->responseText[http->firstLineCount] = '\0';
    }
    const std::int32_t status = WexoLibStatusCode(http->responseText);
    if (http->requestBodyLength == -1 && status != 100 && (status < 200 || status > 299))
        http->requestBodyLength = 0;
    if (http->requestBodyLength == -1 || http->fill > 0)
        return;
    std::memcpy(http->buffer, http->responseText, static_cast<size_t>(http->firstLineCount));
    http->position = 0;
    http->fill = http->firstLineCount;
    http->state = kReceivingHeader;
}

std::int64_t parseLength(const char* text, bool* valid)
{
    std::int64_t value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
        if (value > (INT64_MAX - 9) / 10) {
            *valid = false;
            return 0;
        }
        value = value * 10 + (*text - '0');
    }
    while (*text == ' ' || *text == '\t')
        ++text;
    *valid = digits > 0 && *text == '\0';
    return value;
}

void redirect(WexoHttpRef* http);

void parseHeader(WexoHttpRef* http)
{
    char* text = http->buffer;
    const char* end = nullptr;
    for (std::int32_t i = 0; i + 3 < http->fill; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') {
            end = text + i;
            break;
        }
    }
    if (!end) {
        if (http->lastTransfer < 0)
            http->state = kFailed;
        else if (http->fill >= http->size)
            http->overflow = http->size + 1;
        return;
    }
    const std::int32_t headerLength = static_cast<std::int32_t>(end - text) + 4;
    http->headerLength = headerLength;
    text[headerLength - 2] = '\0';
    if (http->headerCheck && std::strncmp(text, "HTTP", 4) != 0) {
        http->state = kFailed;
        return;
    }
    http->http10 = std::strncmp(text, "HTTP/1.0", 8) == 0;
    http->status = WexoLibStatusCode(text);

    char value[64];
    http->chunked = 0;
    http->responseBodyLength = -1;
    // Every Content-Length line must give the same length: with two different ones the body's end
    // is unknown, and taking either leaves the rest to be read as the next response.
    // A length that is not a number cannot frame it either.
    for (const char* found = WexoLibHeaderFind(text, "content-length"); found;
         found = WexoLibHeaderFind(found, "content-length")) {
        bool valid = false;
        const std::int64_t length = WexoLibHeaderCopyValue(found, value, sizeof value, &found) == 0
            ? parseLength(value, &valid)
            : 0;
        if (!valid || (http->responseBodyLength >= 0 && length != http->responseBodyLength)) {
            http->state = kFailed;
            return;
        }
        http->responseBodyLength = length;
    }
    if (WexoLibHeaderGet(http, text, "last-modified", value, sizeof value, nullptr) == 0)
        http->lastModified = static_cast<std::int32_t>(WexoLibParseDateText(value));
    else
        http->lastModified = 0;
    if (WexoLibHeaderGet(http, text, "transfer-encoding", value, sizeof value, nullptr) == 0)
        http->chunked = WexoLibStrICmp(value, "chunked") == 0;
    if (!http->closeAfter && WexoLibHeaderGet(http, text, "connection", value, sizeof value, nullptr) == 0
        && WexoLibStrICmp(value, "close") == 0) {
        http->closeAfter = 1;
        if (http->pipelined) {
            http->pipelined = 0;
            http->pipelineLost = 1;
        }
    }
    const bool informational = http->status >= 100 && http->status <= 199;
    WexoLibStrCopySub(http->responseText, kTextSize, text, headerLength - 2 < kTextSize - 1 ? headerLength - 2 : kTextSize - 1);
    if (informational) {
        http->informational = http->status;
        WexoLibStrCopy(http->informationalText, http->responseText, kTextSize);
    }
    const bool connectAnswer = http->buffer == http->connectBuffer;
    if (!connectAnswer) {
        WexoHttpReceiveHeaderCallback receiveCallback = http->requestReceive ? http->requestReceive : http->clientReceive;
        if (receiveCallback)
            receiveCallback(http, text, headerLength - 2, http->requestReceive ? http->requestUser : http->clientUser);
    }
    http->position = headerLength;
    http->afterHeader = http->fill - headerLength;
    if (http->http10 && http->responseBodyLength == 0 && http->afterHeader > 0)
        http->responseBodyLength = -1;
    if (http->head || http->status == 204 || http->status == 304
        || (!http->chunked && http->responseBodyLength >= 0 && http->afterHeader >= http->responseBodyLength))
        http->state = kDone;
    else
        http->state = kReceivingBody;
    if (informational) {
        std::memmove(http->buffer, http->buffer + headerLength, static_cast<size_t>(http->fill - headerLength));
        http->fill -= headerLength;
        http->position = 0;
        http->afterHeader = 0;
        http->state = kReceivingHeader;
        return;
    }
    if (http->status >= 300 && http->status <= 399 && !connectAnswer) {
        redirect(http);
        return;
    }
    if (http->tunnelPending && http->state == kReceivingBody) {
        const std::int32_t started = WexoSSLControl(http->ssl, WexoLibSel("secu"), 0, 0, nullptr);
        if (started < 0) {
            failWithTls(http);
            if (http->tlsFailure == 0)
                http->tlsFailure = started;
            return;
        }
        WexoSSLControl(http->ssl, WexoLibSel("host"), 0, 0, http->targetHost);
        restoreMainBuffer(http);
        ++http->keepAliveCount;
        http->position = 0;
        http->newConnection = 0;
        http->state = kConnecting;
        http->tunnelPending = 0;
    }
}

void redirect(WexoHttpRef* http)
{
    const std::int32_t status = http->status;
    if (status == 300 || status == 304)
        return;
    std::int32_t kind = http->kind;
    if (kind != kWexoHttpGet && kind != kWexoHttpHead) {
        if (status != 302 && status != 303)
            return;
        kind = kWexoHttpGet;
    }
    char url[2048];
    if (WexoHttpLocation(http, http->buffer, url, sizeof url, nullptr) != 0) {
        http->state = kFailed;
        return;
    }
    char scheme[32] = "";
    char host[256] = "";
    std::int32_t port = 0;
    std::int32_t secure = 0;
    WexoLibUrlSplitFull(url, scheme, sizeof scheme, host, sizeof host, &port, &secure, nullptr);
    if (WexoLibStrICmp(scheme, "https") != 0 && WexoLibStrICmp(scheme, "http") != 0)
        return;
    const bool wasSecure = http->targetHost[0] ? http->targetSecure : http->secure;
    if (wasSecure && !secure)
        return; // never from a secure server to a plain one: that response is final
    if (http->redirectLimit == 0)
        return;
    if (++http->redirects > http->redirectLimit) {
        http->state = kFailed;
        return;
    }
    const char* currentHost = http->targetHost[0] ? http->targetHost : http->host;
    const bool otherHost = WexoLibStrICmp(host, currentHost) != 0;
    if (http->closeAfter)
        closeConnection(http);
    http->pipelined = 0;
    http->pipelineLost = 0;
    http->requestBodyLength = 0;
    http->skipAppend = http->skipAppend || otherHost;
    http->state = kIdle; // nothing of the old response is kept
    const std::int32_t redirects = http->redirects;
    resetRequest(http);
    http->redirects = redirects;
    if (formRequest(http, url, nullptr, 0, kind) < 0) {
        http->state = kFailed;
        return;
    }
    startRequest(http);
}

// The hexadecimal size at the start of a chunk line; -1 when it is not one or too large.
std::int64_t chunkSize(const char* line, const char* end)
{
    std::int64_t size = 0;
    int digits = 0;
    for (; line < end; ++line, ++digits) {
        const char c = *line;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            break;
        size = size * 16 + digit;
        if (size > 0x7FFFFFFF)
            return -1;
    }
    return digits > 0 ? size : -1;
}

const char* findLineEnd(const char* from, const char* end)
{
    for (const char* at = from; at + 1 < end; ++at) {
        if (at[0] == '\r' && at[1] == '\n')
            return at;
    }
    return nullptr;
}

// Bytes of the current chunk that can be given now (at most `limit`), reading size lines and the
// last chunk as they come.
std::int32_t chunkAvailable(WexoHttpRef* http, std::int32_t limit)
{
    http->chunkIncomplete = 0;
    const char* end = http->buffer + http->fill;
    if (http->chunkRemaining == 0) {
        if (http->bodyEndSeen)
            return 0;
        const char* line = http->buffer + http->position;
        const char* lineEnd = findLineEnd(line, end);
        if (!lineEnd) {
            if (http->fill >= http->size)
                http->chunkIncomplete = 1;
            return 0;
        }
        const std::int64_t size = chunkSize(line, lineEnd);
        if (size < 0) {
            http->state = kFailed;
            return 0;
        }
        if (size == 0) {
            // The last chunk: skip its trailer lines through the empty one.
            const char* at = lineEnd + 2;
            for (;;) {
                const char* trailerEnd = findLineEnd(at, end);
                if (!trailerEnd) {
                    if (http->fill >= http->size)
                        http->chunkIncomplete = 1;
                    return 0;
                }
                const bool empty = trailerEnd == at;
                at = trailerEnd + 2;
                if (empty)
                    break;
            }
            http->position = static_cast<std::int32_t>(at - http->buffer);
            http->bodyEndSeen = 1;
            http->responseBodyLength = http->delivered;
            http->state = kDone;
            return 0;
        }
        http->position = static_cast<std::int32_t>(lineEnd + 2 - http->buffer);
        http->chunkRemaining = size;
    }
    std::int64_t available = http->fill - http->position;
    if (available >= http->chunkRemaining) {
        available = http->chunkRemaining;
        // The chunk's last byte waits for its line end, so that taking it can also skip that.
        if (http->fill - http->position < http->chunkRemaining + 2) {
            available -= 1;
            http->chunkIncomplete = 1;
        }
    }
    return static_cast<std::int32_t>(available < limit ? available : limit);
}

void receiveBody(WexoHttpRef* http)
{
    while (http->state == kReceivingBody && !http->closedInChunks) {
        if (http->position == http->fill && http->fill > 0) {
            http->position = 0;
            http->fill = 0;
        }
        const std::int32_t room = http->size - http->fill;
        if (room <= 0)
            return;
        const std::int32_t received = receive(http, http->buffer + http->fill, room);
        if (received == 0)
            return;
        if (received > 0) {
            http->fill += received;
            http->afterHeader += received;
            if (!http->chunked && http->responseBodyLength >= 0 && http->afterHeader >= http->responseBodyLength)
                http->state = kDone;
            continue;
        }
        if (http->peerClosed && !http->chunked
            && (http->responseBodyLength < 0 || http->afterHeader == http->responseBodyLength)) {
            http->responseBodyLength = http->afterHeader;
            http->closeAfter = 1;
            http->state = kDone;
        } else if (http->peerClosed && http->chunked) {
            // Whether the last chunk came is known once what is buffered has been decoded.
            http->closedInChunks = 1;
        } else if (http->peerClosed) {
            // A body cut short before its length is a failure.
            http->state = kFailed;
        } else {
            failWithTls(http);
        }
        return;
    }
}

// A 204 or 304 answer ends at its header, whatever length or coding it declares: waiting for the
// body it names would wait for bytes that never come, past every time-out.
bool bodylessStatus(const WexoHttpRef* http)
{
    return http->status == 204 || http->status == 304;
}

bool bodyComplete(const WexoHttpRef* http)
{
    if (bodylessStatus(http))
        return true;
    if (http->chunked)
        return http->bodyEndSeen;
    return http->responseBodyLength >= 0 && http->delivered >= http->responseBodyLength;
}

std::int32_t take(WexoHttpRef* http, char* buffer, std::int32_t minimum, std::int32_t maximum)
{
    if (http->state == kFailed)
        return http->timedOut ? kTimedOut : kRequestFailed;
    if (http->overflow)
        return kHeaderTooLarge;
    if (http->state != kReceivingBody && http->state != kDone)
        return kNoHeaderYet;
    if (http->head)
        return kHeadRequest;
    if (maximum == 0)
        return http->state == kDone && bodyComplete(http) ? kBodyComplete : 0;
    if (maximum < 0)
        return 0;
    std::int32_t low = minimum > 1 ? minimum : 1;
    if (low > http->size)
        low = http->size;
    std::int32_t high = maximum > minimum ? maximum : minimum;
    if (high > http->size)
        high = http->size;

    if (http->size - http->position < low || http->chunkIncomplete) {
        std::memmove(http->buffer, http->buffer + http->position, static_cast<size_t>(http->fill - http->position));
        http->fill -= http->position;
        http->position = 0;
        receiveBody(http);
    }
    std::int64_t available = 0;
    if (bodylessStatus(http)) {
        available = 0;
    } else if (http->chunked) {
        available = chunkAvailable(http, high);
        if (available == 0 && http->state == kReceivingBody && http->closedInChunks) {
            // Closed before the last chunk: the body is cut short.
            http->state = kFailed;
            closeConnection(http);
        }
        if (http->state == kFailed)
            return kRequestFailed;
    } else {
        available = http->fill - http->position < high ? http->fill - http->position : high;
    }
    if (!http->chunked && http->responseBodyLength >= 0) {
        const std::int64_t rest = http->responseBodyLength - http->delivered;
        if (available > rest)
            available = rest;
    }
    if (available <= 0)
        return http->state == kDone && (bodyComplete(http) || http->responseBodyLength < 0) ? kBodyComplete : 0;
    const bool wholeBodyHere = http->state == kDone
        || (!http->chunked && http->responseBodyLength >= 0 && http->delivered + available >= http->responseBodyLength);
    if (available < low && !wholeBodyHere)
        return 0;
    const std::int32_t piece = static_cast<std::int32_t>(available);
    if (buffer)
        std::memcpy(buffer, http->buffer + http->position, static_cast<size_t>(piece));
    http->position += piece;
    http->delivered += piece;
    if (http->chunked) {
        http->chunkRemaining -= piece;
        if (http->chunkRemaining == 0)
            http->position += 2;
    }
    return piece;
}

void deliverToCallback(WexoHttpRef* http)
{
    if (!http->write)
        return;
    const WexoHttpWriteInfo info { http->kind, http->status };
    if (http->state == kReceivingBody || http->state == kDone) {
        char piece[kPieceMax];
        for (;;) {
            const std::int32_t n = take(http, piece, 1, kPieceMax);
            if (n <= 0)
                break;
            http->write(http, &info, piece, n, http->requestUser);
            if (!http->write)
                return;
        }
    }
    std::int32_t closing = 0;
    if (http->state == kDone && (http->head || take(http, nullptr, 0, 0) == kBodyComplete))
        closing = http->head ? 1 : -1;
    else if (http->state == kFailed)
        closing = http->timedOut ? -7 : -2;
    if (closing == 0)
        return;
    WexoHttpWriteCallback write = http->write;
    void* user = http->requestUser;
    http->write = nullptr;
    http->requestCustom = nullptr;
    http->requestReceive = nullptr;
    http->requestUser = nullptr;
    write(http, &info, nullptr, closing, user);
}

void update(WexoHttpRef* http)
{
    if (http->state >= kConnecting && http->state <= kReceivingBody && now() - http->deadline >= 0) {
        http->state = kFailed;
        http->timedOut = 1;
    }
    if (http->state == kConnecting) {
        const std::int32_t status = WexoSSLStat(http->ssl, WexoLibSel("stat"), nullptr, 0);
        if (status > 0) {
            renewDeadline(http);
            http->state = kSending;
            http->alive = 1;
        } else if (status < 0) {
            failWithTls(http);
        }
    }
    if (http->state == kSending) {
        const bool hadOutput = http->fill > 0;
        sendPending(http);
        if (http->state == kSending && hadOutput && http->fill == 0) {
            http->position = 0;
            http->firstLineCount = 0;
            http->state = kAwaitingLine;
        } else if (http->state == kSending && !hadOutput) {
            http->state = kAwaitingLine;
        }
    }
    if (http->state == kAwaitingLine)
        awaitFirstLine(http);
    for (int rounds = 0; http->state == kReceivingHeader && rounds < 4; ++rounds) {
        if (http->fill < http->size) {
            const std::int32_t received = receive(http, http->buffer + http->fill, http->size - http->fill);
            if (received > 0) {
                http->fill += received;
            } else if (received < 0 && (!http->peerClosed || http->fill <= 4)) {
                if (http->peerClosed)
                    http->state = kFailed;
                else
                    failWithTls(http);
                break;
            }
        }
        if (http->state == kReceivingHeader && http->fill > 4) {
            const std::int32_t before = http->fill;
            parseHeader(http);
            if (http->state == kReceivingHeader && http->fill == before)
                break; // waiting for more of the header
        } else {
            break;
        }
    }
    if (http->state == kReceivingBody)
        receiveBody(http);
    deliverToCallback(http);
    if (http->state == kFailed)
        closeConnection(http);
    if (http->state == kDone) {
        if (http->pipelining && http->pipelined) {
            if (bodyComplete(http) && http->nextResponse) {
                std::memmove(http->buffer, http->buffer + http->position, static_cast<size_t>(http->fill - http->position));
                http->fill -= http->position;
                http->position = 0;
                http->state = kReceivingHeader;
                --http->pipelined;
                http->responseBodyLength = 0;
                http->requestBodyLength = 0;
                http->delivered = 0;
                http->headerLength = 0;
                http->afterHeader = 0;
                http->chunkRemaining = 0;
                http->bodyEndSeen = 0;
                http->nextResponse = 0;
                renewDeadline(http);
            }
        } else if (http->closeAfter) {
            closeConnection(http);
        }
        if (http->alive && WexoSSLStat(http->ssl, WexoLibSel("stat"), nullptr, 0) < 1)
            closeConnection(http);
    }
}

std::int32_t request(WexoHttpRef* http, const char* url, const char* data, std::int64_t length, std::int32_t kind)
{
    if (kind == kWexoHttpGet || kind == kWexoHttpHead || kind == kWexoHttpDelete || kind == kWexoHttpOptions) {
        http->redirects = 0;
        http->requestBodyLength = 0;
    } else {
        if (data && length <= 0)
            length = static_cast<std::int64_t>(std::strlen(data));
        http->requestBodyLength = length;
    }
    http->skipAppend = 0;
    const std::int32_t result = formRequest(http, url, data, length, kind);
    if (result < 0)
        return result;
    if (kind == kWexoHttpGet && http->pipelining)
        return result;
    startRequest(http);
    return result;
}

} // namespace

WexoHttpRef* WexoHttpCreate(std::int32_t bufferSize)
{
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* http = static_cast<WexoHttpRef*>(WexonetMemAlloc(static_cast<std::int32_t>(sizeof(WexoHttpRef)), kTag, groupId, groupUser));
    if (!http)
        return nullptr;
    std::memset(http, 0, sizeof *http);
    http->groupId = groupId;
    http->groupUser = groupUser;
    http->size = bufferSize > kMinBuffer ? bufferSize : kMinBuffer;
    http->buffer = static_cast<char*>(WexonetMemAlloc(http->size + 1, kTag, groupId, groupUser));
    http->ssl = WexoSSLCreate();
    if (!http->buffer || !http->ssl || WexoCritInit(&http->lock, "WexoHttp") != 0) {
        WexoSSLDestroy(http->ssl);
        WexonetMemFree(http->buffer, kTag, groupId, groupUser);
        WexonetMemFree(http, kTag, groupId, groupUser);
        return nullptr;
    }
    http->status = -1;
    http->redirectLimit = 3;
    http->timeout = 30000;
    http->verbosity = 1;
    http->headerCheck = 1;
    http->disconnected = 1;
    return http;
}

void WexoHttpDestroy(WexoHttpRef* http)
{
    if (!http)
        return;
    WexoSSLDestroy(http->ssl);
    restoreMainBuffer(http);
    WexonetMemFree(http->buffer, kTag, http->groupId, http->groupUser);
    WexonetMemFree(http->append, kTag, http->groupId, http->groupUser);
    WexoCritKill(&http->lock);
    WexonetMemFree(http, kTag, http->groupId, http->groupUser);
}

void WexoHttpSetCallbacks(WexoHttpRef* http, WexoHttpCustomHeaderCallback custom, WexoHttpReceiveHeaderCallback receive,
                          void* user)
{
    http->clientCustom = custom;
    http->clientReceive = receive;
    http->clientUser = user;
}

std::int32_t WexoHttpGet(WexoHttpRef* http, const char* url, std::int32_t headOnly)
{
    if (!url) {
        if (http->fill > 0 && http->state == kIdle)
            startRequest(http);
        return 0;
    }
    return request(http, url, nullptr, 0, headOnly ? kWexoHttpHead : kWexoHttpGet);
}

std::int32_t WexoHttpPost(WexoHttpRef* http, const char* url, const char* data, std::int64_t length, std::int32_t asPut)
{
    return request(http, url, data, length, asPut ? kWexoHttpPut : kWexoHttpPost);
}

std::int32_t WexoHttpPatch(WexoHttpRef* http, const char* url, const char* data, std::int64_t length)
{
    return request(http, url, data, length, kWexoHttpPatch);
}

std::int32_t WexoHttpDelete(WexoHttpRef* http, const char* url)
{
    return request(http, url, nullptr, 0, kWexoHttpDelete);
}

std::int32_t WexoHttpOptions(WexoHttpRef* http, const char* url)
{
    return request(http, url, nullptr, 0, kWexoHttpOptions);
}

std::int32_t WexoHttpRequest(WexoHttpRef* http, const char* url, const char* data, std::int64_t length,
                             std::int32_t kind, WexoHttpWriteCallback write, WexoHttpCustomHeaderCallback custom,
                             WexoHttpReceiveHeaderCallback receive, void* user)
{
    if (kind < kWexoHttpHead || kind > kWexoHttpPatch)
        return -1;
    http->write = write;
    http->requestCustom = custom;
    http->requestReceive = receive;
    http->requestUser = user;
    return request(http, url, data, length, kind);
}

std::int32_t WexoHttpSend(WexoHttpRef* http, const char* data, std::int32_t length)
{
    if (http->state < kAwaitingLine)
        return 0;
    if (http->state > kAwaitingLine)
        return -1;
    Lock lock(http);
    if (length > http->size)
        length = http->size;
    if (http->requestBodyLength == -1) {
        const std::int32_t room = http->size - http->position - http->fill;
        std::int32_t taken = 0;
        char* out = http->buffer + http->position + http->fill;
        if (length <= 0) {
            if (room >= 5) {
                std::memcpy(out, "0\r\n\r\n", 5);
                http->fill += 5;
                http->requestBodyLength = 0;
            }
        } else {
            taken = length < room - 15 ? length : room - 15;
            if (taken > 0) {
                const std::int32_t at = WexoLibPrintf(out, room, "%x\r\n", static_cast<unsigned>(taken));
                std::memcpy(out + at, data, static_cast<size_t>(taken));
                std::memcpy(out + at + taken, "\r\n", 2);
                http->fill += at + taken + 2;
            } else {
                taken = 0;
            }
        }
        sendPending(http);
        return taken;
    }
    const std::int32_t sent = WexoSSLSend(http->ssl, data, length);
    http->lastTransfer = sent;
    if (sent > 0)
        renewDeadline(http);
    else if (sent < 0)
        failWithTls(http);
    return sent;
}

std::int32_t WexoHttpRecv(WexoHttpRef* http, char* buffer, std::int32_t minimum, std::int32_t maximum)
{
    Lock lock(http);
    return take(http, buffer, minimum, maximum);
}

std::int32_t WexoHttpReceiveAll(WexoHttpRef* http, char* buffer, std::int32_t size)
{
    Lock lock(http);
    for (;;) {
        const std::int32_t room = size - http->receiveAllCount - 1;
        const std::int32_t n = room > 0 ? take(http, buffer + http->receiveAllCount, 1, room) : 0;
        if (n > 0) {
            http->receiveAllCount += n;
            continue;
        }
        if (n == kBodyComplete) {
            buffer[http->receiveAllCount] = '\0';
            return http->receiveAllCount;
        }
        if (n == 0)
            return room > 0 ? kNoHeaderYet : kBufferFilled;
        return n;
    }
}

void WexoHttpUpdate(WexoHttpRef* http)
{
    WexoSSLUpdate(http->ssl);
    Lock lock(http);
    update(http);
}

void WexoHttpAbort(WexoHttpRef* http)
{
    Lock lock(http);
    closeConnection(http);
    resetRequest(http);
    restoreMainBuffer(http);
    http->fill = 0;
}

std::int32_t WexoHttpCanReuse(WexoHttpRef* http, const char* url)
{
    if (!http->alive)
        return 0;
    if (WexoSSLStat(http->ssl, WexoLibSel("stat"), nullptr, 0) <= 0) {
        http->alive = 0;
        return 0;
    }
    char host[256] = "";
    std::int32_t port = 0;
    std::int32_t secure = 0;
    WexoLibUrlSplitFull(url, nullptr, 0, host, sizeof host, &port, &secure, nullptr);
    return http->keepAliveCount > 0 && port == http->port && secure == http->secure && WexoLibStrICmp(host, http->host) == 0
        ? 1
        : 0;
}

std::int32_t WexoHttpLocation(WexoHttpRef* http, const char* header, char* buffer, std::int32_t size, const char** end)
{
    const char* value = WexoLibHeaderFind(header, "location");
    if (!value)
        return -1;
    const std::int32_t valueSize = WexoLibHeaderCopyValue(value, nullptr, 0, end);
    if (valueSize <= 0)
        return -1;
    char prefix[300] = "";
    bool absolute = false;
    {
        // Only the value's own text counts: "://" further down the header is another line's.
        const char* lineEnd = value;
        while (*lineEnd && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        for (const char* at = value; at + 2 < lineEnd && !absolute; ++at)
            absolute = at[0] == ':' && at[1] == '/' && at[2] == '/';
    }
    if (!absolute && http) {
        const bool viaProxy = http->targetHost[0] != '\0';
        const char* host = viaProxy ? http->targetHost : http->host;
        const std::int32_t port = viaProxy ? http->targetPort : http->port;
        const std::int32_t secure = viaProxy ? http->targetSecure : http->secure;
        const char* scheme = secure ? "https" : "http";
        if (port == 80 || (secure && port == 443))
            WexoLibPrintf(prefix, sizeof prefix, "%s://%s", scheme, host);
        else
            WexoLibPrintf(prefix, sizeof prefix, "%s://%s:%d", scheme, host, port);
        if (*value != '/')
            WexoLibStrCat(prefix, "/", sizeof prefix);
    }
    const std::int32_t prefixLength = static_cast<std::int32_t>(std::strlen(prefix));
    const std::int32_t needed = prefixLength + valueSize;
    if (!buffer)
        return needed;
    if (size < needed) {
        if (size > 0)
            buffer[0] = '\0';
        return -1;
    }
    std::memcpy(buffer, prefix, static_cast<size_t>(prefixLength));
    return WexoLibHeaderCopyValue(value, buffer + prefixLength, size - prefixLength, end);
}

std::int32_t WexoHttpControl(WexoHttpRef* http, std::int32_t selector, std::int32_t value, std::int32_t value2,
                             void* pointer)
{
    switch (selector) {
    case WexoLibSel("apnd"): {
        const char* text = static_cast<const char*>(pointer);
        if (!text || !text[0]) {
            if (http->append)
                http->append[0] = '\0';
            return 0;
        }
        if (http->append && std::strcmp(http->append, text) == 0)
            return 0;
        const std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
        if (!http->append || http->appendCapacity < length + 3) {
            WexonetMemFree(http->append, kTag, http->groupId, http->groupUser);
            http->append = static_cast<char*>(WexonetMemAlloc(length + 3, kTag, http->groupId, http->groupUser));
            http->appendCapacity = http->append ? length + 3 : 0;
            if (!http->append)
                return -1;
        }
        std::memcpy(http->append, text, static_cast<size_t>(length) + 1);
        if (length < 2 || std::strcmp(text + length - 2, "\r\n") != 0)
            std::memcpy(http->append + length, "\r\n", 3);
        return 0;
    }
    case WexoLibSel("disc"):
        closeConnection(http);
        return 0;
    case WexoLibSel("gpxy"):
        WexoLibStrCopy(gProxy, pointer ? static_cast<const char*>(pointer) : "", sizeof gProxy);
        return 0;
    case WexoLibSel("hver"):
        http->headerCheck = value != 0;
        return WexoSSLControl(http->ssl, selector, value, value2, pointer);
    case WexoLibSel("ires"): {
        const std::int32_t size = value > kMinBuffer ? value : kMinBuffer;
        char* fresh = static_cast<char*>(WexonetMemAlloc(size + 1, kTag, http->groupId, http->groupUser));
        if (!fresh)
            return -1;
        Lock lock(http);
        char* current = http->savedBuffer ? http->savedBuffer : http->buffer;
        const std::int32_t unread = http->savedBuffer ? http->savedFill : http->fill - http->position;
        const std::int32_t kept = unread < size ? unread : size;
        std::memcpy(fresh, current + (http->savedBuffer ? 0 : http->position), static_cast<size_t>(kept));
        WexonetMemFree(current, kTag, http->groupId, http->groupUser);
        if (http->savedBuffer) {
            http->savedBuffer = fresh;
            http->savedFill = kept;
        } else {
            http->buffer = fresh;
            http->fill = kept;
            http->position = 0;
        }
        http->size = size;
        http->overflow = 0;
        return 0;
    }
    case WexoLibSel("keep"):
        http->keepAliveSetting = value;
        http->keepAliveCount = value;
        return 0;
    case WexoLibSel("pipe"):
        http->pipelining = value != 0;
        return 0;
    case WexoLibSel("pnxt"):
        http->nextResponse = 1;
        return 0;
    case WexoLibSel("prxy"):
        WexoLibStrCopy(http->proxy, pointer ? static_cast<const char*>(pointer) : "", sizeof http->proxy);
        return 0;
    case WexoLibSel("rmax"):
        http->redirectLimit = value;
        return 0;
    case WexoLibSel("rput"):
        http->reuseForBodies = value != 0;
        return 0;
    case WexoLibSel("spam"):
        http->verbosity = static_cast<std::uint8_t>(value);
        return WexoSSLControl(http->ssl, selector, value, value2, pointer);
    case WexoLibSel("time"):
        http->timeout = value;
        return 0;
    default:
        return WexoSSLControl(http->ssl, selector, value, value2, pointer);
    }
}

std::int32_t WexoHttpStatus(WexoHttpRef* http, std::int32_t selector, void* buffer, std::int32_t size)
{
    const bool answered = http->state == kReceivingBody || http->state == kDone;
    const std::int32_t stateRule = http->state == kFailed ? -1 : -2;
    switch (selector) {
    case WexoLibSel("body"):
        if (!answered)
            return stateRule;
        if (buffer && size == 8)
            std::memcpy(buffer, &http->responseBodyLength, 8);
        return static_cast<std::int32_t>(http->responseBodyLength);
    case WexoLibSel("date"):
        return answered ? http->lastModified : stateRule;
    case WexoLibSel("head"):
        return answered ? http->headerLength : stateRule;
    case WexoLibSel("htxt"):
        if (!answered)
            return stateRule;
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), http->responseText, size);
        return 0;
    case WexoLibSel("code"):
        return http->status;
    case WexoLibSel("data"):
        return answered ? http->fill : http->state == kFailed ? -1 : 0;
    case WexoLibSel("done"):
        return http->state == kFailed ? -1 : http->state == kDone ? 1 : 0;
    case WexoLibSel("essl"):
        return http->tlsFailure;
    case WexoLibSel("host"):
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), http->host, size);
        return 0;
    case WexoLibSel("hres"):
        if (http->status <= 0)
            return http->tlsResult;
        return static_cast<std::int32_t>(WexoLibResultCode(129, http->status, http->status >= 400));
    case WexoLibSel("imax"):
        return http->size;
    case WexoLibSel("info"): {
        if (!http->informational)
            return 0;
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), http->informationalText, size);
        const std::int32_t status = http->informational;
        http->informational = 0;
        return status;
    }
    case WexoLibSel("iovr"):
        return http->overflow;
    case WexoLibSel("plst"):
        return http->pipelineLost;
    case WexoLibSel("port"):
        return http->port;
    case WexoLibSel("rmax"):
        return http->redirectLimit;
    case WexoLibSel("rtxt"):
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), http->requestText, size);
        return 0;
    case WexoLibSel("time"):
        return http->timedOut;
    default:
        return WexoSSLStat(http->ssl, selector, buffer, size);
    }
}
