#include "oslayer/Sync.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MonotonicWait.h"
#include "oslayer/NamedObjectPath.h"
#include "oslayer/SyncObjects.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace oslayer {

namespace {

class LocalSemaphore : public SemaphoreObject {
public:
    LocalSemaphore(LONG initialCount, LONG maximumCount) : m_count(initialCount), m_maximum(maximumCount) {}

    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!detail::WaitForMilliseconds(m_available, lock, milliseconds, [&] { return m_count > 0; }))
            return WAIT_TIMEOUT;
        --m_count;
        return WAIT_OBJECT_0;
    }

    bool release(LONG count, LONG* previous) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (count > m_maximum - m_count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (previous)
            *previous = m_count;
        m_count += count;
        if (count == 1)
            m_available.notify_one();
        else
            m_available.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_available;
    LONG m_count;
    const LONG m_maximum;
};

bool HasName(const char* name)
{
    return name && *name;
}

} // namespace

// GCC says ThreadSanitizer with __SANITIZE_THREAD__; clang only answers __has_feature.
#if defined(__SANITIZE_THREAD__)
#define VELMAR_SYNC_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMAR_SYNC_TSAN 1
#endif
#endif

namespace {

// A timed lock on CLOCK_MONOTONIC. ThreadSanitizer does not follow pthread_mutex_clocklock, so
// its builds wait with pthread_mutex_timedlock in short slices of the remaining monotonic time
// instead: a step of the wall clock then ends or stretches one slice, not the whole wait.
int LockBefore(pthread_mutex_t* mutex, detail::MonotonicClock::time_point deadline)
{
#if defined(VELMAR_SYNC_TSAN)
    constexpr auto kSlice = std::chrono::milliseconds(20);
    for (;;) {
        const auto left = deadline - detail::MonotonicClock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return pthread_mutex_trylock(mutex);
        const auto slice = std::min<std::chrono::nanoseconds>(left, kSlice);
        const timespec until = detail::ToTimespec(std::chrono::system_clock::now().time_since_epoch() + slice);
        const int rc = pthread_mutex_timedlock(mutex, &until);
        if (rc != ETIMEDOUT)
            return rc;
    }
#else
    const timespec until = detail::ToTimespec(deadline.time_since_epoch());
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
#endif
}

} // namespace

bool CriticalSection::TryEnterFor(DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        Enter();
        return true;
    }
    if (milliseconds == 0)
        return TryEnter();
    return LockBefore(m_mutex.native_handle(), detail::DeadlineAfter(milliseconds)) == 0;
}

HSEMAPHORE CreateSemaphoreA(LONG initialCount, LONG maximumCount, const char* name)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!HasName(name)) {
        SetLastError(ERROR_SUCCESS);
        return new LocalSemaphore(initialCount, maximumCount);
    }
    const std::string path = NamedObjectPath(name, "semaphore");
    if (path.empty())
        return nullptr;
    return detail::OpenNamedSemaphore(path, initialCount, maximumCount).release();
}

bool ReleaseSemaphore(HSEMAPHORE semaphore, LONG releaseCount, LONG* previousCount)
{
    if (!semaphore || releaseCount <= 0) {
        SetLastError(semaphore ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return false;
    }
    return semaphore->release(releaseCount, previousCount);
}

DWORD WaitForSingleObject(HSEMAPHORE semaphore, DWORD milliseconds)
{
    if (!semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return semaphore->wait(milliseconds);
}

bool CloseHandle(HSEMAPHORE semaphore)
{
    if (!semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete semaphore;
    return true;
}

namespace detail {

MutexState::~MutexState()
{
    if (lockFile >= 0)
        ::close(lockFile);
}

namespace {

// Takes the lock file's lock, or gives up after `milliseconds`. Another process may hold it, and
// no system call waits for such a lock with a time-out, so a timed attempt polls every ms.
bool LockFileWithin(int fd, DWORD milliseconds)
{
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (milliseconds == INFINITE) {
        while (fcntl(fd, F_OFD_SETLKW, &range) != 0)
            if (errno != EINTR)
                return false;
        return true;
    }
    const auto deadline = DeadlineAfter(milliseconds);
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &range) == 0)
            return true;
        if ((errno != EAGAIN && errno != EACCES) || MonotonicClock::now() >= deadline)
            return false;
        Sleep(1);
    }
}

void UnlockFile(int fd)
{
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &range);
}

} // namespace

// A failed write only makes the next owner report an abandoned mutex, which it owns all the same.
static void WriteHeldMark(int lockFile, char mark)
{
    if (::pwrite(lockFile, &mark, 1, 0) != 1)
        return;
}

DWORD MutexState::acquire(DWORD milliseconds)
{
    const pid_t self = gettid();
    const auto started = MonotonicClock::now();
    std::unique_lock<std::mutex> lock(mutex);
    if (owner == self) {
        ++recursion;
        return WAIT_OBJECT_0;
    }
    if (!WaitForMilliseconds(released, lock, milliseconds, [&] { return owner == 0; }))
        return WAIT_TIMEOUT;
    owner = self;
    if (lockFile >= 0) {
        // Others of this process keep waiting on `owner` while this thread waits for the file.
        lock.unlock();
        DWORD left = milliseconds;
        if (milliseconds != INFINITE) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicClock::now() - started);
            left = spent.count() >= milliseconds ? 0 : milliseconds - static_cast<DWORD>(spent.count());
        }
        const bool locked = LockFileWithin(lockFile, left);
        lock.lock();
        if (!locked) {
            owner = 0;
            released.notify_one();
            return WAIT_TIMEOUT;
        }
        // The file's first byte marks it held; an owner that died keeps the mark, so the next
        // owner learns that the mutex was abandoned.
        char mark = 0;
        const bool abandoned = ::pread(lockFile, &mark, 1, 0) == 1 && mark == '1';
        WriteHeldMark(lockFile, '1');
        recursion = 1;
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }
    recursion = 1;
    return WAIT_OBJECT_0;
}

bool MutexState::release()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != gettid() || recursion == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (--recursion == 0) {
        if (lockFile >= 0) {
            WriteHeldMark(lockFile, '0');
            UnlockFile(lockFile);
        }
        owner = 0;
        released.notify_one();
    }
    return true;
}

} // namespace detail

HMUTEX CreateMutexA(bool initialOwner, const char* name)
{
    std::shared_ptr<detail::MutexState> state;
    if (HasName(name)) {
        const std::string path = NamedObjectPath(name, "mutex");
        if (path.empty())
            return nullptr;
        state = detail::OpenNamedMutex(path);
        if (!state)
            return nullptr;
    } else {
        state = std::make_shared<detail::MutexState>();
        SetLastError(ERROR_SUCCESS);
    }
    const DWORD lastError = GetLastError();
    if (initialOwner)
        state->acquire(0);
    SetLastError(lastError);
    return new MutexObject { std::move(state) };
}

bool ReleaseMutex(HMUTEX mutex)
{
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return mutex->state->release();
}

DWORD WaitForSingleObject(HMUTEX mutex, DWORD milliseconds)
{
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return mutex->state->acquire(milliseconds);
}

bool CloseHandle(HMUTEX mutex)
{
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete mutex;
    return true;
}

DWORD SleepEx(DWORD milliseconds, bool /*alertable*/)
{
    if (milliseconds == INFINITE) {
        for (;;)
            pause();
    }
    if (milliseconds == 0) {
        // Gives up the rest of the time slice and nothing more: a zero nanosleep still waits out the
        // timer slack (50 us and more), which a loop that yields between pieces of work pays every time.
        sched_yield();
        return 0;
    }
    timespec left { static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}

void Sleep(DWORD milliseconds)
{
    SleepEx(milliseconds, false);
}

bool SwitchToThread()
{
    sched_yield();
    return true;
}

} // namespace oslayer
