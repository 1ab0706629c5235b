#pragma once
// A lock for many readers or one writer. New readers are let in whenever no writer holds it;
// writers are preferred only when the lock is released.

#include "support/thread/Condition.h"
#include "support/thread/Mutex.h"

#include "oslayer/Threads.h"

namespace Yarro {
namespace Thread {

struct RWMutexParameters {
    explicit RWMutexParameters(bool intraProcess = true, const char* name = nullptr);

    bool mIntraProcess;
    const char* mName;   // not used: the parts are always unnamed
};

class RWMutex {
public:
    enum LockType { kLockTypeRead = 1, kLockTypeWrite = 2 };

    explicit RWMutex(const RWMutexParameters* parameters = nullptr, bool useDefaults = true);
    RWMutex(const RWMutex&) = delete;
    RWMutex& operator=(const RWMutex&) = delete;

    bool Init(const RWMutexParameters* parameters);

    // Read: the number of active readers; write: 1; -2 on time-out; 0 for another type.
    int Lock(int lockType, ThreadTime timeout = kTimeoutNone);
    // The readers still active, or 0.
    int Unlock();

private:
    int mReadersWaiting = 0;
    int mWritersWaiting = 0;
    int mReadersActive = 0;
    oslayer::HTHREAD mWriter = nullptr;
    Mutex mMutex { nullptr, false };
    Condition mReadCondition { nullptr, false };
    Condition mWriteCondition { nullptr, false };
};

} // namespace Thread
} // namespace Yarro
