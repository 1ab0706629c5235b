#pragma once
// Reading what an Internet gateway sends to UPnP port mapping: its SSDP answer, its device
// description and its SOAP replies; and writing the SOAP requests. Kept apart from the module's
// state so that each reader can be exercised on its own.
//
// Every URL taken from the gateway must name the host that sent the SSDP answer (as a dotted IPv4
// address, with an optional port and nothing else in the authority): an answer or description
// that points elsewhere would make any host of the network steer our requests to a third host.

#include <cstdint>

constexpr std::int32_t kWexoUpnpMaxServices = 5;

struct WexoUpnpService {
    char type[64];
    char scpdUrl[128];
    char controlUrl[256];
};

struct WexoUpnpDevice {
    char baseUrl[64]; // in: from the description URL; out: URLBase when it names the same host
    char udn[64];
    char name[127];
    std::int32_t serviceCount;
    WexoUpnpService services[kWexoUpnpMaxServices];
};

// The dotted IPv4 host of a URL whose authority is "<a.b.c.d>" or "<a.b.c.d>:<port>"; 0 for any
// other URL.
std::uint32_t WexoUpnpUrlHost(const char* url);

// An SSDP answer from `sender` (host order) for a WAN connection device: 1 with the Location's
// URL (128 bytes) and its scheme, host and port (64 bytes) stored; 0 when the text is not such an
// answer or its Location does not name the sender.
std::int32_t WexoUpnpMatchAnswer(const char* answer, std::uint32_t sender, char* descriptionUrl, char* baseUrl);

// Reads the device description: the first WAN connection device and up to five of its
// connection services, their URLs made absolute against the base URL. The service count, or -1
// when no service was kept.
std::int32_t WexoUpnpParseDescription(const char* xml, WexoUpnpDevice* device);

// The errorCode of a SOAP fault's UPnPError; 0 when there is none.
std::int32_t WexoUpnpFaultCode(const char* xml);

// The address of a GetExternalIPAddress answer (host order); 0 when none can be read.
std::uint32_t WexoUpnpExternalAddress(const char* xml);

struct WexoUpnpArgument {
    const char* name;
    const char* text; // null: `number` written in decimal
    std::int32_t number;
};

// The SOAP 1.1 request body of `action` of `serviceType` with its arguments in order; the full
// length it needed (the text is cut to `size` - 1 bytes and terminated).
std::int32_t WexoUpnpSoapBody(char* body, std::int32_t size, const char* action, const char* serviceType,
                              const WexoUpnpArgument* arguments, std::int32_t count);
