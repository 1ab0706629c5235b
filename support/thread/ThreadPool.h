#pragma once
// Runs queued jobs on a small, self-adjusting set of worker threads: a worker is added whenever a
// job arrives while every worker is busy or jobs already wait (up to 16), and a worker that stays
// idle for the idle time-out ends.

#include "support/thread/Condition.h"
#include "support/thread/IRunnable.h"
#include "support/thread/Mutex.h"
#include "support/thread/Thread.h"
#include "support/thread/ThreadParameters.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

namespace Yarro {
namespace Thread {

struct ThreadPoolParameters {
    int mMinCount = 0;
    int mMaxCount = 4;                       // more than 16, or negative, is taken as 16
    int mInitialCount = 0;                   // clamped to mMinCount..mMaxCount
    int mIdleTimeoutMs = 60000;              // -1: never end an idle worker; 0: end it at once
    std::uint32_t mProcessorMask = 0xFFFFFFFF;
    ThreadParameters mThreadParameters;
};

enum JobWait {
    kJobWaitNone = 0,     // do not wait
    kJobWaitCurrent = 1,  // wait for the jobs being run
    kJobWaitAll = 2,      // wait for the queue to empty as well
};

class ThreadPool {
public:
    // Init with `parameters`, or with default parameters when there are none and `useDefaults`
    // is set; otherwise the pool stays uninitialised.
    explicit ThreadPool(const ThreadPoolParameters* parameters = nullptr, bool useDefaults = true);
    // Shutdown(kJobWaitAll, kTimeoutNone).
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False when already initialised, for null parameters or while workers exist.
    bool Init(const ThreadPoolParameters* parameters);
    // Queues runnable->Run(context); the job's id, or -1 when the pool is not initialised.
    // `threadReturnValue`, when given, is set to 0; `unused` has no effect.
    int Begin(IRunnable* runnable, void* context, int* threadReturnValue = nullptr, bool unused = false);
    // Job id -1 waits as `mode` says for all jobs. 0 when done, -2 when the deadline passed first.
    int WaitForJobCompletion(int jobId, JobWait mode, ThreadTime timeout);
    int GetThreadCount();
    // Stops the pool after the job wait; every worker has left when it returns. True when the
    // job wait ended in time or the pool was not initialised.
    bool Shutdown(JobWait mode, ThreadTime timeout);

private:
    struct Job {
        int id = 0;
        IRunnable* runnable = nullptr;
        ThreadFunction function = nullptr;
        void* context = nullptr;
    };
    struct ThreadInfo {
        bool busy = false;
        bool quit = false;
        Thread thread;
        ThreadPool* pool = nullptr;
        Job job;
    };

    static int WorkerMain(void* context);
    void RunWorker(ThreadInfo* info);
    void AdjustThreadCount(int target);
    void StartWorker(ThreadInfo* info);
    void RestartEndedThreads();
    void QueueJob(const Job& job);
    bool IsJobPending(int jobId) const;
    bool IsWorkRemaining(JobWait mode) const;
    void RemoveThreadInfo(ThreadInfo* info);

    std::atomic<bool> mInitialised { false };
    int mMinCount = 0;
    int mMaxCount = 0;
    std::atomic<int> mThreadCount { 0 };
    std::atomic<int> mBusyCount { 0 };
    int mIdleTimeoutMs = 0;
    std::uint32_t mProcessorMask = 0xFFFFFFFF;
    int mProcessorCount = 1;
    int mNextProcessor = 0;
    std::atomic<int> mLastJobId { 0 };
    ThreadParameters mThreadParameters;
    // Made once with the pool (intra-process), so that Init may run again after Shutdown.
    Condition mCondition;   // wakes idle workers
    Condition mProgress;    // wakes those who wait for jobs to finish or workers to leave
    Mutex mMutex;
    int mJobWaiters = 0;    // threads waiting for one job
    int mIdleWaiters = 0;   // threads waiting for the running (or all) jobs
    std::list<std::unique_ptr<ThreadInfo>> mThreads;
    std::list<Job> mJobs;
};

} // namespace Thread
} // namespace Yarro
