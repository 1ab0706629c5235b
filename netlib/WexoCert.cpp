#include "netlib/WexoCert.h"

#include <cstdio>

std::int32_t WexoCertCreate()
{
    std::fprintf(stderr, "WexoCert: the CA-certificate client is not available in this build\n");
    return -1;
}

void WexoCertDestroy()
{
}

std::int32_t WexoCertControl(std::int32_t, std::int32_t, std::int32_t, void*)
{
    return -1;
}

std::int32_t WexoCertStatus(std::int32_t, void*, std::int32_t)
{
    return -1;
}
