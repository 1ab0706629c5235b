#pragma once
// Jobs that run ahead on a few threads, in their order, and are taken back one by one in that
// order: what must follow each job in sequence (its log line, its check, the first failure) stays
// on the taking thread, as if one thread had done them all.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Velmar {
namespace ThinSetup {

template <typename Job>
class OrderedJobs {
public:
    // Each thread makes its own state with `makeState()` (a buffer, say) and runs
    // `work(job, state)` for the jobs it takes; at most `maxThreads` threads, and no more than the
    // machine has cores. A `work` that returns false starts no further job (on any thread): with
    // one thread, the jobs then end at the first that failed.
    template <typename MakeState, typename Work>
    OrderedJobs(std::vector<Job> jobs, size_t maxThreads, MakeState makeState, Work work)
        : mJobs(std::move(jobs)), mDoneFlags(mJobs.size(), false)
    {
        const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), maxThreads);
        for (size_t i = 0; i < std::min(threads, mJobs.size()); ++i)
            mThreads.emplace_back([this, makeState, work] {
                auto state = makeState();
                run([&](Job& job) {
                    if constexpr (std::is_same_v<decltype(work(job, state)), bool>)
                        return work(job, state);
                    else
                        return work(job, state), true;
                });
            });
    }
    ~OrderedJobs() { stop(); }
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    size_t size() const { return mJobs.size(); }

    // The job at `index` once it has run.
    Job& take(size_t index)
    {
        std::unique_lock<std::mutex> lock(mLock);
        mDone.wait(lock, [&] { return bool(mDoneFlags[index]); });
        return mJobs[index];
    }

    // Whether the job at `index` has run.
    bool done(size_t index)
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mDoneFlags[index];
    }

    // No further job starts; returns once the running ones have ended.
    void stop()
    {
        mStopped = true;
        for (std::thread& thread : mThreads)
            thread.join();
        mThreads.clear();
    }

    std::vector<Job>& jobs() { return mJobs; }

private:
    template <typename Run>
    void run(const Run& runJob)
    {
        for (size_t index = mNext++; index < mJobs.size() && !mStopped; index = mNext++) {
            if (!runJob(mJobs[index]))
                mStopped = true;
            std::lock_guard<std::mutex> lock(mLock);
            mDoneFlags[index] = true;
            mDone.notify_all();
        }
    }

    std::vector<Job> mJobs;
    std::vector<bool> mDoneFlags;
    std::atomic<size_t> mNext {0};
    std::atomic<bool> mStopped {false};
    std::mutex mLock;
    std::condition_variable mDone;
    std::vector<std::thread> mThreads;
};

} // namespace ThinSetup
} // namespace Velmar
