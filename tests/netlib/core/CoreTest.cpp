#include "RecordingHooks.h"

#include "netlib/WexoConnCommon.h"
#include "netlib/WexoCrit.h"
#include "netlib/WexoLib.h"

#include "oslayer/PerformanceCounter.h"
#include "oslayer/Tick.h"

#include "helpers/FreshProcess.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using NetlibTest::hookStats;
using NetlibTest::liveWithTag;
using NetlibTest::refuseAllocation;

namespace {

constexpr std::int32_t kTagThread = WexoLibTag('w', 'x', 't', 'h');
constexpr std::int32_t kTagConnection = WexoLibTag('n', 'c', 'o', 'n');

// A one-shot event with a bounded wait.
class Event {
public:
    void set()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSet = true;
        }
        mChanged.notify_all();
    }
    bool wait(int milliseconds = 5000)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return mSet; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSet = false;
};

void expectCleanHooks()
{
    const NetlibTest::HookStats stats = hookStats();
    EXPECT_EQ(stats.mismatchedFrees, 0);
    EXPECT_EQ(stats.unknownFrees, 0);
}

} // namespace

TEST(ResultCode, PacksModuleCodeAndFailureFlag)
{
    struct Case {
        std::int32_t module, code, failed;
        std::uint32_t expected;
    } cases[] = {
        { 129, 404, 1, 0xA0810194u },
        { 130, 0, 0, 0x20820000u },
        { 128, 0x12345, 0, 0x20802345u },  // the code keeps 16 bits
        { 0x1FFF, 1, 7, 0xA7FF0001u },      // the module keeps 11 bits; any non-zero flag fails
    };
    for (const Case& c : cases)
        EXPECT_EQ(WexoLibResultCode(c.module, c.code, c.failed), c.expected) << c.module << "/" << c.code;
}

TEST(MemoryGroups, FifteenLevelsThenIgnoredAndBackToDefault)
{
    int users[16];
    for (std::int32_t i = 1; i <= 16; ++i)
        WexoLibPushMemGroup(i, &users[i - 1]);
    std::int32_t id = 0;
    void* user = nullptr;
    WexoLibGetMemGroup(&id, &user);
    EXPECT_EQ(id, 15);
    EXPECT_EQ(user, &users[14]);
    WexoLibGetMemGroup(nullptr, nullptr);

    for (int i = 0; i < 14; ++i)
        WexoLibPopMemGroup();
    WexoLibGetMemGroup(&id, &user);
    EXPECT_EQ(id, 1);
    WexoLibPopMemGroup();
    WexoLibPopMemGroup(); // at level 0: ignored
    WexoLibGetMemGroup(&id, &user);
    EXPECT_EQ(id, kWexoLibDefaultGroup);
    EXPECT_EQ(id, 0x64666C74);
    EXPECT_EQ(user, nullptr);
}

TEST(CriticalSection, FreedWithTheGroupItWasAllocatedIn)
{
    int user = 0;
    WexoLibPushMemGroup(WexoLibTag('t', 'e', 's', 't'), &user);
    WexoCritT crit { nullptr };
    ASSERT_EQ(WexoCritInit(&crit, "test-lock"), 0);
    WexoLibPopMemGroup();
    ASSERT_NE(crit.record, nullptr);
    EXPECT_EQ(liveWithTag(kTagThread), 1);
    WexoCritKill(&crit); // after the pop: the record's own group must be used
    EXPECT_EQ(crit.record, nullptr);
    EXPECT_EQ(liveWithTag(kTagThread), 0);
    expectCleanHooks();

    refuseAllocation(kTagThread, 1);
    WexoCritT failed { reinterpret_cast<WexoCritRecord*>(&user) };
    EXPECT_EQ(WexoCritInitWithFlags(&failed, "refused", 1), -1);
    EXPECT_EQ(failed.record, nullptr);
}

TEST(CriticalSection, RecursiveTryByOwnerAndRefusedToOthers)
{
    WexoCritT crit { nullptr };
    ASSERT_EQ(WexoCritInit(&crit, "try"), 0);
    auto tryFromOtherThread = [&crit] {
        std::int32_t result = -1;
        std::thread other([&] {
            result = WexoCritTry(&crit);
            if (result == 1)
                WexoCritLeave(&crit);
        });
        other.join();
        return result;
    };

    WexoCritEnter(&crit);
    EXPECT_EQ(WexoCritTry(&crit), 1);
    WexoCritLeave(&crit);
    EXPECT_EQ(tryFromOtherThread(), 0) << "one entry is still held";
    WexoCritLeave(&crit);
    EXPECT_EQ(tryFromOtherThread(), 1);

    // The global section exists before any library creation, and is recursive too.
    WexoCritEnter(nullptr);
    EXPECT_EQ(WexoCritTry(nullptr), 1);
    WexoCritLeave(nullptr);
    WexoCritLeave(nullptr);
    WexoCritKill(&crit);
}

TEST(ConnectionCommon, SharedByStartsFreedAfterLastRelease)
{
    int user = 0;
    WexoLibPushMemGroup(WexoLibTag('c', 'o', 'n', 'n'), &user);
    WexoConnCommonT* state = nullptr;
    ASSERT_EQ(WexoConnCommonStart(64, &state), 0);
    WexoLibPopMemGroup();
    ASSERT_NE(state, nullptr);
    WexoConnCommonT* first = state;
    EXPECT_EQ(WexoConnCommonStart(64, &state), -9);
    EXPECT_EQ(state, first);
    EXPECT_EQ(state->refCount, 2);
    EXPECT_EQ(state->groupUser, &user);
    const auto* bytes = reinterpret_cast<const unsigned char*>(state);
    for (std::size_t i = sizeof(WexoConnCommonT); i < 64; ++i)
        ASSERT_EQ(bytes[i], 0) << "the layer's own fields start zeroed";

    WexoCritEnter(&state->lock);
    WexoCritLeave(&state->lock);
    EXPECT_EQ(WexoConnCommonRelease(state), -1);
    EXPECT_EQ(WexoConnCommonRelease(state), 0);
    WexoConnCommonFree(state);
    EXPECT_EQ(liveWithTag(kTagConnection), 0);
    EXPECT_EQ(liveWithTag(kTagThread), 0);
    expectCleanHooks();

    // No memory for the record, or for its lock: -2 and nothing kept.
    for (std::int32_t tag : { kTagConnection, kTagThread }) {
        refuseAllocation(tag, 1);
        WexoConnCommonT* none = nullptr;
        EXPECT_EQ(WexoConnCommonStart(64, &none), -2);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(hookStats().live, 0);
    }
}

TEST(Ticks, MillisecondTickFollowsTheSystemTickAcrossTheWrap)
{
    // The ticks are held to what the monotonic clock counted around them, so that a loaded
    // machine that holds this thread in between (here past the wrap) changes nothing.
    const auto passed = [start = std::chrono::steady_clock::now()] {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() + 1);
    };
    oslayer::SetTickCountForTesting(0xFFFFFFF0u);
    const std::uint32_t before = WexoLibTick();
    EXPECT_LE(before - 0xFFFFFFF0u, passed()) << before;
    const std::uint32_t tick = oslayer::GetTickCount();
    EXPECT_LE(tick - before, passed()) << tick;
    // The system tick follows the monotonic clock again, as the other cases read it.
    oslayer::ResetTickCountForTesting();
}

TEST(Ticks, MicrosecondTickIsTheCounterInMicroseconds)
{
    // Read before and after library creation alike; the stand-in's counter is in nanoseconds.
    std::int64_t counter = 0;
    oslayer::QueryPerformanceCounter(&counter);
    const std::int64_t micro = WexoLibTickMicro();
    std::int64_t after = 0;
    oslayer::QueryPerformanceCounter(&after);
    EXPECT_GE(micro, counter / 1000);
    EXPECT_LE(micro, after / 1000);
}

TEST(Random, SeedsFromTheTickAndStepsTheLehmerGenerator)
{
    // The state is process-wide: a new process starts unseeded.
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    oslayer::SetTickCountForTesting(1000);
    const std::uint32_t before = oslayer::GetTickCount();
    EXPECT_EQ(WexoLibRandom(0), 0u); // seeds from the tick, does not advance
    const std::uint32_t after = oslayer::GetTickCount();
    // The tick runs on from 1000: the seed is the tick of the first draw, between the two reads.
    const std::uint32_t drawn = WexoLibRandom(0xFFFFFFFFu);
    std::uint32_t expected = 0;
    for (std::uint32_t tick = before; tick <= after && expected != drawn; ++tick)
        expected = (tick * 125u) % 2796203u;
    EXPECT_EQ(drawn, expected) << "an unbounded draw returns the state";
    EXPECT_EQ(WexoLibRandom(0), 0u);
    const std::uint32_t next = (expected * 125u) % 2796203u;
    EXPECT_EQ(WexoLibRandom(1000), next % 1000) << "a bound of 0 did not advance the state";
    std::uint32_t state = next;
    for (int i = 0; i < 1000; ++i) {
        state = (state * 125u) % 2796203u;
        ASSERT_EQ(WexoLibRandom(7), state % 7);
    }
}

// The idle table, driven by hand: the library is created with its thread's start refused.
class IdlePass : public ::testing::Test {
protected:
    void SetUp() override
    {
        refuseAllocation(kTagThread, 2); // the idle lock is the first, the thread's start record the second
        WexoLibCreate(0, 0, 0);
        ASSERT_EQ(WexoLibIdleThreadState(), 0);
    }
    void TearDown() override
    {
        WexoLibDestroy();
        EXPECT_EQ(hookStats().live, 0);
        expectCleanHooks();
    }
};

namespace {

struct Counter {
    std::int32_t calls = 0;
};

void countCall(void* user)
{
    ++static_cast<Counter*>(user)->calls;
}

void removeSelf(void* user)
{
    ++static_cast<Counter*>(user)->calls;
    WexoLibIdleDel(removeSelf, user);
}

Counter gAdded;
void addAnother(void* user)
{
    ++static_cast<Counter*>(user)->calls;
    WexoLibIdleDel(addAnother, user);
    WexoLibIdleAdd(countCall, &gAdded);
}

} // namespace

TEST_F(IdlePass, SelfRemovalIsNotCalledAgainAndCompactsNextPass)
{
    Counter self, other;
    WexoLibIdleAdd(removeSelf, &self);
    WexoLibIdleAdd(countCall, &other);
    WexoLibIdleUpdate();
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other.calls, 1);
    // Removal leaves the slot until the next pass: the count still includes it.
    EXPECT_EQ(WexoLibIdleDel(countCall, nullptr), 2);
    WexoLibIdleUpdate();
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other.calls, 2);
    EXPECT_EQ(WexoLibIdleDel(countCall, nullptr), 1) << "compacted";
    EXPECT_EQ(WexoLibIdleDel(countCall, &other), 0);
}

TEST_F(IdlePass, EntryAddedByACallbackRunsInTheSamePass)
{
    Counter adder;
    gAdded = {};
    WexoLibIdleAdd(addAnother, &adder);
    WexoLibIdleUpdate();
    EXPECT_EQ(adder.calls, 1);
    EXPECT_EQ(gAdded.calls, 1);
    WexoLibIdleDel(countCall, &gAdded);
}

TEST_F(IdlePass, FullTableRefusesTheThirtyThirdEntry)
{
    Counter counters[33];
    for (Counter& c : counters)
        WexoLibIdleAdd(countCall, &c);
    WexoLibIdleAdd(nullptr, &counters[0]); // ignored
    WexoLibIdleUpdate();
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(counters[i].calls, 1) << i;
    EXPECT_EQ(counters[32].calls, 0);
    EXPECT_EQ(WexoLibIdleDel(countCall, &counters[32]), 32);
    for (Counter& c : counters)
        WexoLibIdleDel(countCall, &c);
    WexoLibIdleUpdate();
}

namespace {
struct Blocking {
    Event entered;
    Event release;
    std::atomic<bool> inside { false };
};
void blockInPass(void* user)
{
    auto* blocking = static_cast<Blocking*>(user);
    blocking->inside = true;
    blocking->entered.set();
    blocking->release.wait();
    blocking->inside = false;
}
} // namespace

TEST_F(IdlePass, SyncWaitsForARunningPass)
{
    Blocking blocking;
    WexoLibIdleAdd(blockInPass, &blocking);
    std::thread pass([] { WexoLibIdleUpdate(); });
    ASSERT_TRUE(blocking.entered.wait());

    // A second pass meanwhile is skipped rather than waiting.
    WexoLibIdleUpdate();

    // Removal does not wait; the sync does, until the callback has returned.
    WexoLibIdleDel(blockInPass, &blocking);
    Event synced;
    std::atomic<bool> insideAtSync { true };
    std::thread syncer([&] {
        WexoLibIdleSync();
        insideAtSync = blocking.inside.load();
        synced.set();
    });
    EXPECT_FALSE(synced.wait(100)) << "sync returned during the pass";
    blocking.release.set();
    EXPECT_TRUE(synced.wait());
    EXPECT_FALSE(insideAtSync);
    pass.join();
    syncer.join();
}

namespace {
struct ThreadWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::int32_t calls = 0;
    std::vector<std::string> names;
    std::vector<std::chrono::steady_clock::time_point> times;
};
void watchCall(void* user)
{
    auto* watch = static_cast<ThreadWatch*>(user);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        ++watch->calls;
        watch->names.emplace_back(name);
        watch->times.push_back(std::chrono::steady_clock::now());
    }
    watch->changed.notify_all();
}
} // namespace

TEST(IdleThread, RunsCallbacksEveryFiftyMillisecondsAndStopsOnDestroy)
{
    ThreadWatch watch;
    WexoLibCreate(0, 0, 0);
    EXPECT_EQ(WexoLibIdleThreadState(), 1);
    WexoLibIdleAdd(watchCall, &watch);
    {
        std::unique_lock<std::mutex> lock(watch.mutex);
        ASSERT_TRUE(watch.changed.wait_for(lock, std::chrono::seconds(10), [&] { return watch.calls >= 4; }));
        for (const std::string& name : watch.names)
            EXPECT_EQ(name, "WexoLib");
        // At least the idle period apart: never more often.
        for (std::size_t i = 1; i < watch.times.size(); ++i)
            EXPECT_GE(watch.times[i] - watch.times[i - 1], std::chrono::milliseconds(45));
    }
    WexoLibIdleDel(watchCall, &watch);
    WexoLibIdleSync();
    WexoLibDestroy();
    EXPECT_EQ(WexoLibIdleThreadState(), 0);
    // The thread's start record goes as the thread ends, just after the state turns to stopped.
    EXPECT_TRUE(NetlibTest::waitUntilNoneLive(5000));
    expectCleanHooks();
}

TEST(IdleThread, DestroyRightAfterCreateStopsTheStartingThread)
{
    for (int i = 0; i < 20; ++i) {
        WexoLibCreate(0, 0, 0);
        WexoLibDestroy();
        ASSERT_EQ(WexoLibIdleThreadState(), 0);
    }
    EXPECT_TRUE(NetlibTest::waitUntilNoneLive(5000));
    expectCleanHooks();
}

TEST(IdleThread, RefusedStartRecordLeavesTheLibraryWithoutPasses)
{
    Counter counter;
    refuseAllocation(kTagThread, 2);
    WexoLibCreate(0, 0, 0);
    EXPECT_EQ(WexoLibIdleThreadState(), 0);
    WexoLibIdleAdd(countCall, &counter);
    WexoLibDestroy(); // does not wait for a thread that never started
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(hookStats().live, 0);
}
