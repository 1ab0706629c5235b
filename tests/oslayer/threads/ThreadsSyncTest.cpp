// The layer's threads, semaphores, mutexes, named objects and tick.
#include "helpers/ChildProcess.h"
#include "helpers/MonotonicClock.h"
#include "helpers/TestEnvironment.h"
#include "InteractiveUser.h"

#include "oslayer/Account.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/NamedObjectPath.h"
#include "oslayer/Sync.h"
#include "oslayer/Threads.h"
#include "oslayer/Tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace oslayer;

namespace {

std::atomic<int> gRuns { 0 };

unsigned CountRun(void* result)
{
    ++gRuns;
    return *static_cast<unsigned*>(result);
}

// CLOCK_MONOTONIC in whole milliseconds, cut as the tick cuts it.
DWORD MonotonicMs() { return static_cast<DWORD>(VelmarTest::monotonicMs()); }

std::string SystemThreadName(DWORD id)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

TEST(LayerThreads, SuspendedThreadRunsOnlyAfterResumeAndKeepsItsExitCode)
{
    unsigned result = 7;
    gRuns = 0;
    DWORD id = 0;
    HTHREAD thread = BeginThreadEx(0, CountRun, &result, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadId(thread), id);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(gRuns.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(gRuns.load(), 1);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST)) << "the thread has ended";

    EXPECT_TRUE(CloseHandle(thread));
    // The closed value reaches neither the old thread nor one that takes its slot.
    HTHREAD next = BeginThreadEx(0, CountRun, &result, 0, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, thread);
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetThreadId(thread), 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(next, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(next));
}

TEST(LayerThreads, PrioritiesNamesAndForeignThreads)
{
    HTHREAD handle = nullptr;
    DWORD id = 0;
    std::thread foreign([&] {
        ASSERT_TRUE(DuplicateHandle(GetCurrentThread(), &handle));
        id = GetCurrentThreadId();
        for (int priority : { -15, -2, -1, 0, 1, 2, 15 }) {
            EXPECT_TRUE(SetThreadPriority(handle, priority)) << priority;
            EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
        }
        for (int priority : { -16, -3, 3, 14, 20 }) {
            EXPECT_FALSE(SetThreadPriority(handle, priority)) << priority;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
        // Ten two-byte characters: the system keeps whole characters within 15 bytes.
        std::string name;
        for (int i = 0; i < 10; ++i)
            name += "\xC3\xB1";
        EXPECT_TRUE(SetThreadDescription(handle, name));
        EXPECT_EQ(SystemThreadName(id), name.substr(0, 14));
        EXPECT_EQ(SetThreadIdealProcessor(handle, 5), 0u);
        EXPECT_EQ(SetThreadIdealProcessor(handle, MAXIMUM_PROCESSORS), 5u);
        EXPECT_EQ(SetThreadIdealProcessor(handle, 33), 0xFFFFFFFFu);
    });
    foreign.join();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetThreadId(handle), id);
    // The thread-exit hook marked it ended.
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(handle));
}

TEST(LayerNamedObjects, PathsStayInTheirFolder)
{
    VelmarTest::ScopedMachineRoot root;
    // Root's own session: no other interactive user.
    ScopedInteractiveUser interactive("root");
    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        { "Global\\Tripwire", "objects/Global/Tripwire.mutex" },
        { "Local\\Tripwire", "objects/Local/0/Tripwire.mutex" },
        { "Tripwire", "objects/Local/0/Tripwire.mutex" },
        { "Velmar::Single ton", "objects/Local/0/Velmar%3A%3ASingle%20ton.mutex" },
        { "Global\\../../x", "objects/Global/%2E.%2F..%2Fx.mutex" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamedObjectPath(c.name, "mutex"), root.at(c.expected)) << c.name;
    EXPECT_EQ(NamedObjectPath("Global\\", "mutex"), "");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(LayerNamedObjects, SemaphoreAndMutexKeepTheirRules)
{
    VelmarTest::ScopedMachineRoot root;
    for (const char* name : { static_cast<const char*>(nullptr), "Global\\Counted" }) {
        HSEMAPHORE first = CreateSemaphoreA(1, 2, name);
        ASSERT_NE(first, nullptr);
        HSEMAPHORE second = CreateSemaphoreA(0, 9, name);
        ASSERT_NE(second, nullptr);
        if (name) {
            EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
            LONG previous = -1;
            EXPECT_TRUE(ReleaseSemaphore(second, 1, &previous)) << "one shared count of at most 2";
            EXPECT_EQ(previous, 1);
            EXPECT_FALSE(ReleaseSemaphore(first, 1, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
            EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        } else {
            EXPECT_FALSE(ReleaseSemaphore(first, 2, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
        }
        EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(first, 10), WAIT_TIMEOUT);
        CloseHandle(first);
        CloseHandle(second);
    }
    EXPECT_EQ(CreateSemaphoreA(3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    for (const char* name : { static_cast<const char*>(nullptr), "Local\\Owned" }) {
        HMUTEX mutex = CreateMutexA(false, name);
        ASSERT_NE(mutex, nullptr);
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        DWORD other = 0;
        bool released = true;
        std::thread([&] {
            other = WaitForSingleObject(mutex, 10);
            released = ReleaseMutex(mutex);
        }).join();
        EXPECT_EQ(other, WAIT_TIMEOUT);
        EXPECT_FALSE(released);
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_FALSE(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
}

// From where it is put, the tick counts on as the monotonic clock does (past the wrap, too): it is
// held to the milliseconds that clock counted meanwhile, however long this thread was held.
TEST(LayerTick, StartsWhereTheTestPutsItAndWraps)
{
    DWORD start = MonotonicMs();
    SetTickCountForTesting(0xFFFFFFF0u);
    const DWORD near = GetTickCount();
    EXPECT_LE(static_cast<DWORD>(near - 0xFFFFFFF0u), MonotonicMs() - start) << near;
    // Put back on the monotonic clock's own count, as the other cases read it.
    start = MonotonicMs();
    SetTickCountForTesting(start);
    const DWORD tick = GetTickCount();
    EXPECT_LE(tick - start, MonotonicMs() - start) << tick;
}

TEST(LayerNamedObjects, AMutexWhoseOwnerDiedIsReportedAbandonedToItsNextOwner)
{
    VelmarTest::ScopedMachineRoot root;
    const char* name = "Velmar::AbandonTest";
    struct Case {
        bool releaseBeforeExit;
        DWORD expected;
    } cases[] = {{false, WAIT_ABANDONED}, {true, WAIT_OBJECT_0}};
    for (const Case& c : cases) {
        const int status = VelmarTest::runInChild([&] {
            HMUTEX mutex = CreateMutexA(false, name);
            if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0)
                return 1;
            if (c.releaseBeforeExit && !ReleaseMutex(mutex))
                return 2;
            _exit(0); // ends without releasing, as a crashed or terminated owner does
        });
        ASSERT_EQ(status, 0);
        HMUTEX mutex = CreateMutexA(false, name);
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(WaitForSingleObject(mutex, 1000), c.expected) << c.releaseBeforeExit;
        // Owned either way; released properly, the next owner sees a clean mutex.
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
}
