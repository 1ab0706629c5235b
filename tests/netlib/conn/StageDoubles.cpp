#include "StageDoubles.h"

#include "netlib/WexoCert.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexoUpnp.h"

#include <cstring>

namespace ConnTest {

Stages& stages()
{
    static Stages instance;
    return instance;
}

} // namespace ConnTest

struct WexoUpnpRef {
    int unused;
};

std::int32_t WexoCertCreate()
{
    ++ConnTest::stages().certStarts;
    return ConnTest::stages().certResult;
}

std::int32_t WexoCertDestroy()
{
    ++ConnTest::stages().certStops;
    return 0;
}

std::int32_t WexoCertControl(std::int32_t, std::int32_t, std::int32_t, void* pointer)
{
    std::strncpy(ConnTest::stages().serviceName, static_cast<const char*>(pointer), 127);
    return 0;
}

std::int32_t WexoCertStatus(std::int32_t, void*, std::int32_t)
{
    return -1;
}

std::int32_t WexoCertRequest(const SslCertInfo*, const char*, std::int32_t)
{
    return -1;
}

std::int32_t WexoCertRequestState(std::int32_t)
{
    return -1;
}

std::int32_t WexoCertRequestFree(std::int32_t)
{
    return -1;
}

std::int32_t WexoSSLStartup()
{
    ++ConnTest::stages().sslStarts;
    return ConnTest::stages().sslResult;
}

void WexoSSLShutdown()
{
    ++ConnTest::stages().sslStops;
}

WexoUpnpRef* WexoUpnpCreate()
{
    static WexoUpnpRef upnp;
    ++ConnTest::stages().upnpStarts;
    return ConnTest::stages().upnpFails ? nullptr : &upnp;
}

void WexoUpnpDestroy(WexoUpnpRef*)
{
    ++ConnTest::stages().upnpStops;
}

std::int32_t WexoUpnpStatus(WexoUpnpRef*, std::int32_t, void*, std::int32_t)
{
    return 0;
}
