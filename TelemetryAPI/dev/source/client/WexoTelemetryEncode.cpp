// Encoding events as WXT3 lines, the line queue, the upload body with its signed envelope and the
// authentication text.

#include "TelemetryAPI/dev/source/client/WexoTagField.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "netlib/Base64.h"
#include "netlib/CryptMD5.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoHttpMgr.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexoLibTime.h"

#include <cstdarg>
#include <cstring>

#ifndef VELMAR_TELEMETRY_AUTH_SALT
#error "VELMAR_TELEMETRY_AUTH_SALT names the salt of the authentication signature"
#endif

namespace WexoTelemetryInternal {
void int64Text(std::int64_t value, char out[24]);
std::int32_t safeText(const char* text, char* out, std::int32_t size);
} // namespace WexoTelemetryInternal

using namespace WexoTelemetryInternal;

namespace {

constexpr std::int32_t kGameTag = WexoLibTag('G', 'A', 'M', 'E');
constexpr std::int32_t kSessTag = WexoLibTag('S', 'E', 'S', 'S');
constexpr std::int32_t kStartTag = WexoLibTag('S', 'T', 'R', 'T');
constexpr std::int32_t kEndTag = WexoLibTag('E', 'N', 'D', 'S');
constexpr std::int32_t kExtraSize = kWexoTelemetryMaxLine + 1;

// The session value of a game event: a game start makes a new one, a game end carries it away.
std::uint64_t gameSessionFor(WexoTelemetryRef* client, const WexoTelemetryEvent3* event)
{
    if (event->module != kGameTag || event->group != kSessTag)
        return client->gameSession;
    if (event->string == kStartTag) {
        const auto seconds = static_cast<std::uint32_t>(WexoLibTimeInSecs());
        client->gameSession = (static_cast<std::uint64_t>(WexoLibHashString(client->authText)) << 32) | seconds;
        return client->gameSession;
    }
    if (event->string == kEndTag) {
        const std::uint64_t value = client->gameSession;
        client->gameSession = 0;
        return value;
    }
    return client->gameSession;
}

// The extra attributes as tag-field text; 0 or a refusal.
std::int32_t writeExtras(char* extras, std::int32_t count, va_list arguments)
{
    extras[0] = '\0';
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t key = va_arg(arguments, std::int32_t);
        const std::int32_t type = va_arg(arguments, std::int32_t);
        char name[5];
        codeText(key, name);
        if (key == WexoLibTag('h', 'i', 'p', '_'))
            return TELEMETRY_ERROR_RESERVED;
        if (!validAttributeKey(key))
            return TELEMETRY_ERROR_BADCODE;
        std::int32_t written = 0;
        switch (type) {
        case kWexoTelemetryAttrChar: {
            const char c = static_cast<char>(va_arg(arguments, int));
            if (!isCodeChar(c) && !std::strchr("$+-._~", c))
                return TELEMETRY_ERROR_BADCODE;
            const char text[2] = {c, '\0'};
            written = WexoTagFieldSetRaw(extras, kExtraSize, name, text);
            break;
        }
        case kWexoTelemetryAttrInt:
            written = WexoTagFieldSetNumber(extras, kExtraSize, name, va_arg(arguments, std::int32_t));
            break;
        case kWexoTelemetryAttrInt64: {
            char text[24];
            int64Text(va_arg(arguments, std::int64_t), text);
            written = WexoTagFieldSetRaw(extras, kExtraSize, name, text);
            break;
        }
        case kWexoTelemetryAttrFloat:
            written = WexoTagFieldSetFraction(extras, kExtraSize, name, static_cast<float>(va_arg(arguments, double)));
            break;
        case kWexoTelemetryAttrString: {
            const char* text = va_arg(arguments, const char*);
            char safe[kExtraSize];
            safeText(text ? text : "", safe, sizeof safe);
            written = WexoTagFieldSetRaw(extras, kExtraSize, name, safe);
            break;
        }
        default: return TELEMETRY_ERROR_BADCODE;
        }
        if (written < 0)
            return TELEMETRY_ERROR_TOOLONG;
    }
    return 0;
}

// The attribute text with each run of control characters as "&", ending with "&".
std::int32_t joinedAttributes(const WexoTelemetryEvent3* event, char out[260])
{
    std::int32_t w = 0;
    for (std::int32_t r = 0; r < 256 && event->attributes[r];) {
        if (static_cast<unsigned char>(event->attributes[r]) < ' ') {
            while (r < 256 && event->attributes[r] && static_cast<unsigned char>(event->attributes[r]) < ' ')
                ++r;
            out[w++] = '&';
        } else {
            out[w++] = event->attributes[r++];
        }
    }
    if (w > 0 && out[w - 1] != '&')
        out[w++] = '&';
    out[w] = '\0';
    return w;
}

QueuedLine* allocLine(WexoTelemetryRef* client, std::int32_t capacity)
{
    const std::size_t size = sizeof(QueuedLine) + static_cast<std::size_t>(capacity);
    auto* line = static_cast<QueuedLine*>(allocBlock(client->allocator, size, "tl3b"));
    if (line)
        line->blockSize = size;
    return line;
}

std::int32_t writeLine(WexoTelemetryRef* client, const WexoTelemetryEvent3* event, const char* attributes,
                       std::uint64_t game, char* out, std::int32_t size)
{
    char m[5], g[5], s[5];
    codeText(event->module, m);
    codeText(event->group, g);
    codeText(event->string, s);
    const auto seconds = static_cast<std::uint32_t>(WexoLibTimeInSecs());
    const char logClass = client->logClass ? client->logClass : '-';
    if (client->productInfoSet)
        return WexoLibPrintf(out, size, "%08X/%c;%08X/%s/%s/%s/%s%s=%X&%s=%X&%s=%c&%s=%s&%s=%X&%s=%llX,", seconds,
                             logClass, client->lineSequence, m, g, s, attributes, "txv_", client->txv, "pji_",
                             client->pji, "rel_", client->rel, "ver_", client->ver, "pid_", client->pid, "gid_",
                             static_cast<unsigned long long>(game));
    return WexoLibPrintf(out, size, "%08X/%c;%08X/%s/%s/%s/%s%s=%llX,", seconds, logClass, client->lineSequence, m, g,
                         s, attributes, "gid_", static_cast<unsigned long long>(game));
}

void appendLine(WexoTelemetryRef* client, QueuedLine* line)
{
    LineQueue* queue = client->queue;
    line->prev = queue->tail;
    line->next = nullptr;
    if (queue->tail)
        queue->tail->next = line;
    else
        queue->head = line;
    queue->tail = line;
    ++queue->count;
    queue->bytes += line->length;
}

void unlinkLine(WexoTelemetryRef* client, QueuedLine* line)
{
    LineQueue* queue = client->queue;
    if (line->prev)
        line->prev->next = line->next;
    else
        queue->head = line->next;
    if (line->next)
        line->next->prev = line->prev;
    else
        queue->tail = line->prev;
    --queue->count;
    queue->bytes -= line->length;
}

// Moves queued lines into the encoded-event area while the area's lines stay within the limit.
void moveLines(WexoTelemetryRef* client)
{
    std::int32_t linesBytes = 0;
    for (std::int32_t i = 0; i < client->areaLength; ++i)
        linesBytes += client->area[i] != ',';
    char product[160];
    while (QueuedLine* line = client->queue->head) {
        std::int32_t productLength = 0;
        if (!line->withProduct && client->productInfoSet)
            productLength = WexoLibPrintf(product, sizeof product, "&%s=%X&%s=%X&%s=%c&%s=%s&%s=%X,", "txv_",
                                          client->txv, "pji_", client->pji, "rel_", client->rel, "ver_", client->ver,
                                          "pid_", client->pid);
        const std::int32_t length = line->length + (productLength ? productLength - 1 : 0);
        if (linesBytes + length - 1 > kWexoTelemetryMaxLine || client->areaLength + length > client->areaSize)
            break;
        char* at = client->area + client->areaLength;
        if (productLength) {
            std::memcpy(at, line->text, static_cast<std::size_t>(line->length - 1));
            std::memcpy(at + line->length - 1, product, static_cast<std::size_t>(productLength));
        } else {
            std::memcpy(at, line->text, static_cast<std::size_t>(line->length));
        }
        client->areaLength += length;
        client->area[client->areaLength] = '\0';
        linesBytes += length - 1;
        ++client->linesMoved;
        unlinkLine(client, line);
        freeBlock(client->allocator, line, line->blockSize);
    }
}

// How much of the area goes into this upload: whole lines up to the largest encoded upload (the
// first line always). Each line ends with its ",".
std::int32_t takenFromArea(const WexoTelemetryRef* client)
{
    if (static_cast<std::uint32_t>(client->areaLength) <= client->largestUpload + 1)
        return client->areaLength;
    std::int32_t taken = 0;
    for (std::int32_t i = 0; i < client->areaLength; ++i) {
        if (client->area[i] != ',')
            continue;
        if (static_cast<std::uint32_t>(i) > client->largestUpload && taken > 0)
            break;
        taken = i + 1;
        if (static_cast<std::uint32_t>(i) >= client->largestUpload)
            break;
    }
    return taken ? taken : client->areaLength;
}

bool appendText(WexoTelemetryRef* client, std::int32_t& length, const char* text, std::int32_t count)
{
    if (length + count + 1 > client->bodySize)
        return false;
    std::memcpy(client->body + length, text, static_cast<std::size_t>(count));
    length += count;
    client->body[length] = '\0';
    return true;
}

// Builds a new upload body: header fields, the WXT3 lines, the signed envelope, tabs as dividers.
bool buildBody(WexoTelemetryRef* client)
{
    char* body = client->body;
    body[0] = '\0';
    if (client->subscriber[0])
        WexoTagFieldSetRaw(body, client->bodySize, "SUB", client->subscriber);
    char seconds[9];
    WexoLibPrintf(seconds, sizeof seconds, "%08X", client->authSeconds);
    WexoTagFieldSetRaw(body, client->bodySize, "T", seconds);
    WexoTagFieldSetString(body, client->bodySize, "STR", client->legacyList);
    std::int32_t length = static_cast<std::int32_t>(std::strlen(body));

    if (client->hasEncodedBuffer) {
        moveLines(client);
        const std::int32_t taken = takenFromArea(client);
        if (taken > 0) {
            appendText(client, length, "WXT3=", 5);
            appendText(client, length, client->area, taken - (client->area[taken - 1] == ',' ? 1 : 0));
            std::memmove(client->area, client->area + taken, static_cast<std::size_t>(client->areaLength - taken + 1));
            client->areaLength -= taken;
        }
    }

    char encoded[4 * ((sizeof client->authText + 2) / 3) + 1];
    Base64Encode(static_cast<std::int32_t>(std::strlen(client->authText)),
                 reinterpret_cast<const std::uint8_t*>(client->authText), encoded);
    char envelope[sizeof encoded + 16];
    const std::int32_t envelopeLength =
        WexoLibPrintf(envelope, sizeof envelope, client->anonymous ? "\tANON=%s\t" : "\tAUTH=%s\t", encoded);
    if (!appendText(client, length, envelope, envelopeLength))
        return false;
    if (WexoTagFieldSetNumber64(body, client->bodySize, "SESS", static_cast<std::int64_t>(client->session)) < 0)
        return false;
    if (client->productInfoSet && WexoTagFieldSetNumber(body, client->bodySize, "AQUA", 2) < 0)
        return false;
    for (char* p = body; *p; ++p)
        if (*p == '\n')
            *p = '\t';
    client->bodyLength = static_cast<std::int32_t>(std::strlen(body));
    return true;
}

std::int32_t postBody(WexoTelemetryRef* client)
{
    char url[300];
    WexoLibPrintf(url, sizeof url, "%s:%d/%s", client->server, static_cast<std::int32_t>(client->port),
                  "hdLegacyEvents");
    char headers[256];
    std::int32_t length = 0;
    if (client->privacyAddress[0])
        length = WexoLibPrintf(headers, sizeof headers, "%s:%s\r\n", "x-yarro-privacy-ipad", client->privacyAddress);
    else if (client->privacyFlag > 0)
        length = WexoLibPrintf(headers, sizeof headers, "%s:1\r\n", "x-yarro-privacy-tcip");
    WexoLibPrintf(headers + length, static_cast<std::int32_t>(sizeof headers) - length, "%s",
                  "Content-Type: text/plain; charset=UTF-8\r\n");
    if (client->httpManager) {
        WexoHttpMgrRef* manager = client->httpManager;
        const std::int32_t handle = WexoHttpMgrAlloc(manager);
        if (handle < 0)
            return TELEMETRY_ERROR_UNKNOWN;
        WexoHttpMgrControl(manager, handle, WexoLibSel("apnd"), 0, 0, headers);
        if (client->httpTimeout > 0)
            WexoHttpMgrControl(manager, handle, WexoLibSel("time"), client->httpTimeout, 0, nullptr);
        const std::int32_t taken = WexoHttpMgrPost(manager, handle, url, client->body, client->bodyLength, 0);
        if (taken < 0) {
            WexoHttpMgrFree(manager, handle);
            return taken;
        }
        client->uploadHandle = handle;
        // A request that waits for its client is written later by the manager, whole body and all.
        return taken == 0 ? client->bodyLength : taken;
    }
    WexoHttpControl(client->uploadHttp, WexoLibSel("apnd"), 0, 0, headers);
    WexoHttpControl(client->uploadHttp, WexoLibSel("keep"), static_cast<std::int32_t>(client->keepAlive), 0, nullptr);
    return WexoHttpPost(client->uploadHttp, url, client->body, client->bodyLength, 0);
}

} // namespace

namespace WexoTelemetryInternal {

std::int32_t uploadStep(WexoTelemetryRef* client)
{
    if ((!client->authText[0] && !client->authenticated) || !client->server[0] || client->port == 0)
        return TELEMETRY_ERROR_UNKNOWN;
    if (!client->connected)
        return TELEMETRY_ERROR_NOTCONNECTED;
    const bool nothingNew = (client->ringFlags & kRingEmpty) && client->queue->count == 0 && client->areaLength == 0;
    if (nothingNew && client->bodyLength == 0) {
        client->lastUploadTick = WexoLibTick();
        return 0;
    }
    if (client->bodyLength == 0 && !buildBody(client)) {
        client->bodyLength = 0;
        client->lastUploadTick = WexoLibTick();
        return TELEMETRY_ERROR_UNKNOWN;
    }
    const std::int32_t taken = postBody(client);
    if (taken < 0) {
        if (client->resultCallback)
            client->resultCallback(client, taken);
        ++client->failedUploads;
    } else {
        client->bytesSent = taken;
        client->uploadInFlight = 1;
    }
    client->lastUploadTick = WexoLibTick();
    return 0;
}

} // namespace WexoTelemetryInternal

void WexoTelemetrySetProductInfo(WexoTelemetryRef* client, std::int32_t pji, std::int32_t releaseType,
                                 const char* version, std::int32_t pid)
{
    if (!client)
        return;
    client->pji = pji;
    client->pid = pid;
    WexoLibStrCopy(client->ver, version ? version : "", sizeof client->ver);
    client->txv = 0;
    client->gameSession = 0;
    client->productInfoSet = 1;
    static const char kRelease[] = "pdabdd";
    if (releaseType >= 0 && releaseType <= 5)
        client->rel = kRelease[releaseType];
}

std::int32_t WexoTelemetrySubmitEvent3Ex(WexoTelemetryRef* client, const WexoTelemetryEvent3* event,
                                         std::int32_t count, ...)
{
    if (!client || !event)
        return TELEMETRY_ERROR_NOCLIENT;
    if (!client->hasEncodedBuffer)
        return TELEMETRY_ERROR_NOBUFFER;
    if (!validCode(event->module) || !validCode(event->group) || !validCode(event->string))
        return TELEMETRY_ERROR_BADCODE;
    char attributes[260];
    const std::size_t rawLength = strnlen(event->attributes, sizeof event->attributes);
    char raw[sizeof event->attributes + 1];
    std::memcpy(raw, event->attributes, rawLength);
    raw[rawLength] = '\0';
    {
        WexoCritGuard guard(&client->lock);
        if (filterCheck(client, event->module, event->group, event->string, raw) != 1)
            return TELEMETRY_ERROR_FILTERED;
    }
    const std::uint64_t savedGame = client->gameSession;
    const std::uint64_t game = gameSessionFor(client, event);
    if (freeSpace(client) < static_cast<std::int32_t>(rawLength) + 36) {
        client->gameSession = savedGame;
        return TELEMETRY_ERROR_FULL;
    }
    const std::int32_t attributesLength = joinedAttributes(event, attributes);

    char extras[kExtraSize];
    va_list arguments;
    va_start(arguments, count);
    const std::int32_t refused = writeExtras(extras, count > 0 ? count : 0, arguments);
    va_end(arguments);
    const auto extrasLength = static_cast<std::int32_t>(std::strlen(extras));
    std::int32_t result = refused;
    if (!result && attributesLength + 184 + extrasLength > kWexoTelemetryMaxLine)
        result = TELEMETRY_ERROR_TOOLONG;
    QueuedLine* line = nullptr;
    if (!result) {
        line = allocLine(client, attributesLength + 184 + extrasLength + 1);
        if (!line)
            result = TELEMETRY_ERROR_UNKNOWN;
    }
    if (result) {
        client->gameSession = savedGame;
        return result;
    }

    const std::int32_t capacity = attributesLength + 184 + extrasLength + 1;
    std::int32_t length = writeLine(client, event, attributes, game, line->text, capacity);
    ++client->lineSequence;
    if (extrasLength > 0) {
        line->text[length - 1] = '&';
        WexoTagFieldDivider(extras, '&');
        length += WexoLibPrintf(line->text + length, capacity - length, "%s,", extras);
    }
    line->length = length;
    line->withProduct = client->productInfoSet;
    line->module = event->module;
    line->group = event->group;
    line->string = event->string;

    WexoCritGuard guard(&client->lock);
    if (freeSpace(client) < length) {
        freeBlock(client->allocator, line, line->blockSize);
        --client->lineSequence;
        client->gameSession = savedGame;
        return TELEMETRY_ERROR_FULL;
    }
    appendLine(client, line);
    return length;
}

namespace {

// "$", the MD5 of salt and text in the binary form, then the text in the string form.
bool signText(const char* text, char* out, std::int32_t size)
{
    static const char kSalt[] = VELMAR_TELEMETRY_AUTH_SALT;
    static_assert(sizeof kSalt == 28, "the signature's salt is 27 characters");
    CryptMD5State md5;
    CryptMD5Init(&md5);
    CryptMD5Update(&md5, kSalt, 27);
    CryptMD5Update(&md5, text, -1);
    std::uint8_t digest[16];
    CryptMD5Final(&md5, digest, sizeof digest);

    char binary[32];
    const std::int32_t binaryLength = WexoTagFieldSetBinary7(binary, sizeof binary, nullptr, digest, 16);
    char stringForm[512];
    if (binaryLength < 0 || WexoTagFieldSetString(stringForm, sizeof stringForm, nullptr, text) < 0)
        return false;
    return WexoLibPrintf(out, size, "$%s%s", binary, stringForm) < size;
}

void userText(const char* text, char out[64])
{
    if (!text || !text[0]) {
        std::strcpy(out, "xxxx");
        return;
    }
    safeText(text, out, 64);
}

} // namespace

std::int32_t WexoTelemetryAuthentAnonymousEx(WexoTelemetryRef* client, const char* server, std::uint32_t port,
                                             std::int32_t locale, const char* product, std::uint32_t number,
                                             const char* user, const char* second, std::int64_t userValue)
{
    if (!client || !server || !product)
        return TC_MISSING_PARAM;
    WexoLibStrCopy(client->server, server, sizeof client->server);
    client->port = port;
    if (!server[0])
        return TELEMETRY_ERROR_UNKNOWN;

    char localeText[5] = "xxxx";
    if (locale != 0) {
        codeText(locale, localeText);
        client->localeCountry[0] = localeText[2];
        client->localeCountry[1] = localeText[3];
        client->localeCountry[2] = '\0';
    }
    countryCheck(client);

    char userPart[64];
    char secondPart[64];
    userText(user, userPart);
    userText(second, secondPart);
    char valueText[24] = "xxxx";
    if (userValue != 0)
        WexoLibPrintf(valueText, sizeof valueText, "%lld", static_cast<long long>(userValue));
    client->authSeconds = clientSeconds(client);

    char text[512];
    WexoLibPrintf(text, sizeof text, "%s:%s:%u:%s:%s:%s", product, userPart, number, secondPart, valueText,
                  localeText);
    if (!signText(text, client->authText, sizeof client->authText)) {
        client->authText[0] = '\0';
        return TELEMETRY_ERROR_UNKNOWN;
    }
    client->anonymous = 1;

    const auto now = static_cast<std::uint64_t>(WexoLibTimeInSecs());
    char seed[600];
    WexoLibPrintf(seed, sizeof seed, "%s:%u:%u", client->authText, static_cast<std::uint32_t>(client->pji),
                  WexoLibRandom(0xFFFFFFFFu));
    const std::uint32_t high = static_cast<std::uint32_t>(now >> 32) + WexoLibHashString(seed);
    client->session = (static_cast<std::uint64_t>(high) << 32) | (now & 0xFFFFFFFFu);
    return 0;
}
