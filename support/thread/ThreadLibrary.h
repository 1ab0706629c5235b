#pragma once
// Inside the library only: its process-wide state, made on first use, and the record pool.

#include "support/thread/Mutex.h"
#include "support/thread/ThreadRecord.h"

#include <atomic>
#include <cstdint>

namespace Yarro {
namespace Thread {
namespace detail {

constexpr int kRecordPoolSize = 128;

struct ThreadLibrary {
    // Processor for threads begun with the default choice: -2 takes processors in rotation.
    std::atomic<int> defaultProcessor { -2 };
    // Processors the rotation may hand out.
    std::atomic<std::uint64_t> processorMask { ~std::uint64_t(0) };
    // Guards the pool flags, freeing and listing.
    Mutex poolLock;
    std::atomic<int> rotationCounter { 0 };
    std::atomic<std::int32_t> inUse[kRecordPoolSize] = {};
    ThreadRecord records[kRecordPoolSize];
};

ThreadLibrary& Library();

bool IsPoolRecord(const ThreadRecord* record);
// A reset record without references: a free pool record, else one from the heap.
ThreadRecord* AcquireThreadRecord();
// The pool record whose handle is `handle`, or null. The caller holds the pool lock.
ThreadRecord* FindPoolRecordByHandle(ThreadHandle handle);
// Closes the record's handle if it is still open and forgets it. The caller holds the pool lock.
void CloseRecordHandle(ThreadRecord* record);
// Under the pool lock: closes the record's handle and marks its thread ended.
void MarkRecordEnded(ThreadRecord* record);

} // namespace detail
} // namespace Thread
} // namespace Yarro
