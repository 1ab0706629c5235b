#pragma once
// Locks, semaphores, mutexes and sleeping with the Windows meaning.
//
// Unnamed semaphores and mutexes live inside this process; named ones are shared with every
// process of the machine root through files under <root>/objects/ (see NamedObjectPath.h).
// Timed waits run on CLOCK_MONOTONIC, so a change of the wall clock does not move them.
// Handles are owned by the caller and closed with CloseHandle.

#include "oslayer/WinError.h"

#include <cstdint>
#include <mutex>

namespace oslayer {

using LONG = std::int32_t;

// CRITICAL_SECTION: a lock of one process that its owner may take again (a recursive pthread
// mutex). The constructor and destructor are InitializeCriticalSectionAndSpinCount and
// DeleteCriticalSection (the spin count has no meaning here).
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // EnterCriticalSection, TryEnterCriticalSection, LeaveCriticalSection.
    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Leave() { m_mutex.unlock(); }
    // Waits up to `milliseconds` (INFINITE: without limit) for the lock, blocked in the system
    // until it is released. Windows offers no such call; the layer does, so that timed lock
    // attempts need no sleep loop.
    bool TryEnterFor(DWORD milliseconds);

private:
    std::recursive_mutex m_mutex;
};

struct SemaphoreObject;
using HSEMAPHORE = SemaphoreObject*;

// CreateSemaphoreA: null or empty `name` makes an unnamed semaphore of this process. A named one
// is opened when it exists (last error ERROR_ALREADY_EXISTS, its own counts kept), else created.
// Null on failure with the last error set (ERROR_INVALID_PARAMETER for counts out of range).
HSEMAPHORE CreateSemaphoreA(LONG initialCount, LONG maximumCount, const char* name);
// False with ERROR_TOO_MANY_POSTS when the count would pass the maximum; nothing is released then.
bool ReleaseSemaphore(HSEMAPHORE semaphore, LONG releaseCount, LONG* previousCount);
// WAIT_OBJECT_0 after taking one unit, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD WaitForSingleObject(HSEMAPHORE semaphore, DWORD milliseconds);
bool CloseHandle(HSEMAPHORE semaphore);

struct MutexObject;
using HMUTEX = MutexObject*;

// CreateMutexA: a mutex owned by a thread, which may take it again and must release it as often.
// A named one is a lock file that the system releases when the holding process dies.
HMUTEX CreateMutexA(bool initialOwner, const char* name);
// False with ERROR_NOT_OWNER when the calling thread does not own it.
bool ReleaseMutex(HMUTEX mutex);
// WAIT_OBJECT_0 once owned; WAIT_ABANDONED when a named mutex's previous owner ended without
// releasing it (the caller owns it then too); WAIT_TIMEOUT; WAIT_FAILED.
DWORD WaitForSingleObject(HMUTEX mutex, DWORD milliseconds);
bool CloseHandle(HMUTEX mutex);

struct EventObject;
using HEVENT = EventObject*;

// CreateEventA of an unnamed event of this process (a named one gives null with
// ERROR_NOT_SUPPORTED: nothing here shares events between processes). Each is a distinct object,
// so its handle also serves as a key of its own.
HEVENT CreateEventA(bool manualReset, bool initialState, const char* name);
bool SetEvent(HEVENT event);
bool ResetEvent(HEVENT event);
// WAIT_OBJECT_0 once signalled (an auto-reset event is reset by the wait), WAIT_TIMEOUT, or
// WAIT_FAILED for a null handle.
DWORD WaitForSingleObject(HEVENT event, DWORD milliseconds);
bool CloseHandle(HEVENT event);

// SleepEx: no asynchronous procedure calls exist here, so an alertable sleep is a plain one and
// the result is always 0. INFINITE sleeps for ever.
DWORD SleepEx(DWORD milliseconds, bool alertable);
void Sleep(DWORD milliseconds);
// Gives up the rest of the time slice; true (the system does not tell whether another ran).
bool SwitchToThread();

} // namespace oslayer
