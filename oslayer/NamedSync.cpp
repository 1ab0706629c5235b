// Named semaphores and mutexes, shared by the processes of one machine root.
#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MonotonicWait.h"
#include "oslayer/SyncObjects.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace oslayer {
namespace detail {

namespace {

constexpr mode_t kObjectMode = 0644;
constexpr std::uint32_t kSemaphoreMagic = 0x56534D31; // "VSM1"

// The file's content: a process-shared semaphore with its maximum.
struct SharedSemaphore {
    sem_t semaphore;
    LONG maximum;
    std::uint32_t magic;
};

int OpenObjectFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kObjectMode);
    if (fd < 0)
        SetLastErrorFromErrno();
    return fd;
}

class NamedSemaphore : public SemaphoreObject {
public:
    NamedSemaphore(std::string path, SharedSemaphore* shared) : m_path(std::move(path)), m_shared(shared) {}
    ~NamedSemaphore() override { munmap(m_shared, sizeof(SharedSemaphore)); }

    DWORD wait(DWORD milliseconds) override
    {
        int rc;
        if (milliseconds == INFINITE) {
            while ((rc = sem_wait(&m_shared->semaphore)) != 0 && errno == EINTR) {
            }
        } else {
            const timespec until = ToTimespec(DeadlineAfter(milliseconds).time_since_epoch());
            while ((rc = sem_clockwait(&m_shared->semaphore, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
            }
        }
        if (rc == 0)
            return WAIT_OBJECT_0;
        if (errno == ETIMEDOUT)
            return WAIT_TIMEOUT;
        SetLastErrorFromErrno();
        return WAIT_FAILED;
    }

    bool release(LONG count, LONG* previous) override
    {
        // Posters take the file's lock so that the maximum check and the posts are one step;
        // waiters only ever lower the count meanwhile.
        FileLock lock(m_path);
        if (!lock.locked()) {
            SetLastError(lock.error());
            return false;
        }
        int value = 0;
        sem_getvalue(&m_shared->semaphore, &value);
        if (count > m_shared->maximum - value) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (previous)
            *previous = value;
        for (LONG i = 0; i < count; ++i)
            sem_post(&m_shared->semaphore);
        return true;
    }

private:
    std::string m_path;
    SharedSemaphore* m_shared;
};

} // namespace

std::unique_ptr<SemaphoreObject> OpenNamedSemaphore(const std::string& path, LONG initialCount,
                                                    LONG maximumCount)
{
    FileLock lock(path);
    if (!lock.locked()) {
        SetLastError(lock.error());
        return nullptr;
    }
    const int fd = OpenObjectFile(path);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    const bool created = fstat(fd, &info) == 0 && info.st_size == 0;
    if (created && ftruncate(fd, sizeof(SharedSemaphore)) != 0) {
        SetLastErrorFromErrno();
        ::close(fd);
        return nullptr;
    }
    void* mapped = mmap(nullptr, sizeof(SharedSemaphore), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    auto* shared = static_cast<SharedSemaphore*>(mapped);
    if (created) {
        sem_init(&shared->semaphore, 1, static_cast<unsigned>(initialCount));
        shared->maximum = maximumCount;
        shared->magic = kSemaphoreMagic;
    } else if (shared->magic != kSemaphoreMagic) {
        munmap(mapped, sizeof(SharedSemaphore));
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return std::make_unique<NamedSemaphore>(path, shared);
}

std::shared_ptr<MutexState> OpenNamedMutex(const std::string& path)
{
    // Every handle of one name in this process shares one state, so that a thread that owns the
    // mutex through one handle owns it through all, as with one kernel object.
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<MutexState>> registry;
    std::lock_guard<std::mutex> guard(registryMutex);
    if (auto existing = registry[path].lock()) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return existing;
    }
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    const int fd = OpenObjectFile(path);
    if (fd < 0)
        return nullptr;
    auto state = std::make_shared<MutexState>();
    state->lockFile = fd;
    registry[path] = state;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return state;
}

} // namespace detail
} // namespace oslayer
