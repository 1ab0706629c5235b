#pragma once
// Inside the layer only: the object behind thread handles and the table that hands out handle
// values for it.

#include "oslayer/Threads.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>

namespace oslayer {
namespace detail {

struct ThreadObject {
    std::mutex mutex;
    std::condition_variable changed;
    // While `ended` is false under `mutex`, `pthread` and `tid` name a live thread: the thread
    // marks itself ended under the same mutex before it goes away.
    pthread_t pthread {};
    pid_t tid = 0;
    unsigned suspendCount = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    bool boostDisabled = false;
    DWORD idealProcessor = 0;
    ThreadStartRoutine start = nullptr;
    void* argument = nullptr;

    // The first call wins; later ones keep the recorded exit code.
    void markEnded(DWORD code);
};

// The object of the calling thread, made on first use for threads the layer did not start.
std::shared_ptr<ThreadObject> CurrentThreadObject();
// Makes `object` the calling thread's own (the start of a thread the layer started).
void AdoptCurrentThreadObject(std::shared_ptr<ThreadObject> object);

// The object a handle (or the pseudo handle) stands for; null with ERROR_INVALID_HANDLE set.
std::shared_ptr<ThreadObject> LookUpThread(HTHREAD handle);
HTHREAD AddThreadHandle(std::shared_ptr<ThreadObject> object);
bool RemoveThreadHandle(HTHREAD handle);

} // namespace detail
} // namespace oslayer
