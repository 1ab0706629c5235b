#pragma once
// A mutex that can also be waited for with a time limit, built only from the standard mutex and
// condition variable. QMutex and std::timed_mutex would do the same, but ThreadSanitizer sees
// neither here: Qt's lock is a bare futex, and the C++ library's timed lock calls
// pthread_mutex_clocklock, which its runtime does not intercept. Unseen, the lock's ordering is
// lost and every access it guards reads as a race.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Velmar {
namespace Downloader {

class VisibleTimedMutex {
public:
    VisibleTimedMutex() = default;
    VisibleTimedMutex(const VisibleTimedMutex&) = delete;
    VisibleTimedMutex& operator=(const VisibleTimedMutex&) = delete;

    void lock()
    {
        std::unique_lock<std::mutex> guard(mGuard);
        mFree.wait(guard, [this] { return !mLocked; });
        mLocked = true;
    }

    bool try_lock_for(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(mGuard);
        if (!mFree.wait_for(guard, limit, [this] { return !mLocked; }))
            return false;
        mLocked = true;
        return true;
    }

    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(mGuard);
            mLocked = false;
        }
        mFree.notify_one();
    }

private:
    std::mutex mGuard;
    std::condition_variable mFree;
    bool mLocked = false;
};

} // namespace Downloader
} // namespace Velmar
