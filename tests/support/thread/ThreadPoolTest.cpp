// The thread pool: growth, its cap, idle workers ending, job waits and shutdown.
#include "support/thread/Semaphore.h"
#include "support/thread/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Yarro::Thread;

namespace {

using Clock = std::chrono::steady_clock;

// A job that reports that it started, then waits for the gate (or the deadline) to let it end.
struct GatedJob : IRunnable {
    Semaphore started;
    Semaphore gate;
    std::atomic<int> runs { 0 };
    int Run(void*) override
    {
        ++runs;
        started.Post();
        gate.Wait();
        return 0;
    }
};

struct CountingJob : IRunnable {
    std::atomic<int> runs { 0 };
    int Run(void*) override
    {
        ++runs;
        return 0;
    }
};

// Spins (yielding) until `done` or a minute passed; the pool offers no wait for its count. What
// the cases wait for comes at once unless it never comes, so the bound only has to outlast a
// loaded machine's scheduler.
template <typename Done>
bool WithinAMinute(Done done)
{
    const auto end = Clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

ThreadTime InAMinute()
{
    return ThreadTimeAdd(GetThreadTime(), 60000);
}

} // namespace

TEST(ThreadPool, GrowsByOneWorkerPerBusyJobUpToItsMaximum)
{
    ThreadPool pool;
    EXPECT_EQ(pool.GetThreadCount(), 0);
    GatedJob job;
    int returned = -1;
    for (int expected = 1; expected <= 4; ++expected) {
        EXPECT_EQ(pool.Begin(&job, nullptr, &returned), expected);
        EXPECT_EQ(pool.GetThreadCount(), expected);
        job.started.Wait();
    }
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(pool.Begin(&job, nullptr), 5);
    EXPECT_EQ(pool.GetThreadCount(), 4);
    EXPECT_EQ(pool.WaitForJobCompletion(5, kJobWaitNone, kTimeoutImmediate), -2);
    EXPECT_EQ(pool.WaitForJobCompletion(-1, kJobWaitCurrent, ThreadTimeAdd(GetThreadTime(), 20)), -2);
    job.gate.Post(5);
    EXPECT_EQ(pool.WaitForJobCompletion(-1, kJobWaitAll, InAMinute()), 0);
    EXPECT_EQ(job.runs.load(), 5);
    EXPECT_EQ(pool.WaitForJobCompletion(3, kJobWaitNone, kTimeoutImmediate), 0);
}

TEST(ThreadPool, NeverMoreThanSixteenWorkers)
{
    ThreadPoolParameters parameters;
    parameters.mMaxCount = 20;
    parameters.mInitialCount = 20;
    parameters.mIdleTimeoutMs = -1;
    ThreadPool pool(&parameters);
    EXPECT_EQ(pool.GetThreadCount(), 16);
    GatedJob job;
    for (int i = 0; i < 40; ++i)
        pool.Begin(&job, nullptr);
    EXPECT_EQ(pool.GetThreadCount(), 16);
    job.gate.Post(40);
    EXPECT_TRUE(pool.Shutdown(kJobWaitAll, InAMinute()));
    EXPECT_EQ(job.runs.load(), 40);
    EXPECT_EQ(pool.GetThreadCount(), 0);
}

TEST(ThreadPool, IdleWorkersEndAfterTheIdleTimeOut)
{
    ThreadPoolParameters parameters;
    parameters.mIdleTimeoutMs = 300;
    ThreadPool pool(&parameters);
    CountingJob job;
    // The worker's idle time begins after this, with its job done; a loaded machine may hold this
    // thread for longer than the time-out anywhere below, so what is checked follows from that.
    const auto begun = Clock::now();
    const auto sinceBegun = [begun] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    };
    const int id = pool.Begin(&job, nullptr);
    EXPECT_EQ(pool.WaitForJobCompletion(id, kJobWaitNone, InAMinute()), 0);
    const int idleWorkers = pool.GetThreadCount();
    if (sinceBegun() < 200)
        EXPECT_EQ(idleWorkers, 1);
    EXPECT_TRUE(WithinAMinute([&] { return pool.GetThreadCount() == 0; }));
    EXPECT_GE(sinceBegun(), 200);

    ThreadPoolParameters immediate;
    immediate.mIdleTimeoutMs = 0;
    ThreadPool eager(&immediate);
    eager.Begin(&job, nullptr);
    EXPECT_TRUE(WithinAMinute([&] { return eager.GetThreadCount() == 0; }));
}

// With an idle time-out of 0 a worker's wait times out at once, often just as a job arrives
// whose signal went to that worker; the job must still run. Several pools side by side make that
// moment come often.
TEST(ThreadPool, AJobQueuedAsTheLastWorkerTimesOutStillRuns)
{
    ThreadPoolParameters parameters;
    parameters.mMaxCount = 1;
    parameters.mIdleTimeoutMs = 0;
    constexpr int kPools = 4;
    // Enough for the moment to come many times over, few enough for a sanitizer tree on a busy
    // machine.
    constexpr int kJobs = 2500;
    std::atomic<int> stranded { 0 };
    std::vector<std::thread> submitters;
    for (int p = 0; p < kPools; ++p) {
        submitters.emplace_back([&] {
            ThreadPool pool(&parameters);
            CountingJob job;
            for (int i = 0; i < kJobs; ++i) {
                const int id = pool.Begin(&job, nullptr);
                // Asking without waiting takes the pool's mutex the moment the worker lets it go
                // to wait, so the next job is queued while that wait runs out.
                if (!WithinAMinute([&] { return pool.WaitForJobCompletion(id, kJobWaitNone, kTimeoutImmediate) == 0; })) {
                    ++stranded;
                    // A further job brings a worker back for both, so the pool can shut down.
                    pool.Begin(&job, nullptr);
                    break;
                }
            }
        });
    }
    for (std::thread& submitter : submitters)
        submitter.join();
    EXPECT_EQ(stranded.load(), 0);
}

TEST(ThreadPool, ShutdownWithoutWaitDropsQueuedJobsButFinishesRunningOnes)
{
    ThreadPoolParameters parameters;
    parameters.mMaxCount = 1;
    ThreadPool pool(&parameters);
    GatedJob running;
    CountingJob queued;
    pool.Begin(&running, nullptr);
    running.started.Wait();
    const int queuedId = pool.Begin(&queued, nullptr);
    pool.Begin(&queued, nullptr);

    bool result = false;
    std::thread stopper([&] { result = pool.Shutdown(kJobWaitNone, kTimeoutNone); });
    // The queued jobs are gone once the pool no longer knows their ids.
    EXPECT_TRUE(WithinAMinute([&] { return pool.WaitForJobCompletion(queuedId, kJobWaitNone, kTimeoutImmediate) == 0; }));
    EXPECT_EQ(running.runs.load(), 1);
    running.gate.Post();
    stopper.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(queued.runs.load(), 0);
    EXPECT_EQ(pool.GetThreadCount(), 0);
    EXPECT_EQ(pool.Begin(&queued, nullptr), -1);

    // Shut down, the pool may be set up again.
    EXPECT_TRUE(pool.Init(&parameters));
    EXPECT_FALSE(pool.Init(&parameters));
    EXPECT_EQ(pool.WaitForJobCompletion(pool.Begin(&queued, nullptr), kJobWaitNone, InAMinute()), 0);
    EXPECT_EQ(queued.runs.load(), 1);
}

TEST(ThreadPool, UninitialisedPoolRefusesJobs)
{
    ThreadPool pool(nullptr, false);
    CountingJob job;
    EXPECT_EQ(pool.Begin(&job, nullptr), -1);
    EXPECT_FALSE(pool.Init(nullptr));
    EXPECT_TRUE(pool.Shutdown(kJobWaitAll, kTimeoutImmediate));
    EXPECT_EQ(job.runs.load(), 0);
}
