// What a gateway on the local network sends to UPnP port mapping, of any bytes. The first input
// byte picks the reader: an SSDP answer from 127.0.0.1, a device description found through
// http://127.0.0.1:5000/ (its services then written into a SOAP request), or a SOAP reply (fault
// code and external address). No URL the readers keep may name another host, and every kept text
// stays terminated within its field.

#include "common/FuzzSupport.h"
#include "netlib/WexoUpnpParse.h"

#include <cstring>

namespace {

using VelmarFuzz::check;

constexpr std::uint32_t kGateway = 0x7F000001;

void terminatedWithin(const char* text, std::size_t size, const char* what)
{
    check(std::memchr(text, '\0', size) != nullptr, what);
}

void answer(const char* text)
{
    char descriptionUrl[128];
    char baseUrl[64];
    if (!WexoUpnpMatchAnswer(text, kGateway, descriptionUrl, baseUrl))
        return;
    terminatedWithin(descriptionUrl, sizeof descriptionUrl, "description URL overran");
    terminatedWithin(baseUrl, sizeof baseUrl, "base URL overran");
    check(WexoUpnpUrlHost(descriptionUrl) == kGateway, "a Location of another host was taken");
    check(std::strncmp(descriptionUrl, baseUrl, std::strlen(baseUrl)) == 0, "the base is not the URL's start");
}

void description(const char* text)
{
    WexoUpnpDevice device;
    std::memset(&device, 0x5A, sizeof device);
    std::strcpy(device.baseUrl, "http://127.0.0.1:5000");
    const std::int32_t count = WexoUpnpParseDescription(text, &device);
    check(count == -1 || (count >= 1 && count <= kWexoUpnpMaxServices), "service count");
    check(count == -1 || count == device.serviceCount, "count and services differ");
    terminatedWithin(device.baseUrl, sizeof device.baseUrl, "base URL overran");
    check(WexoUpnpUrlHost(device.baseUrl) == kGateway, "a base of another host was taken");
    if (count < 0)
        return;
    terminatedWithin(device.udn, sizeof device.udn, "UDN overran");
    terminatedWithin(device.name, sizeof device.name, "name overran");
    for (std::int32_t i = 0; i < count; ++i) {
        const WexoUpnpService& service = device.services[i];
        terminatedWithin(service.type, sizeof service.type, "service type overran");
        terminatedWithin(service.controlUrl, sizeof service.controlUrl, "control URL overran");
        terminatedWithin(service.scpdUrl, sizeof service.scpdUrl, "SCPD URL overran");
        check(WexoUpnpUrlHost(service.controlUrl) == kGateway, "a control URL of another host was kept");
        check(!service.scpdUrl[0] || WexoUpnpUrlHost(service.scpdUrl) == kGateway,
              "an SCPD URL of another host was kept");
        check(!std::strpbrk(service.type, "\"<>&\r\n"), "a service type that breaks the request was kept");
        const WexoUpnpArgument arguments[] = { { "NewRemoteHost", "", 0 }, { "NewExternalPort", nullptr, 3658 } };
        char body[2048];
        const std::int32_t length = WexoUpnpSoapBody(body, sizeof body, "GetSpecificPortMappingEntry", service.type,
                                                     arguments, 2);
        check(length > 0 && static_cast<std::size_t>(length) < sizeof body, "the SOAP body does not fit");
        check(std::strlen(body) == static_cast<std::size_t>(length), "SOAP body length");
    }
}

void reply(const char* text)
{
    WexoUpnpFaultCode(text);
    WexoUpnpExternalAddress(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const VelmarFuzz::CString text = VelmarFuzz::cString(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        answer(text.text.get());
        break;
    case 1:
        description(text.text.get());
        break;
    default:
        reply(text.text.get());
        break;
    }
    return 0;
}
