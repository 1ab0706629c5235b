// The CA-certificate client and the secure side's start-up are not part of this build yet, and
// without them the connection layer does not start (and so answers no locale query). Linked in
// place of the library's placeholders, these start and offer nothing; the client's uploads in
// these tests are plain HTTP on loopback and need neither.

#include "netlib/WexoCert.h"
#include "netlib/WexoSSL.h"

std::int32_t WexoCertCreate()
{
    return 0;
}

void WexoCertDestroy() {}

std::int32_t WexoCertControl(std::int32_t, std::int32_t, std::int32_t, void*)
{
    return 0;
}

std::int32_t WexoCertStatus(std::int32_t, void*, std::int32_t)
{
    return -1;
}

std::int32_t WexoSSLStartup()
{
    return 0;
}

void WexoSSLShutdown() {}
