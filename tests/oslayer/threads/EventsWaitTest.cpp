// Waiting for any one of several events, unnamed and named, set in this process or another.

#include "oslayer/ErrorMapping.h"
#include "oslayer/Events.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace oslayer;

TEST(WaitForMultipleObjects, AnswersTheLowestSignalledIndex)
{
    VelmarTest::ScopedMachineRoot root;
    EventHandle local = CreateEventW(nullptr, true, false, u"");
    EventHandle named = CreateEventW(nullptr, true, false, u"Local\\WaitAnyTest");
    EventHandle automatic = CreateEventW(nullptr, false, false, u"");
    ASSERT_TRUE(local && named && automatic);
    const std::vector<EventHandle> events {local, named, automatic};

    EXPECT_EQ(WaitForMultipleObjects(events, false, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects({}, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(events, true, 0), WAIT_FAILED);

    // Another process sets the named one while this one sleeps on all three.
    const pid_t child = VelmarTest::startInChild([] {
        EventHandle opened = OpenEventW(EVENT_MODIFY_STATE, false, u"Local\\WaitAnyTest");
        return opened && SetEvent(opened) ? 0 : 1;
    });
    EXPECT_EQ(WaitForMultipleObjects(events, false, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(VelmarTest::waitForChild(child), 0);

    std::thread setter([&] { SetEvent(local); });
    setter.join();
    EXPECT_EQ(WaitForMultipleObjects(events, false, INFINITE), WAIT_OBJECT_0);

    // An auto-reset event is taken by the wait that reports it.
    ResetEvent(local);
    ResetEvent(named);
    SetEvent(automatic);
    EXPECT_EQ(WaitForMultipleObjects(events, false, INFINITE), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(events, false, 10), WAIT_TIMEOUT);
}
