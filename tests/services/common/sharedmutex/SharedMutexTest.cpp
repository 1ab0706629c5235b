// The read-write lock of records and setting defaults: a waiting writer goes before readers that
// come after it, and it is ready for use during static initialisation.

#include "services/common/SharedMutex.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <atomic>
#include <thread>
#include <type_traits>

using Velmar::Services::SharedMutex;

namespace {

// Constant-initialised, so usable from any static initialiser, and nothing to undo at exit.
static_assert(std::is_trivially_destructible_v<SharedMutex>);
SharedMutex sLockAtNamespaceScope;

TEST(SharedMutex, AWaitingWriterKeepsNewReadersOut)
{
    SharedMutex lock;
    lock.lock_shared();
    ASSERT_TRUE(lock.try_lock_shared()) << "readers share the lock";
    lock.unlock_shared();

    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.lock();
        written = true;
        lock.unlock();
    });
    // Once the writer waits, a new reader is refused although only a reader holds the lock.
    QDeadlineTimer limit(10000);
    bool refused = false;
    while (!refused && !limit.hasExpired()) {
        refused = !lock.try_lock_shared();
        if (!refused) {
            lock.unlock_shared();
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(refused) << "a reader came in past the waiting writer";
    EXPECT_FALSE(written.load());
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

TEST(SharedMutex, WritersExcludeEveryone)
{
    std::unique_lock<SharedMutex> write(sLockAtNamespaceScope);
    EXPECT_FALSE(sLockAtNamespaceScope.try_lock());
    EXPECT_FALSE(sLockAtNamespaceScope.try_lock_shared());
    write.unlock();
    std::shared_lock<SharedMutex> read(sLockAtNamespaceScope);
    EXPECT_FALSE(sLockAtNamespaceScope.try_lock());
}

} // namespace
