// The thread library beside what a developer would pick instead: a Mutex/Condition ping-pong
// against std::mutex/std::condition_variable, and pool jobs per second against QThreadPool.
// Compare the items_per_second of each pair.
#include "support/thread/Condition.h"
#include "support/thread/Mutex.h"
#include "support/thread/ThreadPool.h"

#include <QRunnable>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace Yarro::Thread;

constexpr int kJobsPerIteration = 1000;
constexpr int kPoolThreads = 4;

// One round trip: the benchmark thread hands the turn to the partner and waits for it back.
void BM_PingPong_YarroCondition(benchmark::State& state)
{
    Mutex mutex;
    Condition toPartner;
    Condition toMain;
    int turn = 0;   // 0 main, 1 partner, -1 stop
    std::thread partner([&] {
        mutex.Lock();
        for (;;) {
            while (turn == 0)
                toPartner.Wait(&mutex);
            if (turn < 0)
                break;
            turn = 0;
            toMain.Signal();
        }
        mutex.Unlock();
    });
    mutex.Lock();
    for (auto _ : state) {
        turn = 1;
        toPartner.Signal();
        while (turn != 0)
            toMain.Wait(&mutex);
    }
    turn = -1;
    toPartner.Signal();
    mutex.Unlock();
    partner.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingPong_YarroCondition)->UseRealTime();

void BM_PingPong_StdConditionVariable(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable toPartner;
    std::condition_variable toMain;
    int turn = 0;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            toPartner.wait(lock, [&] { return turn != 0; });
            if (turn < 0)
                break;
            turn = 0;
            toMain.notify_one();
        }
    });
    std::unique_lock<std::mutex> lock(mutex);
    for (auto _ : state) {
        turn = 1;
        toPartner.notify_one();
        toMain.wait(lock, [&] { return turn == 0; });
    }
    turn = -1;
    toPartner.notify_one();
    lock.unlock();
    partner.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingPong_StdConditionVariable)->UseRealTime();

struct CountJob : IRunnable, QRunnable {
    std::atomic<int> runs { 0 };
    int Run(void*) override
    {
        runs.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    void run() override { runs.fetch_add(1, std::memory_order_relaxed); }
};

void BM_PoolJobs_YarroThreadPool(benchmark::State& state)
{
    ThreadPoolParameters parameters;
    parameters.mMaxCount = kPoolThreads;
    parameters.mInitialCount = kPoolThreads;
    parameters.mIdleTimeoutMs = -1;
    ThreadPool pool(&parameters);
    CountJob job;
    for (auto _ : state) {
        for (int i = 0; i < kJobsPerIteration; ++i)
            pool.Begin(&job, nullptr);
        pool.WaitForJobCompletion(-1, kJobWaitAll, kTimeoutNone);
    }
    state.SetItemsProcessed(state.iterations() * kJobsPerIteration);
}
BENCHMARK(BM_PoolJobs_YarroThreadPool)->UseRealTime();

void BM_PoolJobs_QThreadPool(benchmark::State& state)
{
    QThreadPool pool;
    pool.setMaxThreadCount(kPoolThreads);
    CountJob job;
    job.setAutoDelete(false);
    for (auto _ : state) {
        for (int i = 0; i < kJobsPerIteration; ++i)
            pool.start(&job);
        pool.waitForDone();
    }
    state.SetItemsProcessed(state.iterations() * kJobsPerIteration);
}
BENCHMARK(BM_PoolJobs_QThreadPool)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
