#include "StageDoubles.h"

#include "netlib/Socket.h"
#include "netlib/WexoConn.h"
#include "netlib/WexoLib.h"

#include "oslayer/MachineRoot.h"

#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using ConnTest::stages;

namespace {

void writeAdapters(const std::string& lines)
{
    std::ofstream(oslayer::MachineRootPath("network-adapters")) << lines;
}

class ConnTestBase : public ::testing::Test {
protected:
    void SetUp() override { stages() = ConnTest::Stages(); }
    VelmarTest::ScopedMachineRoot mRoot;
    void TearDown() override
    {
        while (WexoConnShutdown(0) == -1) {
        }
    }
};

using ConnectionLayer = ConnTestBase;

TEST_F(ConnectionLayer, StartsAndStopsCounted)
{
    EXPECT_EQ(WexoConnStatus(WexoLibSel("vers"), 0, nullptr, 0), 1501050001);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("open"), 0, nullptr, 0), 0);
    unsigned char mac[6];
    EXPECT_EQ(WexoConnStatus(WexoLibSel("macx"), 0, mac, 6), -1);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("type"), 0, nullptr, 0), -1);

    ASSERT_EQ(WexoConnStartup("-servicename=svc-name -noupnp"), 0);
    EXPECT_EQ(WexoConnStartup("-affinity=0x7"), 0); // counted; its parameters are not read
    EXPECT_EQ(WexoConnStatus(WexoLibSel("open"), 0, nullptr, 0), 1);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("affn"), 0, nullptr, 0), 0);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("conn"), 0, nullptr, 0), WexoLibSel("-dsc"));
    EXPECT_EQ(WexoConnStatus(WexoLibSel("type"), 0, nullptr, 0), 4);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("maxp"), 0, nullptr, 0), 1264); // the socket layer's
    EXPECT_STREQ(stages().serviceName, "svc-name");
    EXPECT_EQ(stages().upnpStarts, 0);

    EXPECT_EQ(WexoConnShutdown(0), -1);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("open"), 0, nullptr, 0), 1);
    EXPECT_EQ(WexoConnShutdown(0), 0);
    EXPECT_EQ(WexoConnShutdown(0), -2);
    EXPECT_EQ(stages().certStops, 1);
    EXPECT_EQ(stages().sslStops, 1);
}

TEST_F(ConnectionLayer, AffinityAndNoUpnp)
{
    ASSERT_EQ(WexoConnStartup("-affinity=0x3 -noupnp"), 0);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("affn"), 0, nullptr, 0), 3);
    EXPECT_EQ(WexoConnStatus(WexoLibSel("upnp"), 0, nullptr, 0), -1); // answered by the socket layer
    EXPECT_EQ(stages().upnpStarts, 0);
}

TEST_F(ConnectionLayer, FailedStageUndoesTheEarlierOnes)
{
    struct Case {
        const char* name;
        int certResult;
        int sslResult;
        bool upnpFails;
        std::int32_t expected;
        int certStops, sslStops;
    } cases[] = {
        { "CA-certificate client", -1, 0, false, -4, 0, 0 },
        { "secure side", 0, -1, false, -5, 1, 0 },
        { "UPnP", 0, 0, true, -6, 1, 1 },
    };
    for (const Case& c : cases) {
        stages() = ConnTest::Stages();
        stages().certResult = c.certResult;
        stages().sslResult = c.sslResult;
        stages().upnpFails = c.upnpFails;
        EXPECT_EQ(WexoConnStartup(nullptr), c.expected) << c.name;
        EXPECT_EQ(WexoConnStatus(WexoLibSel("open"), 0, nullptr, 0), 0) << c.name;
        EXPECT_EQ(stages().certStops, c.certStops) << c.name;
        EXPECT_EQ(stages().sslStops, c.sslStops) << c.name;
        // The socket layer was stopped too: it starts again.
        ASSERT_EQ(SocketCreate(0, 0, 0), 0) << c.name;
        SocketDestroy(0);
    }
    stages() = ConnTest::Stages();
    EXPECT_EQ(WexoConnStartup(nullptr), 0);
    EXPECT_EQ(stages().upnpStarts, 1);
}

TEST_F(ConnectionLayer, LocaleCodes)
{
    ASSERT_EQ(WexoConnStartup("-noupnp"), 0);
    struct Case {
        const char* locale;
        std::uint32_t language;
        std::uint32_t country;
    } cases[] = {
        { "en_US.UTF-8", 0x656E5553, 0x7A7A5553 }, // 0x0409
        { "en", 0x656E5553, 0x7A7A5A5A },          // neutral 0x0009, retried as 0x0409; no territory
        { "en_CB", 0x656E5A5A, 0x7A7A4342 },       // 0x2409: "en" with country "ZZ"
        { "de_AT", 0x64654154, 0x7A7A4154 },
        { "de_XX", 0x64654445, 0x7A7A5A5A },       // "XX" is no country
        { "de_ABC", 0x64654445, 0x7A7A5A5A },      // nor is a three-letter code
    };
    const char* saved = std::getenv("LC_ALL");
    const std::string restore = saved ? saved : "";
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(static_cast<std::uint32_t>(WexoConnStatus(WexoLibSel("locl"), 0, nullptr, 0)), c.language) << c.locale;
        EXPECT_EQ(static_cast<std::uint32_t>(WexoConnStatus(WexoLibSel("locn"), 0, nullptr, 0)), c.country) << c.locale;
    }
    if (saved)
        setenv("LC_ALL", restore.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST_F(ConnectionLayer, MacAddressOfTheFirstEthernetOrWifiAdapter)
{
    ASSERT_EQ(WexoConnStartup("-noupnp"), 0);
    struct Case {
        const char* adapters;
        std::int32_t anyResult;
        std::int32_t addressedResult;
        unsigned char first; // first MAC byte when found
        unsigned char firstAddressed;
    } cases[] = {
        { "02:00:00:00:00:01 wifi\n02:00:00:00:00:02 ethernet\n", 0, 0, 0x02, 0x02 },
        { "04:00:00:00:00:01 wifi unaddressed\n06:00:00:00:00:02\n", 0, 0, 0x04, 0x06 },
        { "00:00:00:00:00:00 loopback\n0a:00:00:00:00:01 tunnel\n", -3, -3, 0, 0 },
        { "08:00:00:00:00:01 unaddressed\n", 0, -3, 0x08, 0 },
    };
    for (const Case& c : cases) {
        writeAdapters(c.adapters);
        unsigned char mac[8];
        std::memset(mac, 0xEE, sizeof mac);
        EXPECT_EQ(WexoConnStatus(WexoLibSel("macx"), 0, mac, sizeof mac), c.anyResult) << c.adapters;
        EXPECT_EQ(mac[0], c.first) << c.adapters;
        EXPECT_EQ(mac[6], 0) << c.adapters; // the buffer was zeroed first
        EXPECT_EQ(WexoConnStatus(WexoLibSel("ethr"), 1, mac, sizeof mac), c.addressedResult) << c.adapters;
        EXPECT_EQ(mac[0], c.firstAddressed) << c.adapters;
    }
}

TEST_F(ConnectionLayer, MachineIdIsRetriedUntilMade)
{
    // The identifier is made once per process: this case needs a process that has not made it yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    ASSERT_EQ(WexoConnStartup("-noupnp"), 0);
    writeAdapters("00:00:00:00:00:00 loopback\n");
    EXPECT_STREQ(WexoConnMachineId(), "");
    writeAdapters("0a:1B:2c:3D:4e:5F\n");
    EXPECT_STREQ(WexoConnMachineId(), "$0a1b2c3d4e5f");
    writeAdapters("02:00:00:00:00:09\n");
    EXPECT_STREQ(WexoConnMachineId(), "$0a1b2c3d4e5f"); // made once
}

TEST(ConnectionLayerIdle, ListOfThirtyTwo)
{
    int data[40];
    auto function = [](void*) {};
    EXPECT_EQ(WexoConnIdleAdd(function, &data[0]), 0);
    EXPECT_EQ(WexoConnIdleAdd(function, &data[0]), -1);
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(WexoConnIdleAdd(function, &data[i]), 0);
    EXPECT_EQ(WexoConnIdleAdd(function, &data[32]), -2);
    EXPECT_EQ(WexoConnIdleDel(function, &data[5]), 0);
    EXPECT_EQ(WexoConnIdleDel(function, &data[5]), -1);
    EXPECT_EQ(WexoConnIdleAdd(function, &data[33]), 0);
    for (int i = 0; i < 34; ++i)
        WexoConnIdleDel(function, &data[i]);
}

TEST(ConnectionLayerClock, ElapsedIsTheLibraryTick)
{
    const std::uint32_t before = WexoLibTick();
    WexoConnSleep(0);
    EXPECT_LE(WexoConnElapsed() - before, WexoLibTick() - before);
}

} // namespace
