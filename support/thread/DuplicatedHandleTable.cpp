#include "support/thread/DuplicatedHandleTable.h"

#include "support/thread/Thread.h"

namespace Yarro {
namespace Thread {
namespace detail {

namespace {

// The thread-local slot. A duplicated handle that found no room in the table is owned by the
// slot itself and closed when the thread exits, so it stays valid for as long as the slot holds it.
struct OwnHandleSlot {
    ThreadHandle handle = nullptr;
    bool ownsHandle = false;

    ~OwnHandleSlot()
    {
        if (ownsHandle)
            oslayer::CloseHandle(handle);
    }
};

thread_local OwnHandleSlot tOwnHandle;

bool HasEnded(ThreadHandle handle)
{
    oslayer::DWORD code = 0;
    return !oslayer::GetExitCodeThread(handle, &code) || code != oslayer::STILL_ACTIVE;
}

} // namespace

DuplicatedHandleTable& DuplicatedHandleTable::Instance()
{
    // Never destroyed: threads still sweep it while the process exits.
    static DuplicatedHandleTable* table = new DuplicatedHandleTable;
    return *table;
}

bool DuplicatedHandleTable::Add(ThreadHandle handle)
{
    mLock.Enter();
    bool added = false;
    for (ThreadHandle& slot : mHandles) {
        if (!slot) {
            slot = handle;
            added = true;
            break;
        }
    }
    mLock.Leave();
    return added;
}

void DuplicatedHandleTable::Remove(ThreadHandle handle)
{
    mLock.Enter();
    for (ThreadHandle& slot : mHandles) {
        if (slot == handle) {
            oslayer::CloseHandle(slot);
            slot = nullptr;
        }
    }
    mLock.Leave();
}

void DuplicatedHandleTable::Sweep(bool closeAll)
{
    mLock.Enter();
    for (ThreadHandle& slot : mHandles) {
        if (slot && (closeAll || HasEnded(slot))) {
            oslayer::CloseHandle(slot);
            slot = nullptr;
        }
    }
    mLock.Leave();
}

void SetOwnThreadHandle(ThreadHandle handle)
{
    tOwnHandle.handle = handle;
    tOwnHandle.ownsHandle = false;
}

} // namespace detail

ThreadHandle GetCurrentThreadHandle()
{
    // 1.
    if (detail::tOwnHandle.handle)
        return detail::tOwnHandle.handle;
    // 2.
    ThreadHandle handle = nullptr;
    if (!oslayer::DuplicateHandle(oslayer::GetCurrentThread(), &handle))
        return nullptr;
    // 3.
    detail::DuplicatedHandleTable& table = detail::DuplicatedHandleTable::Instance();
    table.Sweep();
    const bool kept = table.Add(handle);
    detail::tOwnHandle.handle = handle;
    detail::tOwnHandle.ownsHandle = !kept;
    return handle;
}

} // namespace Thread
} // namespace Yarro
