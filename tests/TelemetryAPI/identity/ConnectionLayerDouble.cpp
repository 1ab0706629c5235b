#include "ConnectionLayerDouble.h"

#include "netlib/CryptRand.h"
#include "netlib/WexoConn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace IdentityTest {

ConnectionLayerDouble& layer()
{
    static ConnectionLayerDouble double_;
    return double_;
}

} // namespace IdentityTest

namespace {
constexpr std::int32_t kMacx = ('m' << 24) | ('a' << 16) | ('c' << 8) | 'x';
char s_machineId[14];
} // namespace

std::int32_t WexoConnStartup(const char*)
{
    ++IdentityTest::layer().startups;
    return IdentityTest::layer().startupResult;
}

std::int32_t WexoConnStatus(std::int32_t selector, std::int32_t, void* buffer, std::int32_t length)
{
    IdentityTest::ConnectionLayerDouble& d = IdentityTest::layer();
    if (selector != kMacx || !buffer || (d.startupResult != 0 && d.startupResult != -1))
        return -1;
    ++d.macQueries;
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    std::memcpy(buffer, d.mac, std::min<std::size_t>(6, static_cast<std::size_t>(length)));
    return 0;
}

const char* WexoConnMachineId()
{
    IdentityTest::ConnectionLayerDouble& d = IdentityTest::layer();
    if (d.startupResult != 0 && d.startupResult != -1)
        return "";
    std::snprintf(s_machineId, sizeof s_machineId, "$%02x%02x%02x%02x%02x%02x", d.mac[0], d.mac[1], d.mac[2], d.mac[3],
                  d.mac[4], d.mac[5]);
    return s_machineId;
}

// The rest of the layer's entry points, so that the real layer never joins a statically linked
// test program beside the double: the identity cases start no HTTP manager, so nothing idles.
std::int32_t WexoConnShutdown(std::int32_t)
{
    return 0;
}

std::int32_t WexoConnIdleAdd(WexoConnIdleFunction, void*)
{
    return 0;
}

std::int32_t WexoConnIdleDel(WexoConnIdleFunction, void*)
{
    return 0;
}

std::int32_t CryptRandGet(std::uint8_t* buffer, std::int32_t length)
{
    ++IdentityTest::layer().randomDraws;
    if (IdentityTest::layer().failingDraws.load() > 0) {
        --IdentityTest::layer().failingDraws;
        return 0;
    }
    std::memcpy(buffer, IdentityTest::layer().random, std::min<std::size_t>(4, static_cast<std::size_t>(length)));
    return 1;
}
