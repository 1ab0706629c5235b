// The secure side's global state, alone in this file so that a test can stand in for it.
#include "netlib/WexoSSL.h"

#include <cstdio>

std::int32_t WexoSSLStartup()
{
    std::fprintf(stderr, "WexoSSL: start-up: secure connections are not available in this build\n");
    return -1;
}

void WexoSSLShutdown()
{
}
