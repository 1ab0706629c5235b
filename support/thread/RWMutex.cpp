#include "support/thread/RWMutex.h"

#include "support/thread/InitWithDefaults.h"

#include "support/thread/Thread.h"

namespace Yarro {
namespace Thread {

RWMutexParameters::RWMutexParameters(bool intraProcess, const char* name) : mIntraProcess(intraProcess), mName(name)
{
}

RWMutex::RWMutex(const RWMutexParameters* parameters, bool useDefaults)
{
    detail::InitWithDefaults(*this, parameters, useDefaults);
}

bool RWMutex::Init(const RWMutexParameters* parameters)
{
    if (!parameters)
        return false;
    const MutexParameters mutex(parameters->mIntraProcess);
    const ConditionParameters condition(parameters->mIntraProcess);
    return mMutex.Init(&mutex) && mReadCondition.Init(&condition) && mWriteCondition.Init(&condition);
}

int RWMutex::Lock(int lockType, ThreadTime timeout)
{
    if (lockType != kLockTypeRead && lockType != kLockTypeWrite)
        return 0;
    // 1.
    if (mMutex.Lock() < 0)
        return -1;
    int result;
    if (lockType == kLockTypeRead) {
        // 2.
        while (mWriter) {
            ++mReadersWaiting;
            const int waited = mReadCondition.Wait(&mMutex, timeout);
            --mReadersWaiting;
            if (waited < 0) {
                mMutex.Unlock();
                return waited;
            }
        }
        result = ++mReadersActive;
    } else {
        // 3.
        while (mReadersActive > 0 || mWriter) {
            ++mWritersWaiting;
            const int waited = mWriteCondition.Wait(&mMutex, timeout);
            --mWritersWaiting;
            if (waited < 0) {
                mMutex.Unlock();
                return waited;
            }
        }
        mWriter = GetCurrentThreadHandle();
        result = 1;
    }
    // 4.
    mMutex.Unlock();
    return result;
}

int RWMutex::Unlock()
{
    mMutex.Lock();
    if (mWriter) {
        mWriter = nullptr;
    } else if (mReadersActive > 0 && --mReadersActive > 0) {
        const int readers = mReadersActive;
        mMutex.Unlock();
        return readers;
    }
    if (mWritersWaiting > 0)
        mWriteCondition.Signal(false);
    else if (mReadersWaiting > 0)
        mReadCondition.Signal(true);
    mMutex.Unlock();
    return 0;
}

} // namespace Thread
} // namespace Yarro
