#include "support/thread/Semaphore.h"

#include "support/thread/InitWithDefaults.h"

#include <algorithm>

namespace Yarro {
namespace Thread {

namespace {

// The system semaphore behind an intra-process one only counts wake-ups.
constexpr int kIntraProcessSystemMaximum = 0x3FFFFFFF;

} // namespace

SemaphoreParameters::SemaphoreParameters(int initialCount, int maxCount, bool intraProcess, const char* name)
    : mInitialCount(initialCount), mMaxCount(maxCount), mIntraProcess(intraProcess), mName(name ? name : "")
{
}

Semaphore::Semaphore(const SemaphoreParameters* parameters, bool useDefaults)
{
    detail::InitWithDefaults(*this, parameters, useDefaults);
}

Semaphore::~Semaphore()
{
    if (mHandle)
        oslayer::CloseHandle(mHandle);
}

bool Semaphore::Init(const SemaphoreParameters* parameters)
{
    if (!parameters || mHandle)
        return false;
    const int initial = std::max(parameters->mInitialCount, 0);
    mMaxCount = parameters->mMaxCount;
    mIntraProcess = parameters->mIntraProcess;
    mPending = 0;
    mCount = initial;
    if (mIntraProcess)
        mHandle = oslayer::CreateSemaphoreA(0, kIntraProcessSystemMaximum, nullptr);
    else
        mHandle = oslayer::CreateSemaphoreA(initial, mMaxCount, parameters->mName.c_str());
    return mHandle != nullptr;
}

int Semaphore::Wait(ThreadTime timeout)
{
    if (!mHandle)
        return -1;
    // 1. Intra-process: only a thread that finds no unit enters the system object.
    if (mIntraProcess) {
        const int left = --mCount;
        if (left >= 0)
            return left;
        const oslayer::DWORD result = oslayer::WaitForSingleObject(mHandle, RelativeTimeout(timeout));
        if (result != oslayer::WAIT_OBJECT_0) {
            GiveBack(1);
            return result == oslayer::WAIT_TIMEOUT ? -2 : -1;
        }
        return std::max(mCount.load(), 0);
    }
    // 2. Across processes. The count is only this object's view: units that other processes
    // posted would drive it below 0, which must not read as an error.
    const oslayer::DWORD result = oslayer::WaitForSingleObject(mHandle, RelativeTimeout(timeout));
    if (result == oslayer::WAIT_TIMEOUT)
        return -2;
    if (result != oslayer::WAIT_OBJECT_0)
        return -1;
    return std::max(--mCount, 0);
}

void Semaphore::GiveBack(int units)
{
    int count = mCount.load();
    while (count < 0) {
        const int raised = std::min(count + units, 0);
        if (mCount.compare_exchange_weak(count, raised)) {
            units -= raised - count;
            break;
        }
    }
    // A poster already released these units to the system object for a waiter that left.
    if (units > 0)
        mPending += units;
}

int Semaphore::Post(int count)
{
    if (!mHandle)
        return -1;
    if (count <= 0)
        return mCount.load();
    // 1. Across processes.
    if (!mIntraProcess) {
        const int after = (mCount += count);
        if (!oslayer::ReleaseSemaphore(mHandle, count, nullptr)) {
            mCount -= count;
            return -1;
        }
        return after;
    }
    // 2. Intra-process: settle units left for waiters that timed out, then wake blocked threads.
    if (mPending.load() > 0 && mCount.load() < 0)
        GiveBack(mPending.exchange(0));
    if (mMaxCount - count < mCount.load())
        return -1;
    const int before = mCount.fetch_add(count);
    if (before < 0)
        oslayer::ReleaseSemaphore(mHandle, std::min(count, -before), nullptr);
    return std::max(before + count, 0);
}

} // namespace Thread
} // namespace Yarro
