#include "support/thread/ThreadPool.h"

#include "support/thread/InitWithDefaults.h"
#include "support/thread/ThreadLibrary.h"

#include <algorithm>

namespace Yarro {
namespace Thread {

namespace {

constexpr int kMaximumWorkers = 16;
constexpr std::uint32_t kAllProcessors = 0xFFFFFFFF;

} // namespace

ThreadPool::ThreadPool(const ThreadPoolParameters* parameters, bool useDefaults)
{
    detail::InitWithDefaults(*this, parameters, useDefaults);
}

ThreadPool::~ThreadPool()
{
    Shutdown(kJobWaitAll, kTimeoutNone);
}

bool ThreadPool::Init(const ThreadPoolParameters* parameters)
{
    // 1.
    if (mInitialised.load() || !parameters || mThreadCount.load() > 0)
        return false;
    mInitialised = true;
    // 2.
    mMinCount = parameters->mMinCount;
    mMaxCount = static_cast<unsigned>(parameters->mMaxCount) > kMaximumWorkers ? kMaximumWorkers : parameters->mMaxCount;
    mIdleTimeoutMs = parameters->mIdleTimeoutMs;
    mProcessorCount = GetProcessorCount();
    const int initial = std::min(std::max(parameters->mInitialCount, mMinCount), mMaxCount);
    const std::uint32_t existing = mProcessorCount >= 32 ? kAllProcessors : (1u << mProcessorCount) - 1;
    mProcessorMask = (parameters->mProcessorMask & existing) ? parameters->mProcessorMask : kAllProcessors;
    // 3.
    mThreadParameters = parameters->mThreadParameters;
    mThreadParameters.mStack = nullptr;
    if (mThreadParameters.mProcessor != ThreadParameters::kProcessorAffinityMask)
        mThreadParameters.mProcessor = ThreadParameters::kProcessorDefault;
    // 4. The condition and the mutex were made with the pool.
    // 5.
    mMutex.Lock();
    AdjustThreadCount(initial);
    mMutex.Unlock();
    return true;
}

void ThreadPool::AdjustThreadCount(int target)
{
    // 1.
    const int difference = target - mThreadCount.load();
    // 2.
    for (int i = 0; i < difference; ++i) {
        mThreads.push_back(std::make_unique<ThreadInfo>());
        ThreadInfo* info = mThreads.back().get();
        info->pool = this;
        ++mThreadCount;
        StartWorker(info);
    }
    // 3. An empty job makes the worker that takes it end.
    for (int i = 0; i < -difference; ++i)
        mJobs.push_back(Job {});
    // 4.
    RestartEndedThreads();
}

void ThreadPool::StartWorker(ThreadInfo* info)
{
    ThreadParameters parameters = mThreadParameters;
    if (parameters.mProcessor == ThreadParameters::kProcessorDefault && mProcessorMask != kAllProcessors) {
        for (int step = 0; step < 32; ++step) {
            const int index = (mNextProcessor + step) % 32;
            if (mProcessorMask & (1u << index)) {
                parameters.mProcessor = index % mProcessorCount;
                mNextProcessor = parameters.mProcessor + 1;
                break;
            }
        }
    }
    // A worker that cannot start must not stay listed: nothing would ever remove it.
    if (!info->thread.Begin(&ThreadPool::WorkerMain, info, &parameters, Thread::GetDefaultFunctionWrapper()))
        RemoveThreadInfo(info);
}

void ThreadPool::RemoveThreadInfo(ThreadInfo* info)
{
    for (auto it = mThreads.begin(); it != mThreads.end(); ++it) {
        if (it->get() == info) {
            mThreads.erase(it);
            --mThreadCount;
            return;
        }
    }
}

void ThreadPool::QueueJob(const Job& job)
{
    // 1.
    mMutex.Lock();
    // 2.
    const int threads = mThreadCount.load();
    if ((mBusyCount.load() >= threads || !mJobs.empty()) && threads < mMaxCount)
        AdjustThreadCount(threads + 1);
    // 3.
    mJobs.push_back(job);
    RestartEndedThreads();
    mCondition.Signal(false);
    // 4.
    mMutex.Unlock();
}

int ThreadPool::Begin(IRunnable* runnable, void* context, int* threadReturnValue, bool /*unused*/)
{
    if (threadReturnValue)
        *threadReturnValue = 0;
    const int id = ++mLastJobId;
    if (!mInitialised.load())
        return -1;
    Job job;
    job.id = id;
    job.runnable = runnable;
    job.context = context;
    QueueJob(job);
    return id;
}

int ThreadPool::WorkerMain(void* context)
{
    ThreadInfo* info = static_cast<ThreadInfo*>(context);
    info->pool->RunWorker(info);
    return 0;
}

void ThreadPool::RunWorker(ThreadInfo* info)
{
    // 1.
    mMutex.Lock();
    // 2.
    while (!info->quit) {
        if (mJobs.empty()) {
            const ThreadTime deadline = mIdleTimeoutMs == -1 ? kTimeoutNone
                : mIdleTimeoutMs == 0                       ? kTimeoutImmediate
                                                            : ThreadTimeAdd(GetThreadTime(), static_cast<std::uint32_t>(mIdleTimeoutMs));
            // A job queued while the wait timed out is still taken: its signal may have gone to
            // this worker, and no other worker was added for it.
            if (mCondition.Wait(&mMutex, deadline) != 0 && mJobs.empty())
                info->quit = true;
            continue;
        }
        info->job = mJobs.front();
        mJobs.pop_front();
        info->busy = true;
        ++mBusyCount;
        mMutex.Unlock();
        const Job& job = info->job;
        bool endWorker = false;
        if (job.runnable)
            job.runnable->Run(job.context);
        else if (job.function)
            job.function(job.context);
        else
            endWorker = true;
        mMutex.Lock();
        if (endWorker)
            info->quit = true;
        --mBusyCount;
        info->busy = false;
        // Waiters for one job look again after every job; waiters for all only once none runs.
        if (mJobWaiters > 0 || (mIdleWaiters > 0 && mBusyCount.load() == 0))
            mProgress.Signal(true);
    }
    // 3. The ThreadInfo goes with its node; its Thread drops the worker's record reference.
    RemoveThreadInfo(info);
    mProgress.Signal(true);
    mMutex.Unlock();
}

void ThreadPool::RestartEndedThreads()
{
    for (const auto& info : mThreads) {
        ThreadRecord* record = info->thread.mRecord;
        // A thread that is inside its body has not ended; only others need the system's word.
        if (!record || record->mStatus.load() == kStatusRunning)
            continue;
        oslayer::DWORD code = 0;
        const ThreadHandle handle = record->mHandle.load();
        if (handle && oslayer::GetExitCodeThread(handle, &code) && code == oslayer::STILL_ACTIVE)
            continue;
        detail::MarkRecordEnded(record);
        info->thread.Begin(&ThreadPool::WorkerMain, info.get(), &mThreadParameters, Thread::GetDefaultFunctionWrapper());
    }
}

bool ThreadPool::IsJobPending(int jobId) const
{
    for (const Job& job : mJobs)
        if (job.id == jobId)
            return true;
    for (const auto& info : mThreads)
        if (info->busy && info->job.id == jobId)
            return true;
    return false;
}

bool ThreadPool::IsWorkRemaining(JobWait mode) const
{
    return mBusyCount.load() > 0 || (mode == kJobWaitAll && !mJobs.empty());
}

int ThreadPool::WaitForJobCompletion(int jobId, JobWait mode, ThreadTime timeout)
{
    // 2.
    if (jobId == -1 && mode == kJobWaitNone)
        return 0;
    // 1., 3. and 4.: wait for the workers' progress until the work is done or the deadline passed.
    mMutex.Lock();
    int result = 0;
    int& waiters = jobId != -1 ? mJobWaiters : mIdleWaiters;
    ++waiters;
    while (jobId != -1 ? IsJobPending(jobId) : IsWorkRemaining(mode)) {
        if (ThreadTimeReached(timeout)) {
            result = -2;
            break;
        }
        mProgress.Wait(&mMutex, timeout);
    }
    --waiters;
    mMutex.Unlock();
    return result;
}

int ThreadPool::GetThreadCount()
{
    mMutex.Lock();
    const int count = mThreadCount.load();
    mMutex.Unlock();
    return count;
}

bool ThreadPool::Shutdown(JobWait mode, ThreadTime timeout)
{
    // 1.
    if (!mInitialised.exchange(false))
        return true;
    // 2.
    const int result = WaitForJobCompletion(-1, mode, timeout);
    // 3.
    mMutex.Lock();
    if (mode == kJobWaitNone)
        mJobs.clear();
    // 4. Workers still running leave by themselves; those whose thread is gone are taken out here.
    for (auto it = mThreads.begin(); it != mThreads.end();) {
        ThreadInfo& info = **it;
        info.quit = true;
        ThreadRecord* record = info.thread.mRecord;
        const ThreadHandle handle = record ? record->mHandle.load() : nullptr;
        oslayer::DWORD code = 0;
        if (handle && oslayer::GetExitCodeThread(handle, &code) && code == oslayer::STILL_ACTIVE) {
            ++it;
            continue;
        }
        if (record)
            detail::MarkRecordEnded(record);
        it = mThreads.erase(it);
        --mThreadCount;
    }
    // 5.
    mCondition.Signal(true);
    // 6. Each worker finishes the job it runs, then removes itself.
    while (!mThreads.empty())
        mProgress.Wait(&mMutex, kTimeoutNone);
    mMutex.Unlock();
    // 7.
    return result == 0;
}

} // namespace Thread
} // namespace Yarro
