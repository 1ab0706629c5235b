// The secure side's global state, alone in this file so that a test can stand in for it.
#include "netlib/WexoSSLInternal.h"

#include "netlib/CryptRand.h"
#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {

constexpr std::int32_t kTag = WexoLibTag('p', 's', 's', 'l');

} // namespace

std::int32_t WexoSSLStartup()
{
    if (gSslGlobal)
        return -1;
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* global = static_cast<SslGlobal*>(
        WexonetMemAlloc(static_cast<std::int32_t>(sizeof(SslGlobal)), kTag, groupId, groupUser));
    if (!global)
        return -1;
    std::memset(global, 0, sizeof *global);
    if (WexoCritInit(&global->lock, "WexoSSL Global State") != 0) {
        WexonetMemFree(global, kTag, groupId, groupUser);
        return -1;
    }
    global->groupId = groupId;
    global->groupUser = groupUser;
    global->highestVersion = 0x0303;
    global->lowestVersion = 0x0301;
    global->suiteMask = 0xFFFFF;
    CryptRandInit();
    gSslGlobal = global;
    return 0;
}

void WexoSSLShutdown()
{
    SslGlobal* global = gSslGlobal;
    if (!global)
        return;
    SslClearRuntimeCas();
    CryptRandShutdown();
    gSslGlobal = nullptr;
    WexoCritKill(&global->lock);
    std::memset(global->sessions, 0, sizeof global->sessions);
    WexonetMemFree(global, kTag, global->groupId, global->groupUser);
}
