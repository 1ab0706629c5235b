#pragma once
// A counting semaphore. Inside one process its count lives in user space and the system object
// is entered only to block or to wake blocked threads; across processes it is a system
// semaphore, optionally named.

#include "support/thread/ThreadTime.h"

#include "oslayer/Sync.h"

#include <atomic>
#include <string>

namespace Yarro {
namespace Thread {

struct SemaphoreParameters {
    explicit SemaphoreParameters(int initialCount = 0, int maxCount = 0x7FFFFFFF, bool intraProcess = true,
                                 const char* name = nullptr);

    int mInitialCount;   // a negative value counts as 0
    int mMaxCount;
    bool mIntraProcess;
    std::string mName;   // empty: unnamed
};

class Semaphore {
public:
    // With parameters: Init with them. Without: Init with default parameters when `useDefaults`
    // is set, else left uninitialised.
    explicit Semaphore(const SemaphoreParameters* parameters = nullptr, bool useDefaults = true);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // False for null parameters, when already created or when the system object cannot be made.
    bool Init(const SemaphoreParameters* parameters);

    // The count left (0 or more); -2 when the deadline passed first; -1 on error.
    int Wait(ThreadTime timeout = kTimeoutNone);
    // The count after posting; -1 when the maximum would be passed or the release fails. A count
    // of 0 or less changes nothing and returns the current count.
    int Post(int count = 1);

private:
    void GiveBack(int units);

    oslayer::HSEMAPHORE mHandle = nullptr;
    // Negative values count the threads blocked in an intra-process semaphore.
    std::atomic<int> mCount { 0 };
    // Units released to the system object for waiters that had already timed out.
    std::atomic<int> mPending { 0 };
    int mMaxCount = 0;
    bool mIntraProcess = true;
};

} // namespace Thread
} // namespace Yarro
