#pragma once
// A condition variable built from two semaphores: waiters block on the queue semaphore, and the
// gate semaphore is held while one signal is being delivered, so signals go out one at a time.
// Waiters that leave by time-out are counted as gone and settled by the next signal.

#include "support/thread/Mutex.h"
#include "support/thread/Semaphore.h"

#include <atomic>

namespace Yarro {
namespace Thread {

struct ConditionParameters {
    explicit ConditionParameters(bool intraProcess = true, const char* name = nullptr);

    bool mIntraProcess;
    const char* mName;   // not used: the parts are always unnamed
};

class Condition {
public:
    explicit Condition(const ConditionParameters* parameters = nullptr, bool useDefaults = true);
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // False when a part cannot be created.
    bool Init(const ConditionParameters* parameters);

    // The caller holds `mutex`. 0 when signalled, -2 on time-out, -1 on error; `mutex` is held
    // again on return.
    int Wait(Mutex* mutex, ThreadTime timeout = kTimeoutNone);
    // Wakes one waiter, or every waiter for a broadcast. False when its internal waits fail.
    bool Signal(bool broadcast = false);

private:
    static constexpr int kWaitersGoneLimit = 0x3FFFFFFE;

    std::atomic<int> mWaitersBlocked { 0 };
    int mWaitersToUnblock = 0;
    int mWaitersGone = 0;
    Semaphore mQueue { nullptr, false };
    Semaphore mGate { nullptr, false };
    Mutex mUnblockLock { nullptr, false };
};

} // namespace Thread
} // namespace Yarro
