#pragma once
// Inside the layer only: the objects behind semaphore and mutex handles.

#include "oslayer/Sync.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace oslayer {

struct SemaphoreObject {
    virtual ~SemaphoreObject() = default;
    virtual DWORD wait(DWORD milliseconds) = 0;
    virtual bool release(LONG count, LONG* previous) = 0;
};

namespace detail {

// One mutex as this process sees it: the owning thread and its recursion, and for a named mutex
// the lock file whose lock is held while some thread here owns it.
struct MutexState {
    std::mutex mutex;
    std::condition_variable released;
    pid_t owner = 0;
    unsigned recursion = 0;
    int lockFile = -1;

    ~MutexState();
    DWORD acquire(DWORD milliseconds);
    bool release();
};

// The semaphore shared through `path`; opens or creates it.
std::unique_ptr<SemaphoreObject> OpenNamedSemaphore(const std::string& path, LONG initialCount,
                                                    LONG maximumCount);
// The process's one state for the named mutex at `path`; opens or creates its lock file.
std::shared_ptr<MutexState> OpenNamedMutex(const std::string& path);

} // namespace detail

struct MutexObject {
    std::shared_ptr<detail::MutexState> state;
};

} // namespace oslayer
