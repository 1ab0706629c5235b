#include "support/thread/Condition.h"

#include "support/thread/InitWithDefaults.h"

namespace Yarro {
namespace Thread {

namespace {

constexpr int kSemaphoreMaximum = 2147483647;

} // namespace

ConditionParameters::ConditionParameters(bool intraProcess, const char* name) : mIntraProcess(intraProcess), mName(name)
{
}

Condition::Condition(const ConditionParameters* parameters, bool useDefaults)
{
    detail::InitWithDefaults(*this, parameters, useDefaults);
}

bool Condition::Init(const ConditionParameters* parameters)
{
    if (!parameters)
        return false;
    const SemaphoreParameters queue(0, kSemaphoreMaximum, parameters->mIntraProcess);
    const SemaphoreParameters gate(1, kSemaphoreMaximum, parameters->mIntraProcess);
    const MutexParameters lock(parameters->mIntraProcess);
    return mQueue.Init(&queue) && mGate.Init(&gate) && mUnblockLock.Init(&lock);
}

int Condition::Wait(Mutex* mutex, ThreadTime timeout)
{
    if (!mutex)
        return -1;
    // 1.
    ++mWaitersBlocked;
    // 2. A caller that did not hold the mutex is not counted as waiting.
    const int lockCount = mutex->Unlock();
    if (lockCount < 0) {
        --mWaitersBlocked;
        return lockCount;
    }
    // 3.
    const int waitResult = mQueue.Wait(timeout);
    // 4.
    int signalsLeft = 0;
    mUnblockLock.Lock();
    if (mWaitersToUnblock != 0) {
        signalsLeft = mWaitersToUnblock--;
    } else if (++mWaitersGone == kWaitersGoneLimit) {
        mGate.Wait();
        mWaitersBlocked -= mWaitersGone;
        mGate.Post();
        mWaitersGone = 0;
    }
    // 5. The last thread of a signal opens the gate for the next one.
    mUnblockLock.Unlock();
    if (signalsLeft == 1)
        mGate.Post();
    // 6.
    if (mutex->Lock() < 0)
        return -1;
    return waitResult < 0 ? waitResult : 0;
}

bool Condition::Signal(bool broadcast)
{
    // 1.
    if (mUnblockLock.Lock() < 0)
        return false;
    int signals = 0;
    if (mWaitersToUnblock != 0) {
        // 2. A signal is still being delivered: add to it.
        if (mWaitersBlocked.load() == 0) {
            mUnblockLock.Unlock();
            return true;
        }
        signals = broadcast ? mWaitersBlocked.exchange(0) : 1;
        if (!broadcast)
            --mWaitersBlocked;
        mWaitersToUnblock += signals;
    } else {
        // 3. A new signal: settle the waiters that left, then close the gate behind it.
        if (mWaitersGone >= mWaitersBlocked.load()) {
            mUnblockLock.Unlock();
            return true;
        }
        if (mGate.Wait() < 0) {
            mUnblockLock.Unlock();
            return false;
        }
        mWaitersBlocked -= mWaitersGone;
        mWaitersGone = 0;
        signals = broadcast ? mWaitersBlocked.exchange(0) : 1;
        if (!broadcast)
            --mWaitersBlocked;
        mWaitersToUnblock = signals;
    }
    // 4.
    mUnblockLock.Unlock();
    mQueue.Post(signals);
    return true;
}

} // namespace Thread
} // namespace Yarro
