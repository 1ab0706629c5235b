// Time-outs, mutexes, semaphores, conditions and the reader-writer lock.
#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/MonotonicClock.h"
#include "helpers/TestEnvironment.h"
#include "support/thread/Condition.h"
#include "support/thread/Mutex.h"
#include "support/thread/RWMutex.h"
#include "support/thread/Semaphore.h"
#include "support/thread/ThreadTime.h"

#include "oslayer/Tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Yarro::Thread;

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Puts the tick back on the system's own count when the test ends.
struct TickNearWrap {
    explicit TickNearWrap(oslayer::DWORD start) { oslayer::SetTickCountForTesting(start); }
    ~TickNearWrap() { oslayer::SetTickCountForTesting(static_cast<oslayer::DWORD>(VelmarTest::monotonicMs())); }
};

} // namespace

TEST(ThreadTime, ComputedDeadlinesWrapAndAvoidTheSpecialValues)
{
    struct Case {
        ThreadTime base;
        std::uint32_t add;
        ThreadTime expected;
    } cases[] = {
        { 0x10, 5, 0x15 },
        { 0xFFFFFFF0, 0x0E, 0xFFFFFFFE },
        { 0xFFFFFFF0, 0x0F, 0xFFFFFFFE },   // would be kTimeoutNone
        { 0xFFFFFFF0, 0x10, 1 },            // would be kTimeoutImmediate
        { 0xFFFFFFF0, 0x30, 0x20 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadTimeAdd(c.base, c.add), c.expected) << std::hex << c.base << " + " << c.add;
    EXPECT_EQ(RelativeTimeout(kTimeoutNone), 0xFFFFFFFFu);
    EXPECT_EQ(RelativeTimeout(kTimeoutImmediate), 0u);
    EXPECT_TRUE(ThreadTimeReached(kTimeoutImmediate));
    EXPECT_FALSE(ThreadTimeReached(kTimeoutNone));
}

// A deadline that lies beyond the 32-bit wrap of the tick is neither "already passed" nor "far
// away": semaphore and mutex waits end at it.
TEST(ThreadTime, DeadlineAcrossTheTickWrap)
{
    // The thread time is put 100 ms short of its wrap, and the deadline 300 ms on lies past it.
    // The clock is read first, so that what the checks allow follows the time that has really
    // passed: this thread may be held anywhere after it on a loaded machine. Held past the wrap
    // before it has read the thread time, it puts the tick back and reads again.
    constexpr oslayer::DWORD kNearWrap = 0xFFFFFFFFu - 10000 - 100;
    TickNearWrap nearWrap(kNearWrap);
    Clock::time_point start;
    ThreadTime now = 0;
    ThreadTime deadline = 0;
    for (int attempt = 0; attempt < 10 && !(deadline < now); ++attempt) {
        start = Clock::now();
        oslayer::SetTickCountForTesting(kNearWrap);
        now = GetThreadTime();
        deadline = ThreadTimeAdd(now, 300);
    }
    ASSERT_LT(deadline, now) << "the deadline must lie past the wrap";
    // Neither "already passed" nor "far away": 300 ms on, less what has passed since (the tick
    // and the clock each cut to whole milliseconds).
    const bool reached = ThreadTimeReached(deadline);
    const std::uint32_t left = RelativeTimeout(deadline);
    const long long passed = MillisecondsSince(start);
    EXPECT_FALSE(reached && passed < 298) << passed << " ms passed";
    EXPECT_GE(left + passed, 298) << passed << " ms passed";
    EXPECT_LE(left, 300u);

    Semaphore empty;
    EXPECT_EQ(empty.Wait(deadline), -2);
    EXPECT_GE(MillisecondsSince(start), 250);
    EXPECT_LT(MillisecondsSince(start), 5000);
    EXPECT_TRUE(ThreadTimeReached(deadline));

    Mutex mutex;
    Semaphore held, done;
    std::thread holder([&] {
        mutex.Lock();
        held.Post();
        done.Wait();
        mutex.Unlock();
    });
    held.Wait();
    start = Clock::now();
    EXPECT_EQ(mutex.Lock(ThreadTimeAdd(GetThreadTime(), 150)), -2);
    EXPECT_GE(MillisecondsSince(start), 100);
    done.Post();
    holder.join();
}

TEST(Mutex, RecursiveForTheOwnerAndImmediateForOthers)
{
    Mutex mutex;
    EXPECT_EQ(mutex.Lock(), 1);
    EXPECT_EQ(mutex.Lock(kTimeoutImmediate), 2);
    int other = 0;
    std::thread([&] { other = mutex.Lock(kTimeoutImmediate); }).join();
    EXPECT_EQ(other, -2);
    EXPECT_EQ(mutex.Unlock(), 1);
    EXPECT_EQ(mutex.Unlock(), 0);
    // Unlocking a lock nobody holds is refused and leaves it usable.
    EXPECT_EQ(mutex.Unlock(), -1);
    std::thread([&] {
        other = mutex.Lock(kTimeoutImmediate);
        mutex.Unlock();
    }).join();
    EXPECT_EQ(other, 1);

    Mutex uninitialised(nullptr, false);
    EXPECT_FALSE(uninitialised.Init(nullptr));
}

TEST(MutexParameters, NameIsCutTo127Characters)
{
    const std::string name(200, 'x');
    EXPECT_EQ(std::string(MutexParameters(true, name.c_str()).mName), name.substr(0, 127));
    EXPECT_EQ(std::string(MutexParameters(false, nullptr).mName), "");
}

TEST(Semaphore, MaximumAndCounts)
{
    const SemaphoreParameters parameters(2, 2);
    Semaphore semaphore(&parameters);
    EXPECT_FALSE(semaphore.Init(&parameters));
    EXPECT_EQ(semaphore.Post(1), -1);
    EXPECT_EQ(semaphore.Post(0), 2);
    EXPECT_EQ(semaphore.Wait(), 1);
    EXPECT_EQ(semaphore.Wait(), 0);
    EXPECT_EQ(semaphore.Wait(kTimeoutImmediate), -2);
    EXPECT_EQ(semaphore.Post(1), 1);
    EXPECT_EQ(semaphore.Post(2), -1);
    EXPECT_EQ(semaphore.Wait(kTimeoutImmediate), 0);

    const SemaphoreParameters negative(-5, 10);
    Semaphore clamped(&negative);
    EXPECT_EQ(clamped.Wait(kTimeoutImmediate), -2);
}

// Waiters that time out while posts arrive must neither lose units nor invent them: the units a
// poster released for a waiter that had already left are settled by later posts.
TEST(Semaphore, TimedOutWaitersLoseNoUnits)
{
    Semaphore semaphore;
    constexpr int kPosters = 3;
    constexpr int kPostsEach = 3000;
    std::atomic<int> posted { 0 };
    std::atomic<int> taken { 0 };
    std::atomic<bool> postingDone { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            while (!postingDone.load()) {
                // Immediate waits give units back at once, often just as a poster releases one
                // for them.
                if (semaphore.Wait(i % 2 ? kTimeoutImmediate : ThreadTimeAdd(GetThreadTime(), 1)) >= 0)
                    ++taken;
            }
        });
    }
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPostsEach; ++i) {
                const int units = 1 + (i % 3 == 0);
                if (semaphore.Post(units) != -1)
                    posted += units;
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    postingDone = true;
    for (std::thread& thread : threads)
        thread.join();
    // One more post settles what the leavers left behind; then exactly the rest is there.
    semaphore.Post(1);
    ++posted;
    while (semaphore.Wait(kTimeoutImmediate) >= 0)
        ++taken;
    EXPECT_EQ(taken.load(), posted.load());
}

TEST(Condition, TimedOutWaitKeepsTheMutexAndALaterSignalWakesNobody)
{
    Mutex mutex;
    Condition condition;
    ASSERT_EQ(mutex.Lock(), 1);
    EXPECT_EQ(condition.Wait(&mutex, ThreadTimeAdd(GetThreadTime(), 20)), -2);
    int other = 0;
    std::thread([&] { other = mutex.Lock(kTimeoutImmediate); }).join();
    EXPECT_EQ(other, -2);
    EXPECT_TRUE(condition.Signal(false));
    EXPECT_EQ(condition.Wait(&mutex, kTimeoutImmediate), -2);
    EXPECT_EQ(mutex.Unlock(), 0);
    // Waiting without holding the mutex is an error, not a wait.
    EXPECT_LT(condition.Wait(&mutex, kTimeoutNone), 0);
}

TEST(Condition, BroadcastReleasesEveryWaiter)
{
    Mutex mutex;
    Condition condition;
    Condition arrived;
    int waiting = 0;
    int results[3] = { -9, -9, -9 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            mutex.Lock();
            ++waiting;
            arrived.Signal(false);
            results[i] = condition.Wait(&mutex);
            mutex.Unlock();
        });
    }
    mutex.Lock();
    // A waiter is counted before it lets the mutex go, so all three wait once this ends.
    while (waiting < 3)
        arrived.Wait(&mutex);
    EXPECT_TRUE(condition.Signal(true));
    mutex.Unlock();
    for (std::thread& thread : threads)
        thread.join();
    for (int result : results)
        EXPECT_EQ(result, 0);
}

// A queue guarded by the mutex and the condition hands every item to exactly one consumer, also
// when some consumers wait with short time-outs.
TEST(Condition, QueueHandsOverEveryItem)
{
    Mutex mutex;
    Condition condition;
    std::deque<int> queue;
    constexpr int kProducers = 3;
    constexpr int kItemsEach = 2000;
    bool closed = false;
    long long sum = 0;
    int received = 0;
    std::vector<std::thread> consumers;
    for (int c = 0; c < 4; ++c) {
        consumers.emplace_back([&, c] {
            mutex.Lock();
            for (;;) {
                while (queue.empty() && !closed)
                    condition.Wait(&mutex, c % 2 ? ThreadTimeAdd(GetThreadTime(), 2) : kTimeoutNone);
                if (queue.empty())
                    break;
                sum += queue.front();
                ++received;
                queue.pop_front();
            }
            mutex.Unlock();
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
            for (int i = 1; i <= kItemsEach; ++i) {
                mutex.Lock();
                queue.push_back(i);
                mutex.Unlock();
                condition.Signal(false);
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    mutex.Lock();
    closed = true;
    mutex.Unlock();
    condition.Signal(true);
    for (std::thread& consumer : consumers)
        consumer.join();
    EXPECT_EQ(received, kProducers * kItemsEach);
    EXPECT_EQ(sum, static_cast<long long>(kProducers) * kItemsEach * (kItemsEach + 1) / 2);
}

TEST(RWMutex, ReadersShareAndAWriterWaitsForThem)
{
    RWMutex lock;
    EXPECT_EQ(lock.Lock(3), 0);
    EXPECT_EQ(lock.Lock(RWMutex::kLockTypeRead), 1);
    int second = 0;
    std::thread([&] { second = lock.Lock(RWMutex::kLockTypeRead); }).join();
    EXPECT_EQ(second, 2);

    int immediate = 0;
    std::thread([&] { immediate = lock.Lock(RWMutex::kLockTypeWrite, kTimeoutImmediate); }).join();
    EXPECT_EQ(immediate, -2);

    std::atomic<bool> written { false };
    int writeResult = 0;
    std::thread writer([&] {
        writeResult = lock.Lock(RWMutex::kLockTypeWrite);
        written = true;
        lock.Unlock();
    });
    EXPECT_EQ(lock.Unlock(), 1);
    EXPECT_FALSE(written.load());
    EXPECT_EQ(lock.Unlock(), 0);
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(writeResult, 1);
    EXPECT_EQ(lock.Lock(RWMutex::kLockTypeRead, kTimeoutImmediate), 1);
    EXPECT_EQ(lock.Unlock(), 0);
}

// Named objects are shared with other processes: while this process holds the named mutex a
// child cannot take it, and units posted to the named semaphore here are taken there.
TEST(NamedObjects, SharedWithAnotherProcess)
{
    const char* mutexName = "Global\\YarroThreadTest";
    const char* semaphoreName = "YarroThreadTest/Semaphore";
    if (VelmarTest::inFreshProcess()) {
        const MutexParameters mutexParameters(false, mutexName);
        Mutex mutex(&mutexParameters);
        const SemaphoreParameters semaphoreParameters(0, 4, false, semaphoreName);
        Semaphore semaphore(&semaphoreParameters);
        const bool holderAlive = std::getenv("YARRO_HOLDER_ALIVE") != nullptr;
        if (holderAlive) {
            EXPECT_EQ(mutex.Lock(kTimeoutImmediate), -2);
            EXPECT_GE(semaphore.Wait(kTimeoutImmediate), 0);
        } else {
            EXPECT_EQ(mutex.Lock(kTimeoutImmediate), 1);
            EXPECT_EQ(mutex.Unlock(), 0);
        }
        return;
    }
    VelmarTest::ScopedMachineRoot root;
    const MutexParameters mutexParameters(false, mutexName);
    Mutex mutex(&mutexParameters);
    const SemaphoreParameters semaphoreParameters(0, 4, false, semaphoreName);
    Semaphore semaphore(&semaphoreParameters);
    ASSERT_EQ(mutex.Lock(), 1);
    EXPECT_EQ(mutex.Lock(), 2);
    EXPECT_EQ(semaphore.Post(2), 2);
    std::string output;
    EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "YARRO_HOLDER_ALIVE=1"), 0) << output;
    EXPECT_GE(semaphore.Wait(kTimeoutImmediate), 0);
    EXPECT_EQ(semaphore.Wait(kTimeoutImmediate), -2);
    EXPECT_EQ(mutex.Unlock(), 1);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
}

// A process that dies holding a named mutex leaves it to the next one, which owns it at once.
TEST(NamedObjects, AMutexWhoseHolderDiedIsTakenAndReleasedByTheNext)
{
    const char* mutexName = "YarroThreadTest/Abandoned";
    VelmarTest::ScopedMachineRoot root;
    const int status = VelmarTest::runInChild([&] {
        const MutexParameters parameters(false, mutexName);
        Mutex mutex(&parameters);
        if (mutex.Lock(kTimeoutImmediate) != 1)
            return 1;
        _exit(0); // dies holding it
    });
    ASSERT_EQ(status, 0);
    const MutexParameters parameters(false, mutexName);
    Mutex mutex(&parameters);
    EXPECT_EQ(mutex.Lock(kTimeoutImmediate), 1);
    EXPECT_EQ(mutex.Unlock(), 0);
}
