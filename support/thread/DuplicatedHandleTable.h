#pragma once
// Inside the library only: the real handles made for threads the library did not start, kept so
// that they can be closed once their thread has ended.

#include "support/thread/ThreadRecord.h"

#include "oslayer/Sync.h"

namespace Yarro {
namespace Thread {
namespace detail {

class DuplicatedHandleTable {
public:
    static constexpr int kSlotCount = 128;

    // Made on first use.
    static DuplicatedHandleTable& Instance();

    // False when every slot is taken.
    bool Add(ThreadHandle handle);
    // Closes the handle and empties its slot.
    void Remove(ThreadHandle handle);
    // Closes the handles whose thread has ended, or every handle with `closeAll`.
    void Sweep(bool closeAll = false);

private:
    DuplicatedHandleTable() = default;

    oslayer::CriticalSection mLock;
    ThreadHandle mHandles[kSlotCount] = {};
};

// What GetCurrentThreadHandle returns on the calling thread from now on; null forgets it.
void SetOwnThreadHandle(ThreadHandle handle);

} // namespace detail
} // namespace Thread
} // namespace Yarro
