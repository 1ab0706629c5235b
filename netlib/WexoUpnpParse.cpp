#include "netlib/WexoUpnpParse.h"

#include "netlib/SocketAddrText.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"
#include "netlib/XmlReader.h"

#include <cstring>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Text that goes into a request line, a header or an attribute as it stands: no control bytes,
// blanks, quotes or markup.
bool plainText(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F || *p == '"' || *p == '<' || *p == '>' || *p == '&')
            return false;
    }
    return true;
}

// Makes `url` absolute against `base` into `out`: a URL that does not begin with "http" is
// joined to the base with a "/" between. False when the result is not on `host`.
bool joinUrl(const char* base, const char* url, std::uint32_t host, char* out, std::int32_t size)
{
    if (WexoLibStrNICmp(url, "http", 4) == 0) {
        WexoLibStrCopy(out, url, size);
    } else {
        WexoLibStrCopy(out, base, size);
        if (url[0] != '/')
            WexoLibStrCat(out, "/", size);
        WexoLibStrCat(out, url, size);
    }
    return plainText(out) && WexoUpnpUrlHost(out) == host;
}

std::int32_t textOf(const char* element, const char* path, char* out, std::int32_t size)
{
    return XmlReaderGetText(XmlReaderFind(element, path), out, size, "");
}

} // namespace

std::uint32_t WexoUpnpUrlHost(const char* url)
{
    const char* authority = url ? std::strstr(url, "//") : nullptr;
    if (!authority)
        return 0;
    authority += 2;
    std::int32_t length = 0;
    while (authority[length] && authority[length] != '/')
        ++length;
    char host[32];
    std::int32_t hostLength = 0;
    while (hostLength < length && authority[hostLength] != ':')
        ++hostLength;
    if (hostLength == 0 || hostLength >= static_cast<std::int32_t>(sizeof host))
        return 0;
    if (hostLength < length) {
        const std::int32_t digits = length - hostLength - 1;
        if (digits < 1 || digits > 5)
            return 0;
        for (std::int32_t i = hostLength + 1; i < length; ++i) {
            if (authority[i] < '0' || authority[i] > '9')
                return 0;
        }
    }
    std::memcpy(host, authority, static_cast<size_t>(hostLength));
    host[hostLength] = '\0';
    return SocketTextToIpv4(host);
}

std::int32_t WexoUpnpMatchAnswer(const char* answer, std::uint32_t sender, char* descriptionUrl, char* baseUrl)
{
    if (std::strncmp(answer, "HTTP", 4) != 0
        || !WexoLibStrIStr(answer, "urn:schemas-upnp-org:device:wanconnectiondevice"))
        return 0;
    const char* location = WexoLibStrIStr(answer, "Location:");
    if (!location)
        return 0;
    location += 9;
    while (isBlank(*location))
        ++location;
    std::int32_t length = 0;
    while (length < 127 && location[length] && location[length] != '\r' && location[length] != '\n')
        ++length;
    char url[128];
    WexoLibStrCopySub(url, sizeof url, location, length);
    while (length > 0 && isBlank(url[length - 1]))
        url[--length] = '\0';
    if (sender == 0 || !plainText(url) || WexoUpnpUrlHost(url) != sender)
        return 0;
    const char* path = std::strchr(std::strstr(url, "//") + 2, '/');
    const std::int32_t baseLength = path ? static_cast<std::int32_t>(path - url) : length;
    WexoLibStrCopy(descriptionUrl, url, 128);
    WexoLibStrCopySub(baseUrl, 64, url, baseLength);
    return 1;
}

std::int32_t WexoUpnpParseDescription(const char* xml, WexoUpnpDevice* device)
{
    device->serviceCount = 0;
    const std::uint32_t host = WexoUpnpUrlHost(device->baseUrl);
    char text[256];
    if (const char* urlBase = XmlReaderFind(xml, "root.URLBase")) {
        XmlReaderGetText(urlBase, text, 65, "");
        std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
        if (length > 0 && text[length - 1] == '/')
            text[--length] = '\0';
        // Another host's base would send our requests there.
        if (length > 0 && length < 64 && plainText(text) && WexoUpnpUrlHost(text) == host)
            WexoLibStrCopy(device->baseUrl, text, sizeof device->baseUrl);
    }

    const char* found = nullptr;
    for (const char* at = XmlReaderFind(xml, "root.device"); at;) {
        textOf(at, ".deviceType", text, sizeof text);
        if (WexoLibStrIStr(text, "WANConnectionDevice")) {
            found = at;
            break;
        }
        const char* inner = XmlReaderFind(at, ".deviceList.device");
        const char* next = inner ? inner : XmlReaderNext(at);
        if (next && next <= at)
            break;
        at = next;
    }
    if (!found)
        return -1;
    textOf(found, ".UDN", device->udn, sizeof device->udn);
    char manufacturer[128];
    char model[128];
    char number[128];
    textOf(found, ".manufacturer", manufacturer, sizeof manufacturer);
    textOf(found, ".modelName", model, sizeof model);
    textOf(found, ".modelNumber", number, sizeof number);
    WexoLibPrintf(device->name, sizeof device->name, "%s %s %s", manufacturer, model, number);

    for (const char* service = XmlReaderFind(found, ".serviceList.service");
         service && device->serviceCount < kWexoUpnpMaxServices; service = XmlReaderNext(service)) {
        WexoUpnpService& kept = device->services[device->serviceCount];
        textOf(service, ".serviceType", kept.type, sizeof kept.type);
        if (!WexoLibStrIStr(kept.type, "connection") || !plainText(kept.type))
            continue;
        textOf(service, ".controlURL", text, sizeof text);
        if (!joinUrl(device->baseUrl, text, host, kept.controlUrl, sizeof kept.controlUrl))
            continue;
        textOf(service, ".SCPDURL", text, sizeof text);
        if (!joinUrl(device->baseUrl, text, host, kept.scpdUrl, sizeof kept.scpdUrl))
            kept.scpdUrl[0] = '\0';
        ++device->serviceCount;
    }
    if (device->serviceCount < kWexoUpnpMaxServices)
        std::memset(&device->services[device->serviceCount], 0, sizeof(WexoUpnpService));
    return device->serviceCount > 0 ? device->serviceCount : -1;
}

std::int32_t WexoUpnpFaultCode(const char* xml)
{
    const char* error = XmlReaderFind(xml, "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError");
    return error ? XmlReaderGetInteger(XmlReaderFind(error, ".errorCode"), 0) : 0;
}

std::uint32_t WexoUpnpExternalAddress(const char* xml)
{
    const char* answer = XmlReaderFind(xml, "%*:Envelope.%*:Body.%*:GetExternalIPAddressResponse");
    if (!answer)
        return 0;
    const std::uint32_t direct = XmlReaderGetAddress(answer, 0);
    return direct ? direct : XmlReaderGetAddress(XmlReaderFind(answer, ".NewExternalIPAddress"), 0);
}

std::int32_t WexoUpnpSoapBody(char* body, std::int32_t size, const char* action, const char* serviceType,
                              const WexoUpnpArgument* arguments, std::int32_t count)
{
    std::int32_t length = WexoLibPrintf(body, size,
                                        "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                                        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                        "\r\n <s:Body>\r\n  <u:%s xmlns:u=\"%s\">\r\n",
                                        action, serviceType);
    auto rest = [&]() -> char* { return length < size ? body + length : nullptr; };
    auto room = [&]() { return length < size ? size - length : 0; };
    for (std::int32_t i = 0; i < count; ++i) {
        const WexoUpnpArgument& a = arguments[i];
        char number[16];
        const char* value = a.text;
        if (!value) {
            WexoLibPrintf(number, sizeof number, "%d", a.number);
            value = number;
        }
        length += WexoLibPrintf(rest(), room(), "   <%s>%s</%s>\r\n", a.name, value, a.name);
    }
    length += WexoLibPrintf(rest(), room(), "  </u:%s>\r\n </s:Body>\r\n</s:Envelope>\r\n\r\n", action);
    return length;
}
