#include "services/downloader/ContentPackageConstants.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <type_traits>

using namespace Velmar::Downloader;

TEST(ContentPackageConstants, StateNames)
{
    const char* const names[] = {
        "ContentProtocolUnknown",   "ContentProtocolInitializing", "ContentProtocolInitialized",
        "ContentProtocolStarting",  "ContentProtocolResuming",     "ContentProtocolRunning",
        "ContentProtocolPausing",   "ContentProtocolPaused",       "ContentProtocolCanceling",
        "ContentProtocolCanceled",  "ContentProtocolFinished",     "ContentProtocolError",
    };
    for (int state = 0; state < 12; ++state)
        EXPECT_EQ(contentProtocolStateName(state), QString::fromLatin1(names[state])) << state;
    EXPECT_EQ(contentProtocolStateName(ContentProtocolError), QStringLiteral("ContentProtocolError"));
    for (const int outside : {12, -1, 1000, std::numeric_limits<int>::min()})
        EXPECT_EQ(contentProtocolStateName(outside), QStringLiteral("Unrecognized State")) << outside;
    EXPECT_EQ(&contentProtocolStateName(3), &contentProtocolStateName(3)) << "one text per state";
}

TEST(ContentPackageConstants, UnpackRootEndsWithOneSeparator)
{
    struct Case {
        const char* root;
        const char* stored;
    };
    for (const Case& c : {Case {"/srv/data", "/srv/data/"}, Case {"/srv/data/", "/srv/data/"},
                          Case {"C:\\data", "C:\\data/"}, Case {"C:\\data\\", "C:\\data\\"}, Case {"", "/"}})
        EXPECT_EQ(unpackStreamRoot(QString::fromLatin1(c.root)), QString::fromLatin1(c.stored)) << c.root;
}

TEST(ContentPackageConstants, FactoryLockIsReadyBeforeMain)
{
    static_assert(std::is_nothrow_default_constructible<std::mutex>::value, "constant-initialisable");
    // Another thread waits while the lock is held.
    std::unique_lock<std::mutex> held(gPatchBuilderFactoryLock);
    bool taken = true;
    std::thread other([&taken] { taken = gPatchBuilderFactoryLock.try_lock(); });
    other.join();
    EXPECT_FALSE(taken);
    held.unlock();
    std::thread again([&taken] {
        taken = gPatchBuilderFactoryLock.try_lock();
        if (taken)
            gPatchBuilderFactoryLock.unlock();
    });
    again.join();
    EXPECT_TRUE(taken);
}
