#include "netlib/WexoUpnp.h"

#include <cstdio>

WexoUpnpRef* WexoUpnpCreate()
{
    std::fprintf(stderr, "WexoUpnp: UPnP port mapping is not available in this build\n");
    return nullptr;
}

void WexoUpnpDestroy(WexoUpnpRef*)
{
}

std::int32_t WexoUpnpStatus(WexoUpnpRef*, std::int32_t, void*, std::int32_t)
{
    return -1;
}
