#include "netlib/WexoCert.h"

#include "netlib/WexoLibString.h"
#include "netlib/WexoLib.h"

#include <cstdio>
#include <cstring>

namespace {
char gName[128];
}

std::int32_t WexoCertCreate()
{
    return 0;
}

std::int32_t WexoCertDestroy()
{
    return 0;
}

std::int32_t WexoCertControl(std::int32_t selector, std::int32_t, std::int32_t, void* pointer)
{
    if (selector == WexoLibSel("snam") && pointer) {
        WexoLibStrCopy(gName, static_cast<const char*>(pointer), sizeof gName);
        return 0;
    }
    return -1;
}

std::int32_t WexoCertStatus(std::int32_t selector, void*, std::int32_t)
{
    return selector == WexoLibSel("snam") && gName[0] ? 0 : -1;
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
void WexoCertPreload(const char*)
{
}
