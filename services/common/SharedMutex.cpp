#include "services/common/SharedMutex.h"

#include <cstdlib>

namespace Velmar {
namespace Services {

// A failure to take the lock is a fault of the caller (a lock it already holds): the standard
// locks leave such a call undefined, and going on would leave the data unguarded.
void SharedMutex::lock()
{
    if (pthread_rwlock_wrlock(&mLock) != 0)
        std::abort();
}

bool SharedMutex::try_lock() { return pthread_rwlock_trywrlock(&mLock) == 0; }

void SharedMutex::unlock() { pthread_rwlock_unlock(&mLock); }

void SharedMutex::lock_shared()
{
    if (pthread_rwlock_rdlock(&mLock) != 0)
        std::abort();
}

bool SharedMutex::try_lock_shared() { return pthread_rwlock_tryrdlock(&mLock) == 0; }

void SharedMutex::unlock_shared() { pthread_rwlock_unlock(&mLock); }

} // namespace Services
} // namespace Velmar
