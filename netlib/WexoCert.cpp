// The CA-certificate client: issuer lookups at the maker's certificate service, one request on
// the wire at a time, pumped by the library's idle thread.
#include "netlib/WexoCert.h"

#include "netlib/Base64.h"
#include "netlib/WexoCrit.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibHttpText.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexonetMem.h"
#include "netlib/XmlReader.h"

#include <cstring>

namespace {

constexpr std::int32_t kTag = WexoLibTag('w', 'x', 'c', 'a');
constexpr std::int32_t kSlots = 16;
constexpr std::int32_t kBufferSize = 0x6000;

enum RequestState : std::int32_t { kFree = 0, kQueued = 1, kOnWire = 2, kDone = 3, kFailed = 4 };

struct Request {
    SslCertInfo issuer;
    char host[256];
    std::int32_t port;
    std::int32_t preload;
    std::int32_t state;
    std::int32_t references;
};

struct CertClient {
    std::int32_t groupId;
    void* groupUser;
    WexoCritT lock;
    WexoHttpRef* http;
    char serviceName[128];
    char url[2048];
    char response[kBufferSize];
    char certificate[8192];
    char decoded[6144];
    std::int32_t preload;
    std::int32_t timeout;
    std::int32_t active;
    std::int32_t pending;
    Request requests[kSlots];
    char baseUrl[64];
};

CertClient* gClient = nullptr;

void setName(CertClient* client, const char* name)
{
    char formatted[128];
    if (std::strchr(name, '-'))
        WexoLibStrCopy(formatted, name, sizeof formatted);
    else
        WexoLibPrintf(formatted, sizeof formatted, "%s-%d-%s", name, 2015, "pc");
    if (std::strcmp(formatted, client->serviceName) != 0)
        WexoLibStrCopy(client->serviceName, formatted, sizeof client->serviceName);
}

const std::uint8_t* urlTable()
{
    static std::uint8_t table[256];
    if (!table[static_cast<unsigned char>('a')]) {
        for (int c = 0; c < 256; ++c)
            table[c] = ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'
                        || c == '.')
                           ? 1
                           : 0;
    }
    return table;
}

void buildUrl(CertClient* client, const Request& request)
{
    char* url = client->url;
    const std::int32_t size = sizeof client->url;
    WexoLibPrintf(url, size, "%s/%s", client->baseUrl, request.preload ? "getCACertificates" : "findCACertificates");
    char version[32];
    WexoLibPrintf(version, sizeof version, "%d.%d.%d.%d.%d", 15, 1, 5, 0, 1);
    WexoLibUrlAppendEscaped(url, size, "?v=", version, urlTable());
    WexoLibUrlAppendInt(url, size, "&vers=", 257);
    WexoLibUrlAppendEscaped(url, size, "&name=", client->serviceName, urlTable());
    if (request.preload)
        return;
    WexoLibUrlAppendEscaped(url, size, "&host=", request.host, urlTable());
    WexoLibUrlAppendInt(url, size, "&port=", request.port);
    WexoLibUrlAppendInt(url, size, "&bits=", request.issuer.keySize * 8);
    const SslIdentity& id = request.issuer.identity;
    const struct {
        const char* prefix;
        const char* value;
    } fields[] = { { "&entr|CN=", id.commonName }, { "&entr|C=", id.country },   { "&entr|O=", id.organization },
                   { "&entr|OU=", id.unit },       { "&entr|L=", id.city },      { "&entr|ST=", id.state } };
    for (const auto& field : fields)
        if (field.value[0])
            WexoLibUrlAppend(url, size, field.prefix, field.value);
}

// Starts the slot's request when nothing is on the wire.
void start(CertClient* client, std::int32_t index)
{
    if (client->active >= 0)
        return;
    Request& request = client->requests[index];
    buildUrl(client, request);
    WexoHttpControl(client->http, WexoLibSel("time"), client->timeout, 0, nullptr);
    if (request.preload)
        WexoHttpControl(client->http, WexoLibSel("keep"), 1, 0, nullptr);
    if (WexoHttpGet(client->http, client->url, 0) < 0) {
        request.state = kFailed;
        return;
    }
    request.state = kOnWire;
    client->active = index;
}

std::int32_t freeSlot(CertClient* client)
{
    for (std::int32_t i = 0; i < kSlots; ++i)
        if (client->requests[i].references == 0)
            return i;
    return -1;
}

void preloadLocked(CertClient* client, const char* name)
{
    if (!name || !*name)
        return;
    for (const Request& request : client->requests)
        if (request.references > 0 && request.preload)
            return;
    setName(client, name);
    const std::int32_t index = freeSlot(client);
    if (index < 0)
        return;
    Request& request = client->requests[index];
    std::memset(&request, 0, sizeof request);
    request.preload = 1;
    request.state = kQueued;
    request.references = 1;
    ++client->pending;
    start(client, index);
}

// Drops one reference; the result of WexoCertRequestFree.
std::int32_t release(CertClient* client, std::int32_t index)
{
    Request& request = client->requests[index];
    if (request.references <= 0)
        return -3;
    if (--request.references > 0)
        return 0;
    if (client->active == index) {
        WexoHttpAbort(client->http);
        client->active = -1;
    }
    std::memset(&request, 0, sizeof request);
    if (--client->pending <= 0) {
        client->pending = 0;
        WexoHttpControl(client->http, WexoLibSel("disc"), 0, 0, nullptr);
    }
    return 1;
}

void parseReply(CertClient* client)
{
    WexoCertAddReplyCertificates(client->response, client->certificate, sizeof client->certificate, client->decoded,
                                 sizeof client->decoded);
}

void idle(void*);

} // namespace

void WexoCertAddReplyCertificates(const char* response, char* certificate, std::int32_t certificateSize, char* decoded,
                                  std::int32_t decodedSize)
{
    for (const char* element = XmlReaderFind(response, "cacertificate.certificatelist.certificatelist");
         element; element = XmlReaderNext(element)) {
        const std::int32_t length = XmlReaderGetText(element, certificate, certificateSize, "");
        if (length <= 0)
            continue;
        char encoding[32];
        XmlReaderGetAttribute(element, "enc", encoding, sizeof encoding, "");
        if (WexoLibStrICmp(encoding, "base64") == 0) {
            std::memset(decoded, 0, static_cast<std::size_t>(decodedSize));
            if (Base64DecodeBounded(certificate, length, reinterpret_cast<std::uint8_t*>(decoded), decodedSize - 1) <= 0)
                continue;
            WexoSSLSetCACert(decoded, static_cast<std::int32_t>(std::strlen(decoded)));
        } else {
            WexoSSLSetCACert(certificate, length);
        }
    }
}

namespace {

void idle(void*)
{
    CertClient* client = gClient;
    if (!client || !WexoCritTry(&client->lock))
        return;
    if (client->active >= 0) {
        const std::int32_t index = client->active;
        Request& request = client->requests[index];
        WexoHttpUpdate(client->http);
        const std::int32_t done = WexoHttpStatus(client->http, WexoLibSel("done"), nullptr, 0);
        bool finished = false;
        if (done > 0) {
            const std::int32_t code = WexoHttpStatus(client->http, WexoLibSel("code"), nullptr, 0);
            request.state = kFailed;
            if (code >= 200 && code < 300
                && WexoHttpReceiveAll(client->http, client->response, sizeof client->response) > 0) {
                parseReply(client);
                request.state = kDone;
            }
            client->active = -1;
            finished = true;
        } else if (done < 0) {
            request.state = kFailed;
            client->active = -1;
            finished = true;
        } else if (WexoHttpStatus(client->http, WexoLibSel("cfip"), nullptr, 0) > 0) {
            // The service's own connection waits for a CA: never wait on ourselves.
            WexoHttpAbort(client->http);
            request.state = kFailed;
            client->active = -1;
            finished = true;
        }
        if (finished && request.preload) {
            client->preload = 0;
            release(client, index);
        }
    }
    if (client->active < 0 && client->pending > 0) {
        for (std::int32_t i = 0; i < kSlots; ++i) {
            if (client->requests[i].references > 0 && client->requests[i].state == kQueued) {
                start(client, i);
                break;
            }
        }
    }
    WexoCritLeave(&client->lock);
}

} // namespace

std::int32_t WexoCertCreate()
{
    if (gClient)
        return -1;
    const char* base = SslMakerNamesGet()->caServiceBaseUrl;
    if (!base || !*base || std::strlen(base) > 63)
        return -2;
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* client = static_cast<CertClient*>(
        WexonetMemAlloc(static_cast<std::int32_t>(sizeof(CertClient)), kTag, groupId, groupUser));
    if (!client)
        return -3;
    std::memset(client, 0, sizeof *client);
    client->groupId = groupId;
    client->groupUser = groupUser;
    WexoLibStrCopy(client->baseUrl, base, sizeof client->baseUrl);
    client->preload = 1;
    client->http = WexoHttpCreate(kBufferSize);
    if (!client->http) {
        WexonetMemFree(client, kTag, groupId, groupUser);
        return -4;
    }
    client->active = -1;
    client->timeout = 30000;
    WexoCritInit(&client->lock, "WexoCert");
    gClient = client;
    WexoLibIdleAdd(idle, nullptr);
    return 0;
}

std::int32_t WexoCertDestroy()
{
    CertClient* client = gClient;
    if (!client)
        return -1;
    WexoLibIdleDel(idle, nullptr);
    WexoLibIdleSync();
    gClient = nullptr;
    WexoHttpDestroy(client->http);
    WexoCritKill(&client->lock);
    WexonetMemFree(client, kTag, client->groupId, client->groupUser);
    return 0;
}

std::int32_t WexoCertControl(std::int32_t selector, std::int32_t value, std::int32_t, void* pointer)
{
    CertClient* client = gClient;
    if (!client)
        return -1;
    WexoCritGuard guard(&client->lock);
    switch (selector) {
    case WexoLibSel("prld"):
        client->preload = value != 0;
        return 0;
    case WexoLibSel("snam"):
        if (!pointer)
            return -1;
        setName(client, static_cast<const char*>(pointer));
        return 0;
    case WexoLibSel("time"):
        client->timeout = value;
        return 0;
    default:
        return -1;
    }
}

std::int32_t WexoCertStatus(std::int32_t selector, void* buffer, std::int32_t size)
{
    CertClient* client = gClient;
    if (!client || selector != WexoLibSel("snam"))
        return -1;
    WexoCritGuard guard(&client->lock);
    if (buffer && size > 0)
        WexoLibStrCopy(static_cast<char*>(buffer), client->serviceName, size);
    return client->serviceName[0] ? 0 : -1;
}

std::int32_t WexoCertRequest(const SslCertInfo* issuer, const char* host, std::int32_t port)
{
    CertClient* client = gClient;
    if (!client || !issuer)
        return -1;
    WexoCritGuard guard(&client->lock);
    if (!client->serviceName[0])
        return -2;
    if (client->preload) {
        char name[128];
        WexoLibStrCopy(name, client->serviceName, sizeof name);
        preloadLocked(client, name);
    }
    for (std::int32_t i = 0; i < kSlots; ++i) {
        Request& request = client->requests[i];
        if (request.references > 0 && !request.preload && request.issuer.keySize == issuer->keySize
            && SslIdentityEqual(request.issuer.identity, issuer->identity, true)) {
            ++request.references;
            return i + 1;
        }
    }
    const std::int32_t index = freeSlot(client);
    if (index < 0)
        return -1;
    Request& request = client->requests[index];
    std::memset(&request, 0, sizeof request);
    request.state = kQueued;
    WexoLibStrCopy(request.host, host ? host : "", sizeof request.host);
    request.port = port;
    request.issuer = *issuer;
    request.references = 1;
    ++client->pending;
    start(client, index);
    return index + 1;
}

std::int32_t WexoCertRequestState(std::int32_t id)
{
    CertClient* client = gClient;
    if (!client)
        return -1;
    if (id < 1 || id > kSlots)
        return -2;
    WexoCritGuard guard(&client->lock);
    const Request& request = client->requests[id - 1];
    if (request.references <= 0)
        return -3;
    if (request.state == kDone)
        return 1;
    return request.state == kFailed ? -4 : 0;
}

std::int32_t WexoCertRequestFree(std::int32_t id)
{
    CertClient* client = gClient;
    if (!client)
        return -1;
    if (id < 1 || id > kSlots)
        return -2;
    WexoCritGuard guard(&client->lock);
    return release(client, id - 1);
}

void WexoCertPreload(const char* serviceName)
{
    CertClient* client = gClient;
    if (!client)
        return;
    WexoCritGuard guard(&client->lock);
    preloadLocked(client, serviceName);
}
