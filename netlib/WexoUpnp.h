#pragma once
// UPnP port mapping: finds the gateway by SSDP and maps the library's port on it. Not part of this
// build yet: creation fails (null, logged), so a connection layer started without "-noupnp" does
// not start.

#include <cstdint>

struct WexoUpnpRef;

WexoUpnpRef* WexoUpnpCreate();
void WexoUpnpDestroy(WexoUpnpRef* upnp);
std::int32_t WexoUpnpStatus(WexoUpnpRef* upnp, std::int32_t selector, void* buffer, std::int32_t size);
