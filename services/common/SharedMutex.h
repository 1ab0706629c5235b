#pragma once
// A lock for many readers or one writer in which a waiting writer holds back the readers that come
// after it, so that readers who between them keep the lock busy cannot keep a writer out for ever
// (the standard library's shared mutex lets new readers in while a writer waits). Not recursive:
// a thread that already reads and asks to read again while a writer waits never gets it.
// Usable with std::shared_lock and std::unique_lock. Built on the system's read-write lock, which
// ThreadSanitizer follows, and initialised as a constant: a lock at namespace scope is ready before
// any code of the static initialisation runs.

#include <pthread.h>

#include <mutex>
#include <shared_mutex>

namespace Velmar {
namespace Services {

class SharedMutex {
public:
    constexpr SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    // Holds no resource that needs destroying, so the lock stays usable at exit too.
    pthread_rwlock_t mLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

} // namespace Services
} // namespace Velmar
