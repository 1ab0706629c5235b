#include "oslayer/Events.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/NamedObjectPath.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/Utf.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

constexpr std::uint32_t kEventMagic = 0x56455631; // "VEV1"

// The state every process maps: the signalled word is what waiters sleep on.
struct SharedEvent {
    std::atomic<std::uint32_t> signalled;
    std::uint32_t manualReset;
    std::uint32_t magic;
};
static_assert(sizeof(std::atomic<std::uint32_t>) == 4, "the futex word is 32 bits");

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout)
{
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// Whether a new named event should be open to every account.
bool openToEveryone(const SECURITY_ATTRIBUTES* attributes)
{
    if (!attributes || !attributes->descriptor || !attributes->descriptor->hasDacl)
        return false;
    for (const ACE& entry : attributes->descriptor->dacl.entries)
        if (entry.type == ACCESS_ALLOWED_ACE_TYPE && IsEveryoneClassSid(entry.sid)
            && (entry.mask & (EVENT_MODIFY_STATE | RIGHT_GENERIC_ALL | RIGHT_GENERIC_WRITE)) != 0)
            return true;
    return false;
}

} // namespace

struct EventObject {
    explicit EventObject(SharedEvent* shared, bool mapped) : shared(shared), mapped(mapped) {}
    ~EventObject()
    {
        if (mapped)
            munmap(shared, sizeof(SharedEvent));
        else
            delete shared;
    }
    SharedEvent* shared;
    bool mapped;
    // Unnamed events stay private to the process; named ones are woken across processes.
    int futexFlags() const { return mapped ? 0 : FUTEX_PRIVATE_FLAG; }
};

namespace {

EventHandle openNamed(const std::u16string& name, bool create, bool manualReset, bool initialState, mode_t mode)
{
    const std::string path = NamedObjectPath(Utf16ToUtf8(name), "event");
    if (path.empty())
        return EventHandle();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return EventHandle();
    }
    // The file's own lock makes creation and first initialisation one step for every opener
    // (a separate lock file would be its creator's alone).
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat info {};
    const bool created = fstat(fd, &info) == 0 && info.st_size == 0;
    // The mode is set after creation, so that the process umask does not narrow what was asked.
    if (created && (ftruncate(fd, sizeof(SharedEvent)) != 0 || fchmod(fd, mode) != 0)) {
        SetLastErrorFromErrno();
        ::close(fd);
        return EventHandle();
    }
    void* mapped = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        SetLastErrorFromErrno();
        ::close(fd);
        return EventHandle();
    }
    auto* shared = static_cast<SharedEvent*>(mapped);
    if (created) {
        shared->signalled.store(initialState ? 1 : 0);
        shared->manualReset = manualReset ? 1 : 0;
        shared->magic = kEventMagic;
    }
    // The mapping keeps the open file alive, and with it the lock: it is released by name.
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (shared->magic != kEventMagic) {
        munmap(mapped, sizeof(SharedEvent));
        SetLastError(ERROR_INVALID_HANDLE);
        return EventHandle();
    }
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return EventHandle(std::make_shared<EventObject>(shared, true));
}

} // namespace

EventHandle CreateEventW(const SECURITY_ATTRIBUTES* attributes, bool manualReset, bool initialState,
                         const std::u16string& name)
{
    if (name.empty()) {
        auto* shared = new SharedEvent;
        shared->signalled.store(initialState ? 1 : 0);
        shared->manualReset = manualReset ? 1 : 0;
        shared->magic = kEventMagic;
        SetLastError(ERROR_SUCCESS);
        return EventHandle(std::make_shared<EventObject>(shared, false));
    }
    return openNamed(name, true, manualReset, initialState, openToEveryone(attributes) ? 0666 : 0600);
}

EventHandle OpenEventW(DWORD, bool, const std::u16string& name)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return EventHandle();
    }
    return openNamed(name, false, false, false, 0600);
}

bool SetEvent(const EventHandle& event)
{
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    EventObject* object = event.object();
    object->shared->signalled.store(1);
    futex(&object->shared->signalled, FUTEX_WAKE | object->futexFlags(), INT32_MAX, nullptr);
    return true;
}

bool ResetEvent(const EventHandle& event)
{
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    event.object()->shared->signalled.store(0);
    return true;
}

DWORD WaitForSingleObject(const EventHandle& event, DWORD milliseconds)
{
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    EventObject* object = event.object();
    SharedEvent* shared = object->shared;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        std::uint32_t expected = 1;
        if (shared->manualReset ? shared->signalled.load() == 1
                                : shared->signalled.compare_exchange_strong(expected, 0))
            return WAIT_OBJECT_0;
        timespec remaining {};
        const timespec* timeout = nullptr;
        if (milliseconds != INFINITE) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero())
                return WAIT_TIMEOUT;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            remaining.tv_sec = static_cast<time_t>(ns / 1000000000);
            remaining.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &remaining;
        }
        // A relative wait on the steady clock; the loop re-checks the word after every wake.
        if (futex(&shared->signalled, FUTEX_WAIT | object->futexFlags(), 0, timeout) != 0 && errno != EAGAIN
            && errno != EINTR && errno != ETIMEDOUT) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
    }
}

DWORD WaitForMultipleObjects(const std::vector<EventHandle>& events, bool waitAll, DWORD milliseconds)
{
    if (events.empty() || events.size() > FUTEX_WAITV_MAX || waitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (const EventHandle& event : events) {
        if (!event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The lowest index that is signalled wins, as on Windows.
        for (std::size_t i = 0; i < events.size(); ++i) {
            SharedEvent* shared = events[i].object()->shared;
            std::uint32_t expected = 1;
            if (shared->manualReset ? shared->signalled.load() == 1
                                    : shared->signalled.compare_exchange_strong(expected, 0))
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
        std::vector<futex_waitv> waiters(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EventObject* object = events[i].object();
            waiters[i] = {};
            waiters[i].val = 0;
            waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(&object->shared->signalled);
            waiters[i].flags = FUTEX_32 | static_cast<std::uint32_t>(object->futexFlags());
        }
        timespec until {};
        const timespec* timeout = nullptr;
        if (milliseconds != INFINITE) {
            if (std::chrono::steady_clock::now() >= deadline)
                return WAIT_TIMEOUT;
            // futex_waitv takes an absolute time on the given clock.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
            until.tv_sec = static_cast<time_t>(ns / 1000000000);
            until.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &until;
        }
        if (::syscall(SYS_futex_waitv, waiters.data(), static_cast<unsigned>(waiters.size()), 0u, timeout,
                      CLOCK_MONOTONIC) < 0
            && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
    }
}

} // namespace oslayer
