// The layer's clock and sleep, apart from its start-up so that they are there without it.
#include "netlib/WexoConn.h"

#include "netlib/WexoLib.h"

#include "oslayer/Sync.h"

std::uint32_t WexoConnElapsed()
{
    return WexoLibTick();
}

void WexoConnSleep(std::uint32_t milliseconds)
{
    oslayer::Sleep(milliseconds);
}
