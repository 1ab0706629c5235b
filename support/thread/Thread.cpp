#include "support/thread/Thread.h"

#include "support/thread/DuplicatedHandleTable.h"
#include "support/thread/ThreadLibrary.h"

#include "support/stdc/String.h"

#include "oslayer/Account.h"
#include "oslayer/Threads.h"

namespace Yarro {
namespace Thread {

namespace {

constexpr std::uint64_t kDefaultAffinityMask = 0x00000000FFFFFFFFull;
constexpr int kRotationSize = 32;
constexpr int kNoProcessorPreference = 32;

void NameSystemThread(ThreadHandle handle, const char* name)
{
    if (name[0] && handle)
        oslayer::SetThreadDescription(handle, name);
}

// Gives the calling thread a record of its own, so that the threads it starts can be listed
// beside it. The record keeps two references for good and borrows the table's handle.
void RegisterCallingThread()
{
    const ThreadHandle handle = GetCurrentThreadHandle();
    if (!handle)
        return;
    detail::ThreadLibrary& library = detail::Library();
    library.poolLock.Lock();
    if (!detail::FindPoolRecordByHandle(handle)) {
        ThreadRecord* record = detail::AcquireThreadRecord();
        record->AddRef();
        record->AddRef();
        record->mThreadId = oslayer::GetCurrentThreadId();
        record->mStatus = kStatusRunning;
        StdC::Strlcpy(record->mName, "external", ThreadRecord::kNameCapacity);
        record->mStackBase = oslayer::GetCurrentThreadStackBase();
        record->mHandle = handle;
    }
    library.poolLock.Unlock();
}

// The next processor of the rotation: the counter moves from 31 back to 0.
int NextRotationProcessor()
{
    detail::ThreadLibrary& library = detail::Library();
    const std::uint64_t mask = library.processorMask.load() & 0xFFFFFFFFu;
    if (mask == 0)
        return -1;
    for (;;) {
        int current = library.rotationCounter.load();
        const int next = current + 1 >= kRotationSize ? 0 : current + 1;
        if (!library.rotationCounter.compare_exchange_weak(current, next))
            continue;
        if (mask & (std::uint64_t(1) << next))
            return next;
    }
}

int ChooseProcessor(const ThreadParameters* parameters)
{
    // 1.
    if (!parameters)
        return -1;
    // 2.
    if (parameters->mProcessor >= 0) {
        int expected = parameters->mProcessor;
        detail::Library().rotationCounter.compare_exchange_strong(expected, expected + 1);
        return parameters->mProcessor;
    }
    // 3.
    if (parameters->mProcessor == ThreadParameters::kProcessorAffinityMask)
        return -1;
    // 4.
    const int libraryDefault = detail::Library().defaultProcessor.load();
    if (libraryDefault >= 0 || libraryDefault == -1)
        return libraryDefault;
    return NextRotationProcessor();
}

int RunThreadBody(ThreadRecord* record)
{
    if (record->mRunnable) {
        return record->mRunnableWrapper ? record->mRunnableWrapper(record->mRunnable, record->mContext)
                                        : record->mRunnable->Run(record->mContext);
    }
    return record->mFunctionWrapper ? record->mFunctionWrapper(record->mFunction, record->mContext)
                                    : record->mFunction(record->mContext);
}

unsigned ThreadEntry(void* argument)
{
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    detail::DuplicatedHandleTable& handles = detail::DuplicatedHandleTable::Instance();
    // 1.
    handles.Sweep();
    detail::SetOwnThreadHandle(record->mOwnHandle);
    // 2.
    if (record->mFunction)
        record->mStackBase = oslayer::GetCurrentThreadStackBase();
    // 3.
    record->mStatus = kStatusRunning;
    if (detail::IsPoolRecord(record)) {
        char name[ThreadRecord::kNameCapacity];
        detail::ThreadLibrary& library = detail::Library();
        library.poolLock.Lock();
        StdC::Strlcpy(name, record->mName, sizeof name);
        library.poolLock.Unlock();
        NameSystemThread(oslayer::GetCurrentThread(), name);
    }
    // 4.
    const int result = RunThreadBody(record);
    // 5.
    record->mReturnValue = result;
    handles.Sweep();
    detail::SetOwnThreadHandle(nullptr);
    record->mStatus = kStatusEnded;
    record->Release();
    return static_cast<unsigned>(result);
}

} // namespace

Thread::~Thread()
{
    DropRecord();
}

void Thread::DropRecord()
{
    if (mRecord) {
        mRecord->Release();
        mRecord = nullptr;
    }
}

ThreadHandle Thread::Begin(ThreadFunction function, void* context, const ThreadParameters* parameters,
                           FunctionWrapper wrapper)
{
    if (!function)
        return nullptr;
    // 1.
    RegisterCallingThread();
    return BeginRecord(Body { function, nullptr, wrapper, nullptr }, context, parameters);
}

ThreadHandle Thread::Begin(IRunnable* runnable, void* context, const ThreadParameters* parameters,
                           RunnableWrapper wrapper)
{
    if (!runnable)
        return nullptr;
    return BeginRecord(Body { nullptr, runnable, nullptr, wrapper }, context, parameters);
}

ThreadHandle Thread::BeginRecord(const Body& body, void* context, const ThreadParameters* parameters)
{
    // 2.
    DropRecord();
    // 3. The object, the thread and this call each hold a reference.
    ThreadRecord* record = detail::AcquireThreadRecord();
    record->AddRef();
    record->AddRef();
    record->AddRef();
    // 4.
    record->mFunction = body.function;
    record->mRunnable = body.runnable;
    record->mFunctionWrapper = body.functionWrapper;
    record->mRunnableWrapper = body.runnableWrapper;
    record->mContext = context;
    record->mAffinityMask = parameters ? parameters->mAffinityMask : kDefaultAffinityMask;
    // 5.
    const std::size_t stackSize = parameters && parameters->mStackSize > 0 ? std::size_t(parameters->mStackSize) : 0;
    oslayer::DWORD threadId = 0;
    const ThreadHandle handle = oslayer::BeginThreadEx(stackSize, ThreadEntry, record, oslayer::CREATE_SUSPENDED, &threadId);
    // 6.
    if (!handle) {
        record->Release();
        record->Release();
        record->Release();
        return nullptr;
    }
    // 7.
    mRecord = record;
    record->mThreadId = threadId;
    record->mHandle = handle;
    if (parameters)
        SetName(parameters->mName);
    record->mOwnHandle = handle;
    if (parameters) {
        if (parameters->mPriority != 0)
            SetPriority(parameters->mPriority);
        oslayer::SetThreadPriorityBoost(handle, parameters->mDisablePriorityBoost);
    }
    // 8.
    const int processor = ChooseProcessor(parameters);
    if (parameters && parameters->mProcessor == ThreadParameters::kProcessorAffinityMask)
        SetAffinityMask(parameters->mAffinityMask);
    else
        SetProcessor(processor);
    // 9.
    oslayer::ResumeThread(handle);
    record->Release();
    return handle;
}

int Thread::WaitForEnd(ThreadTime timeout, int* returnValue)
{
    // 1. Only the owner gives this object a thread, so there is nothing to wait for without one.
    if (!mRecord)
        return kStatusNone;
    // 2.
    if (const ThreadHandle handle = mRecord->mHandle.load()) {
        if (oslayer::WaitForSingleObject(handle, RelativeTimeout(timeout)) == oslayer::WAIT_TIMEOUT)
            return kStatusRunning;
        detail::MarkRecordEnded(mRecord);
    }
    // 3.
    if (returnValue)
        *returnValue = mRecord->mReturnValue;
    return kStatusEnded;
}

void Thread::SetName(const char* name)
{
    if (!mRecord)
        return;
    char copy[ThreadRecord::kNameCapacity];
    detail::ThreadLibrary& library = detail::Library();
    library.poolLock.Lock();
    StdC::Strlcpy(mRecord->mName, name ? name : "", ThreadRecord::kNameCapacity);
    StdC::Strlcpy(copy, mRecord->mName, sizeof copy);
    library.poolLock.Unlock();
    NameSystemThread(mRecord->mHandle.load(), copy);
}

bool Thread::SetPriority(int priority)
{
    const ThreadHandle handle = mRecord ? mRecord->mHandle.load() : nullptr;
    if (!handle)
        return false;
    if (oslayer::SetThreadPriority(handle, priority) || oslayer::SetThreadPriority(handle, priority))
        return true;
    // Each next higher value in turn; past the ordinary range the extreme one is the last try.
    for (long long next = static_cast<long long>(priority) + 1;; ++next) {
        if (next > 14 || next < -14)
            return oslayer::SetThreadPriority(handle, next > 14 ? oslayer::THREAD_PRIORITY_TIME_CRITICAL
                                                                : oslayer::THREAD_PRIORITY_IDLE);
        if (oslayer::SetThreadPriority(handle, static_cast<int>(next)))
            return true;
    }
}

void Thread::SetProcessor(int processor)
{
    const ThreadHandle handle = mRecord ? mRecord->mHandle.load() : nullptr;
    if (!handle)
        return;
    if (processor < 0)
        processor = kNoProcessorPreference;
    else if (processor >= GetProcessorCount())
        processor %= GetProcessorCount();
    oslayer::SetThreadIdealProcessor(handle, static_cast<oslayer::DWORD>(processor));
}

void Thread::SetAffinityMask(std::uint64_t mask)
{
    const ThreadHandle handle = mRecord ? mRecord->mHandle.load() : nullptr;
    if (!handle)
        return;
    detail::ThreadLibrary& library = detail::Library();
    library.poolLock.Lock();
    mRecord->mAffinityMask = mask;
    library.poolLock.Unlock();
    // Without the process's mask the given one is applied as it stands.
    oslayer::DWORD_PTR processMask = 0;
    oslayer::DWORD_PTR systemMask = 0;
    if (oslayer::GetProcessAffinityMask(&processMask, &systemMask))
        mask &= processMask;
    oslayer::SetThreadAffinityMask(handle, mask);
}

FunctionWrapper Thread::GetDefaultFunctionWrapper()
{
    return nullptr;
}

RunnableWrapper Thread::GetDefaultRunnableWrapper()
{
    return nullptr;
}

} // namespace Thread
} // namespace Yarro
