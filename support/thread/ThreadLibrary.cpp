#include "support/thread/ThreadLibrary.h"

#include "support/thread/Thread.h"

#include "support/stdc/Print.h"

namespace Yarro {
namespace Thread {
namespace detail {

ThreadLibrary& Library()
{
    // Never destroyed: threads that run on while the process exits still drop their records.
    static ThreadLibrary* library = new ThreadLibrary;
    return *library;
}

bool IsPoolRecord(const ThreadRecord* record)
{
    const ThreadRecord* first = Library().records;
    return record >= first && record < first + kRecordPoolSize;
}

ThreadRecord* AcquireThreadRecord()
{
    ThreadLibrary& library = Library();
    ThreadRecord* record = nullptr;
    library.poolLock.Lock();
    for (int i = 0; i < kRecordPoolSize && !record; ++i) {
        std::int32_t expected = 0;
        if (library.inUse[i].compare_exchange_strong(expected, 1))
            record = &library.records[i];
    }
    library.poolLock.Unlock();
    if (!record)
        record = new ThreadRecord;
    record->mHandle = nullptr;
    record->mThreadId = 0;
    record->mStatus = kStatusNone;
    record->mReturnValue = 0;
    record->mFunctionWrapper = nullptr;
    record->mRunnableWrapper = nullptr;
    record->mRefCount = 0;
    // A reused record must not show the name or stack of the thread that had it before.
    record->mName[0] = '\0';
    record->mStackBase = 0;
    return record;
}

ThreadRecord* FindPoolRecordByHandle(ThreadHandle handle)
{
    ThreadLibrary& library = Library();
    for (int i = 0; i < kRecordPoolSize; ++i)
        if (library.inUse[i].load() && library.records[i].mHandle.load() == handle)
            return &library.records[i];
    return nullptr;
}

void CloseRecordHandle(ThreadRecord* record)
{
    if (const ThreadHandle handle = record->mHandle.exchange(nullptr))
        oslayer::CloseHandle(handle);
}

void MarkRecordEnded(ThreadRecord* record)
{
    ThreadLibrary& library = Library();
    library.poolLock.Lock();
    CloseRecordHandle(record);
    library.poolLock.Unlock();
    record->mStatus = kStatusEnded;
}

} // namespace detail

void ThreadRecord::AddRef()
{
    ++mRefCount;
}

void ThreadRecord::Release()
{
    if (--mRefCount != 0)
        return;
    detail::ThreadLibrary& library = detail::Library();
    library.poolLock.Lock();
    detail::CloseRecordHandle(this);
    if (detail::IsPoolRecord(this))
        library.inUse[this - library.records] = 0;
    else
        delete this;
    library.poolLock.Unlock();
}

namespace {

// A record whose last reference is being dropped is about to be freed: it is not listed, so the
// lister's own reference can never free it a second time.
bool AddRefIfAlive(ThreadRecord& record)
{
    std::int32_t count = record.mRefCount.load();
    while (count > 0)
        if (record.mRefCount.compare_exchange_weak(count, count + 1))
            return true;
    return false;
}

} // namespace

int EnumerateThreadRecords(ThreadRecord** records, int capacity)
{
    detail::ThreadLibrary& library = detail::Library();
    if (capacity > detail::kRecordPoolSize)
        capacity = detail::kRecordPoolSize;
    int inUse = 0;
    int listed = 0;
    library.poolLock.Lock();
    for (int i = 0; i < detail::kRecordPoolSize; ++i) {
        if (!library.inUse[i].load())
            continue;
        if (records && listed < capacity && AddRefIfAlive(library.records[i]))
            records[listed++] = &library.records[i];
        ++inUse;
    }
    library.poolLock.Unlock();
    for (int i = listed; records && i < inUse && i < capacity; ++i)
        records[i] = nullptr;
    return inUse;
}

ThreadId GetThreadIdOfHandle(ThreadHandle handle)
{
    return handle ? oslayer::GetThreadId(handle) : 0;
}

char* ThreadIdToString(char* buffer, ThreadId id)
{
    StdC::Sprintf(buffer, "%d", static_cast<int>(id));
    return buffer;
}

int GetProcessorCount()
{
    static const int count = [] {
        oslayer::SystemInfo info;
        oslayer::GetSystemInfo(&info);
        return static_cast<int>(info.dwNumberOfProcessors);
    }();
    return count;
}

} // namespace Thread
} // namespace Yarro
