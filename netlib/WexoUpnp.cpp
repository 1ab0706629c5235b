#include "netlib/WexoUpnp.h"

#include "netlib/Socket.h"
#include "netlib/SocketAddrText.h"
#include "netlib/WexoConn.h"
#include "netlib/WexoCrit.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexoUpnpParse.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {

constexpr std::int32_t kTag = WexoLibTag('p', 'u', 'p', 'p');
constexpr std::int32_t kSearchInterval = 15000;
constexpr std::int32_t kResponseSize = 16384;
constexpr std::int32_t kNotFinished = -3;

// The HTTP message as it stands: its 131 bytes, without the C terminator (a NUL after the empty
// line would be a stray byte of the datagram).
constexpr char kSearch[] = "M-SEARCH * HTTP/1.1\r\n"
                           "Host:239.255.255.250:1900\r\n"
                           "ST:urn:schemas-upnp-org:device:WANConnectionDevice:1\r\n"
                           "Man:\"ssdp:discover\"\r\n"
                           "MX:3\r\n"
                           "\r\n";

enum State : std::int32_t {
    kIdle,
    kDiscovering,
    kDescription,
    kServiceDescription,
    kQueryVariable,
    kExternalAddress,
    kGetMapping,
    kDeleteMapping,
    kAddMapping,
};

constexpr std::int32_t kStateSelectors[] = {
    WexoLibSel("idle"), WexoLibSel("disc"), WexoLibSel("desc"), WexoLibSel("sdsc"), WexoLibSel("gvar"),
    WexoLibSel("gadr"), WexoLibSel("gprt"), WexoLibSel("dprt"), WexoLibSel("aprt"),
};

enum Status : std::int32_t {
    kAnswered = 1,
    kDescribed = 2,
    kAddressKnown = 4,
    kMappingAdded = 8,
    kMappingDeleted = 16,
};

const WexoUpnpMacroStep kDiscoverMacro[] = {
    { WexoLibSel("disc"), 0, 0, nullptr },
    { WexoLibSel("desc"), 0, 0, nullptr },
    { WexoLibSel("gadr"), 0, 0, nullptr },
    { 0, 0, 0, nullptr },
};
const WexoUpnpMacroStep kAddMacro[] = {
    { WexoLibSel("gprt"), 0, 0, nullptr },
    { WexoLibSel("aprt"), 0, 0, nullptr },
    { 0, 0, 0, nullptr },
};
const WexoUpnpMacroStep kUpnpMacro[] = {
    { WexoLibSel("disc"), 0, 0, nullptr }, { WexoLibSel("desc"), 0, 0, nullptr },
    { WexoLibSel("gadr"), 0, 0, nullptr }, { WexoLibSel("gprt"), 0, 0, nullptr },
    { WexoLibSel("aprt"), 0, 0, nullptr }, { 0, 0, 0, nullptr },
};
const WexoUpnpMacroStep kTestMacro[] = {
    { WexoLibSel("disc"), 0, 0, nullptr },    { WexoLibSel("desc"), 0, 0, nullptr },
    { WexoLibSel("sdsc"), 0, 0, nullptr },    { WexoLibSel("gadr"), 0, 0, nullptr },
    { WexoLibSel("gprt"), 0, 0, nullptr },    { WexoLibSel("aprt"), 0, 0, nullptr },
    { WexoLibSel("dprt"), 0, 0, nullptr },    { WexoLibSel("host"), 0, 0, nullptr },
    { WexoLibSel("aprt"), 0, 0, nullptr },    { WexoLibSel("gprt"), 0, 0, nullptr },
    { WexoLibSel("dprt"), 0, 0, nullptr },    { WexoLibSel("host"), -1, 0, nullptr },
    { WexoLibSel("extp"), 0, 0, nullptr },    { WexoLibSel("aprt"), 0, 0, nullptr },
    { WexoLibSel("gprt"), 0, 0, nullptr },    { WexoLibSel("dprt"), 0, 0, nullptr },
    { WexoLibSel("extp"), 3000, 0, nullptr }, { WexoLibSel("aprt"), 0, 0, nullptr },
    { WexoLibSel("gprt"), 0, 0, nullptr },    { WexoLibSel("dprt"), 0, 0, nullptr },
    { 0, 0, 0, nullptr },
};

} // namespace

struct WexoUpnpRef {
    std::int32_t references;
    std::int32_t groupId;
    void* groupUser;
    SocketRef* socket;
    WexoHttpRef* http;
    std::uint32_t localAddress;
    std::int32_t lastSearch;
    unsigned char ssdpAddress[16];
    std::int32_t status;
    std::int32_t serviceIndex;
    char descriptionUrl[128];
    WexoUpnpDevice device; // base URL, UDN, device name and services
    std::uint8_t found;
    std::uint32_t externalAddress;
    std::int32_t state;
    std::int32_t bodyLength;
    std::int32_t bodySent;
    std::int32_t httpError;
    std::int32_t upnpError;
    std::uint32_t remoteHost; // 0 or 0xFFFFFFFF: empty
    std::int32_t externalPort;
    std::int32_t internalPort;
    std::int32_t leaseDuration;
    const WexoUpnpMacroStep* macro; // null when no macro runs
    std::int32_t macroIndex;        // the running step; -1 before the first
    std::uint8_t requestInProgress;
    std::uint8_t enabled;
    std::uint8_t mappingExists;
    std::uint8_t verbosity;
    char actionName[64];
    char soapBody[2048];
    char response[kResponseSize];
    WexoCritT lock;
};

namespace {

WexoUpnpRef* gUpnp;

void idleUpdate(void* user)
{
    WexoUpnpUpdate(static_cast<WexoUpnpRef*>(user));
}

void freeModule(WexoUpnpRef* upnp)
{
    if (upnp->http)
        WexoHttpDestroy(upnp->http);
    if (upnp->socket)
        SocketClose(upnp->socket);
    WexoCritKill(&upnp->lock);
    WexonetMemFree(upnp, kTag, upnp->groupId, upnp->groupUser);
}

const WexoUpnpService& currentService(const WexoUpnpRef* upnp)
{
    return upnp->device.services[upnp->serviceIndex];
}

void prepareRequest(WexoUpnpRef* upnp, const char* action)
{
    WexoLibStrCopy(upnp->actionName, action, sizeof upnp->actionName);
    upnp->httpError = 0;
    upnp->upnpError = 0;
    upnp->requestInProgress = 1;
    upnp->response[0] = '\0';
    upnp->bodyLength = 0;
    upnp->bodySent = 0;
    WexoHttpControl(upnp->http, WexoLibSel("keep"), 0, 0, nullptr);
}

std::int32_t fetchDescription(WexoUpnpRef* upnp, std::int32_t state)
{
    prepareRequest(upnp, state == kDescription ? "Description" : "ServiceDesc");
    // A SOAP action's header lines must not follow a plain fetch.
    WexoHttpControl(upnp->http, WexoLibSel("apnd"), 0, 0, nullptr);
    const char* url = state == kDescription ? upnp->descriptionUrl : currentService(upnp).scpdUrl;
    const std::int32_t result = WexoHttpGet(upnp->http, url, 0);
    if (result < 0) {
        upnp->httpError = result;
        upnp->requestInProgress = 0;
        return -1;
    }
    upnp->state = state;
    return 0;
}

std::int32_t sendAction(WexoUpnpRef* upnp, std::int32_t state, const char* action, const WexoUpnpArgument* arguments,
                        std::int32_t count)
{
    const WexoUpnpService& service = currentService(upnp);
    char header[256];
    WexoLibPrintf(header, sizeof header,
                  "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s#%s\"\r\nCache-Control: no-cache\r\n",
                  service.type, action);
    prepareRequest(upnp, action);
    WexoHttpControl(upnp->http, WexoLibSel("apnd"), 0, 0, header);
    const std::int32_t length
        = WexoUpnpSoapBody(upnp->soapBody, sizeof upnp->soapBody, action, service.type, arguments, count);
    upnp->bodyLength = length < static_cast<std::int32_t>(sizeof upnp->soapBody)
        ? length
        : static_cast<std::int32_t>(sizeof upnp->soapBody) - 1;
    const std::int32_t taken = WexoHttpPost(upnp->http, service.controlUrl, upnp->soapBody, upnp->bodyLength, 0);
    if (taken < 0) {
        upnp->httpError = taken;
        upnp->requestInProgress = 0;
        return -1;
    }
    upnp->bodySent = taken;
    upnp->state = state;
    return 0;
}

const char* remoteHostText(const WexoUpnpRef* upnp, char* text)
{
    if (upnp->remoteHost == 0 || upnp->remoteHost == 0xFFFFFFFFu)
        return "";
    return SocketIpv4ToText(upnp->remoteHost, text);
}

std::int32_t sendMappingAction(WexoUpnpRef* upnp, std::int32_t state, const char* action)
{
    char host[16];
    const WexoUpnpArgument arguments[] = {
        { "NewRemoteHost", remoteHostText(upnp, host), 0 },
        { "NewExternalPort", nullptr, upnp->externalPort },
        { "NewProtocol", "UDP", 0 },
    };
    return sendAction(upnp, state, action, arguments, 3);
}

std::int32_t sendAddMapping(WexoUpnpRef* upnp)
{
    if (upnp->localAddress == 0) {
        const std::int32_t address = WexoConnStatus(WexoLibSel("addr"), 0, nullptr, 0);
        // -1 is the layer's "not started", never a usable address.
        upnp->localAddress = address == -1 ? 0 : static_cast<std::uint32_t>(address);
    }
    char host[16];
    char local[16];
    const WexoUpnpArgument arguments[] = {
        { "NewRemoteHost", remoteHostText(upnp, host), 0 },
        { "NewExternalPort", nullptr, upnp->externalPort },
        { "NewProtocol", "UDP", 0 },
        { "NewInternalPort", nullptr, upnp->internalPort },
        { "NewInternalClient", SocketIpv4ToText(upnp->localAddress, local), 0 },
        { "NewEnabled", nullptr, upnp->enabled },
        { "NewPortMappingDescription", "Yarro Tunnel", 0 },
        { "NewLeaseDuration", nullptr, upnp->leaseDuration },
    };
    return sendAction(upnp, kAddMapping, "AddPortMapping", arguments, 8);
}

void startDiscovery(WexoUpnpRef* upnp)
{
    std::memset(&upnp->device, 0, sizeof upnp->device);
    upnp->descriptionUrl[0] = '\0';
    upnp->found = 0;
    upnp->externalAddress = 0;
    upnp->status = 0;
    upnp->serviceIndex = 0;
    upnp->lastSearch = static_cast<std::int32_t>(WexoLibTick()) - kSearchInterval;
    upnp->state = kDiscovering;
}

const WexoUpnpMacroStep* builtInMacro(std::int32_t name)
{
    switch (name) {
    case WexoLibSel("addp"):
        return kAddMacro;
    case WexoLibSel("dscg"):
        return kDiscoverMacro;
    case WexoLibSel("test"):
        return kTestMacro;
    case WexoLibSel("upnp"):
        return kUpnpMacro;
    default:
        return nullptr;
    }
}

void runStep(WexoUpnpRef* upnp)
{
    const WexoUpnpMacroStep& step = upnp->macro[upnp->macroIndex];
    if (step.selector == 0) {
        upnp->macro = nullptr;
        upnp->macroIndex = 0;
        return;
    }
    WexoUpnpControl(upnp, step.selector, step.value, step.value2, step.pointer);
}

// Pumps the running request: -3 while it runs; when it finished (the state is then idle) the
// body length on success, 0 or a negative HTTP result on failure.
std::int32_t pumpRequest(WexoUpnpRef* upnp)
{
    WexoHttpUpdate(upnp->http);
    if (upnp->bodySent < upnp->bodyLength) {
        const std::int32_t sent
            = WexoHttpSend(upnp->http, upnp->soapBody + upnp->bodySent, upnp->bodyLength - upnp->bodySent);
        if (sent < 0) {
            upnp->httpError = sent;
            upnp->requestInProgress = 0;
            upnp->state = kIdle;
            return sent;
        }
        upnp->bodySent += sent;
    }
    const std::int32_t received = WexoHttpReceiveAll(upnp->http, upnp->response, kResponseSize);
    if (received == kNotFinished)
        return kNotFinished;
    if (received < 0)
        upnp->httpError = received;
    upnp->requestInProgress = 0;
    upnp->state = kIdle;
    return received;
}

// The SOAP result of the running action: -3 while it runs, above 0 on success, else failure
// (a fault's errorCode in the UPnP error). `fault` tells whether the gateway answered with one.
std::int32_t soapResult(WexoUpnpRef* upnp, bool* fault)
{
    *fault = false;
    const std::int32_t pumped = pumpRequest(upnp);
    if (pumped == kNotFinished)
        return kNotFinished;
    const std::int32_t code = WexoHttpStatus(upnp->http, WexoLibSel("code"), nullptr, 0);
    if (code == 200)
        return pumped;
    if (code == 500) {
        *fault = true;
        upnp->upnpError = WexoUpnpFaultCode(upnp->response);
    }
    return 0;
}

void discover(WexoUpnpRef* upnp)
{
    const auto now = static_cast<std::int32_t>(WexoLibTick());
    if (now - upnp->lastSearch >= kSearchInterval) {
        SocketSend(upnp->socket, kSearch, static_cast<std::int32_t>(sizeof kSearch) - 1, 0, upnp->ssdpAddress,
                   sizeof upnp->ssdpAddress);
        upnp->lastSearch = now;
    }
    unsigned char from[16] = {};
    std::int32_t fromLength = sizeof from;
    const std::int32_t received
        = SocketReceive(upnp->socket, upnp->response, kSocketMaxPacket, 0, from, &fromLength);
    if (received <= 0)
        return;
    upnp->response[received] = '\0';
    upnp->status |= kAnswered;
    const std::uint32_t sender = (static_cast<std::uint32_t>(from[4]) << 24) | (static_cast<std::uint32_t>(from[5]) << 16)
        | (static_cast<std::uint32_t>(from[6]) << 8) | from[7];
    if (WexoUpnpMatchAnswer(upnp->response, sender, upnp->descriptionUrl, upnp->device.baseUrl)) {
        upnp->found = 1;
        upnp->state = kIdle;
    }
}

void readExternalAddress(WexoUpnpRef* upnp, std::int32_t result)
{
    const std::uint32_t address = result > 0 ? WexoUpnpExternalAddress(upnp->response) : 0;
    if (address) {
        upnp->externalAddress = address;
        upnp->status |= kAddressKnown;
        return;
    }
    if (upnp->serviceIndex + 1 < upnp->device.serviceCount) {
        ++upnp->serviceIndex;
        if (upnp->state == kIdle && upnp->found)
            sendAction(upnp, kExternalAddress, "GetExternalIPAddress", nullptr, 0);
    }
}

void addMappingDone(WexoUpnpRef* upnp, std::int32_t result, bool fault)
{
    if (result > 0) {
        upnp->status |= kMappingAdded;
        return;
    }
    if (!fault)
        return;
    switch (upnp->upnpError) {
    case 716: // the gateway refuses this port for good
        return;
    case 725: // only permanent leases
        upnp->leaseDuration = 0;
        break;
    case 726: // no remote host but the wildcard
        upnp->remoteHost = 0;
        break;
    default:
        if (upnp->leaseDuration != 0)
            upnp->leaseDuration = 0;
        else if (upnp->remoteHost != 0)
            upnp->remoteHost = 0;
        else
            return;
        break;
    }
    sendAddMapping(upnp);
}

} // namespace

WexoUpnpRef* WexoUpnpCreate()
{
    WexoCritGuard global(nullptr);
    if (gUpnp) {
        ++gUpnp->references;
        return gUpnp;
    }
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* upnp = static_cast<WexoUpnpRef*>(WexonetMemAlloc(sizeof(WexoUpnpRef), kTag, groupId, groupUser));
    if (!upnp)
        return nullptr;
    std::memset(upnp, 0, sizeof *upnp);
    upnp->groupId = groupId;
    upnp->groupUser = groupUser;
    upnp->socket = SocketOpen(kWexoFamilyIpv4, 2, 0);
    unsigned char any[16] = {};
    any[0] = kWexoFamilyIpv4; // little-endian 16-bit family, port 0, address 0
    if (!upnp->socket || SocketBind(upnp->socket, any, sizeof any) != 0) {
        freeModule(upnp);
        return nullptr;
    }
    upnp->http = WexoHttpCreate(1024);
    if (!upnp->http || WexoCritInit(&upnp->lock, "wexoupnp") != 0) {
        freeModule(upnp);
        return nullptr;
    }
    WexoHttpControl(upnp->http, WexoLibSel("spam"), 0, 0, nullptr);
    upnp->ssdpAddress[0] = kWexoFamilyIpv4;
    upnp->ssdpAddress[2] = 1900 >> 8;
    upnp->ssdpAddress[3] = 1900 & 0xFF;
    const unsigned char group[4] = { 239, 255, 255, 250 };
    std::memcpy(upnp->ssdpAddress + 4, group, 4);
    upnp->state = kIdle;
    upnp->leaseDuration = 14400;
    upnp->externalPort = 3658;
    upnp->internalPort = 3658;
    upnp->enabled = 1;
    upnp->remoteHost = 0xFFFFFFFFu;
    WexoConnIdleAdd(idleUpdate, upnp);
    upnp->references = 1;
    gUpnp = upnp;
    return upnp;
}

void WexoUpnpDestroy(WexoUpnpRef* upnp)
{
    if (!upnp)
        return;
    {
        WexoCritGuard global(nullptr);
        if (--upnp->references > 0)
            return;
        gUpnp = nullptr;
    }
    WexoConnIdleDel(idleUpdate, upnp);
    freeModule(upnp);
}

void WexoUpnpUpdate(WexoUpnpRef* upnp)
{
    WexoCritGuard guard(&upnp->lock);
    if (upnp->state == kIdle && upnp->macro) {
        ++upnp->macroIndex;
        runStep(upnp);
    }
    bool fault = false;
    switch (upnp->state) {
    case kDiscovering:
        discover(upnp);
        break;
    case kDescription:
        if (pumpRequest(upnp) > 0 && WexoUpnpParseDescription(upnp->response, &upnp->device) > 0)
            upnp->status |= kDescribed;
        break;
    case kServiceDescription:
    case kQueryVariable:
        pumpRequest(upnp);
        break;
    case kExternalAddress: {
        const std::int32_t result = soapResult(upnp, &fault);
        if (result != kNotFinished)
            readExternalAddress(upnp, result);
        break;
    }
    case kGetMapping: {
        const std::int32_t result = soapResult(upnp, &fault);
        if (result > 0)
            upnp->mappingExists = 1;
        else if (result != kNotFinished && (upnp->upnpError == 714 || upnp->upnpError == 501))
            upnp->mappingExists = 0;
        break;
    }
    case kDeleteMapping: {
        const std::int32_t result = soapResult(upnp, &fault);
        if (result > 0) {
            upnp->status |= kMappingDeleted;
            upnp->mappingExists = 0;
        } else if (result != kNotFinished && upnp->upnpError == 714) {
            upnp->mappingExists = 0;
        }
        break;
    }
    case kAddMapping: {
        const std::int32_t result = soapResult(upnp, &fault);
        if (result != kNotFinished)
            addMappingDone(upnp, result, fault);
        break;
    }
    default:
        break;
    }
}

std::int32_t WexoUpnpControl(WexoUpnpRef* upnp, std::int32_t selector, std::int32_t value, std::int32_t,
                             void* pointer)
{
    switch (selector) {
    case WexoLibSel("abrt"): {
        WexoCritGuard guard(&upnp->lock);
        upnp->state = kIdle;
        upnp->requestInProgress = 0;
        return 0;
    }
    case WexoLibSel("extp"):
        upnp->externalPort = value;
        return 0;
    case WexoLibSel("host"):
        upnp->remoteHost = static_cast<std::uint32_t>(value);
        return 0;
    case WexoLibSel("intp"):
        upnp->internalPort = value;
        return 0;
    case WexoLibSel("ldur"):
        upnp->leaseDuration = value;
        return 0;
    case WexoLibSel("port"):
        upnp->externalPort = value;
        upnp->internalPort = value;
        return 0;
    case WexoLibSel("spam"):
        upnp->verbosity = static_cast<std::uint8_t>(value);
        WexoHttpControl(upnp->http, WexoLibSel("spam"), value, 0, nullptr);
        return 0;
    default:
        break;
    }
    if (upnp->state != kIdle || upnp->requestInProgress)
        return -1;
    switch (selector) {
    case WexoLibSel("macr"): {
        const WexoUpnpMacroStep* table = builtInMacro(value);
        if (!table)
            table = static_cast<const WexoUpnpMacroStep*>(pointer);
        if (!table)
            return -1;
        upnp->macro = table;
        upnp->macroIndex = 0;
        runStep(upnp);
        return 0;
    }
    case WexoLibSel("disc"):
        startDiscovery(upnp);
        return 0;
    default:
        break;
    }
    if (!upnp->found)
        return -1;
    if (selector == WexoLibSel("desc"))
        return fetchDescription(upnp, kDescription);
    if (upnp->device.serviceCount == 0)
        return -1;
    switch (selector) {
    case WexoLibSel("aprt"):
        if (upnp->mappingExists) {
            // Delete first; the macro comes back to this step once the deletion is done.
            if (upnp->macro)
                --upnp->macroIndex;
            return sendMappingAction(upnp, kDeleteMapping, "DeletePortMapping");
        }
        return sendAddMapping(upnp);
    case WexoLibSel("dprt"):
        return sendMappingAction(upnp, kDeleteMapping, "DeletePortMapping");
    case WexoLibSel("gadr"):
        return sendAction(upnp, kExternalAddress, "GetExternalIPAddress", nullptr, 0);
    case WexoLibSel("ggpt"): {
        const WexoUpnpArgument index[] = { { "NewPortMappingIndex", nullptr, value } };
        return sendAction(upnp, kGetMapping, "GetGenericPortMappingEntry", index, 1);
    }
    case WexoLibSel("gprt"):
        return sendMappingAction(upnp, kGetMapping, "GetSpecificPortMappingEntry");
    case WexoLibSel("gvar"): {
        const WexoUpnpArgument name[] = { { "varName", pointer ? static_cast<const char*>(pointer) : "", 0 } };
        return sendAction(upnp, kQueryVariable, "QueryStateVariable", name, 1);
    }
    case WexoLibSel("sdsc"):
        return fetchDescription(upnp, kServiceDescription);
    default:
        return -1;
    }
}

std::int32_t WexoUpnpStatus(WexoUpnpRef* upnp, std::int32_t selector, void* buffer, std::int32_t size)
{
    auto copy = [&](const char* text) {
        if (buffer && size > 0)
            WexoLibStrCopy(static_cast<char*>(buffer), text, size);
        return 0;
    };
    switch (selector) {
    case WexoLibSel("body"):
        return copy(upnp->response);
    case WexoLibSel("ctrl"):
        return kStateSelectors[upnp->state];
    case WexoLibSel("disc"):
        return upnp->found;
    case WexoLibSel("dnam"):
        return copy(upnp->device.name);
    case WexoLibSel("done"):
        return !upnp->macro && upnp->state == kIdle ? 1 : 0;
    case WexoLibSel("durn"):
        return copy(upnp->device.udn);
    case WexoLibSel("extn"):
        return static_cast<std::int32_t>(upnp->externalAddress);
    case WexoLibSel("extp"):
        return upnp->externalPort;
    case WexoLibSel("idle"):
        return upnp->state == kIdle ? 1 : 0;
    case WexoLibSel("intp"):
        return upnp->internalPort;
    case WexoLibSel("lerr"):
        if (upnp->upnpError != 0)
            return upnp->upnpError;
        return upnp->httpError == -1 ? 0 : upnp->httpError;
    case WexoLibSel("macr"):
        copy(upnp->actionName);
        return upnp->macro ? upnp->macro[upnp->macroIndex < 0 ? 0 : upnp->macroIndex].selector : 0;
    case WexoLibSel("rbdy"):
        return copy(upnp->soapBody);
    case WexoLibSel("stat"):
        return upnp->status;
    default:
        return WexoHttpStatus(upnp->http, selector, buffer, size);
    }
}
