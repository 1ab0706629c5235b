#include "support/thread/Mutex.h"

#include "support/thread/InitWithDefaults.h"

#include "support/stdc/String.h"

namespace Yarro {
namespace Thread {

MutexParameters::MutexParameters(bool intraProcess, const char* name) : mIntraProcess(intraProcess), mName {}
{
    StdC::Strlcpy(mName, name ? name : "", kNameCapacity);
}

Mutex::Mutex(const MutexParameters* parameters, bool useDefaults)
{
    detail::InitWithDefaults(*this, parameters, useDefaults);
}

Mutex::~Mutex()
{
    if (mSystemMutex)
        oslayer::CloseHandle(mSystemMutex);
}

bool Mutex::Init(const MutexParameters* parameters)
{
    if (!parameters)
        return false;
    mLockCount = 0;
    mIntraProcess = parameters->mIntraProcess;
    if (mSystemMutex) {
        oslayer::CloseHandle(mSystemMutex);
        mSystemMutex = nullptr;
    }
    if (mIntraProcess)
        return true;
    mSystemMutex = oslayer::CreateMutexA(false, parameters->mName);
    return mSystemMutex != nullptr;
}

int Mutex::Lock(ThreadTime timeout)
{
    // 1. Intra-process: the critical section, waited for up to the deadline.
    if (mIntraProcess) {
        if (timeout == kTimeoutNone)
            mCriticalSection.Enter();
        else if (!mCriticalSection.TryEnterFor(RelativeTimeout(timeout)))
            return -2;
    } else {
        // 2. The system mutex.
        if (!mSystemMutex)
            return -1;
        const oslayer::DWORD result = oslayer::WaitForSingleObject(mSystemMutex, RelativeTimeout(timeout));
        if (result == oslayer::WAIT_TIMEOUT)
            return -2;
        // An owner that died holding it leaves it abandoned, and then this thread owns it.
        if (result != oslayer::WAIT_OBJECT_0 && result != oslayer::WAIT_ABANDONED)
            return -1;
    }
    // 3. Counted by the owner only.
    return ++mLockCount;
}

int Mutex::Unlock()
{
    // Leaving a lock nobody holds would corrupt it; report the would-be negative count instead.
    if (mLockCount <= 0)
        return -1;
    const int left = --mLockCount;
    if (mIntraProcess)
        mCriticalSection.Leave();
    else if (mSystemMutex)
        oslayer::ReleaseMutex(mSystemMutex);
    return left;
}

} // namespace Thread
} // namespace Yarro
