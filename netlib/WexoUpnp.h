#pragma once
// UPnP port mapping: finds an Internet gateway on the local network by SSDP, reads its device
// description and keeps one UDP port mapping on it through the WANIPConnection SOAP actions. One
// reference-counted module per process, polled by WexoUpnpUpdate (registered in the connection
// layer's idle list) and driven by single actions or by macros of steps.

#include <cstdint>

struct WexoUpnpRef;

// One step of a macro: a WexoUpnpControl call. A table ends with a zero selector.
struct WexoUpnpMacroStep {
    std::int32_t selector;
    std::int32_t value;
    std::int32_t value2;
    void* pointer;
};

// The module (a new one, or the existing one with one more reference); null on failure.
WexoUpnpRef* WexoUpnpCreate();
// Drops a reference; the last one frees everything.
void WexoUpnpDestroy(WexoUpnpRef* upnp);
void WexoUpnpUpdate(WexoUpnpRef* upnp);
// 0, or -1 (busy, not ready or unknown). Settings ("extp", "host", "intp", "ldur", "port",
// "spam") and "abrt" are taken at any time; "macr" and "disc" only while idle; "desc" once a
// gateway answered; the actions ("aprt", "dprt", "gadr", "ggpt", "gprt", "gvar", "sdsc") once its
// description named a service.
std::int32_t WexoUpnpControl(WexoUpnpRef* upnp, std::int32_t selector, std::int32_t value, std::int32_t value2,
                             void* pointer);
// Four-character selectors; one the module does not know goes to its HTTP client.
std::int32_t WexoUpnpStatus(WexoUpnpRef* upnp, std::int32_t selector, void* buffer, std::int32_t size);
