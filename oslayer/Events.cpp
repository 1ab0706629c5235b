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
    // An unnamed event of this process.
    explicit EventObject(SharedEvent* shared) : shared(shared) {}
    // A named event: the mapping, and the open file whose handle lock marks this handle.
    EventObject(SharedEvent* shared, int fd, std::string path)
        : shared(shared), fd(fd), path(std::move(path)), opener(::getpid())
    {
    }
    ~EventObject();
    SharedEvent* shared;
    int fd = -1;
    std::string path;
    pid_t opener = 0;
    // Unnamed events stay private to the process; named ones are woken across processes.
    int futexFlags() const { return fd >= 0 ? 0 : FUTEX_PRIVATE_FLAG; }
};

namespace {

// Byte ranges of an event file's open-file-description locks. Every handle holds a shared lock
// on the first byte as long as it lives, so an exclusive one succeeds only when no handle is
// left anywhere (a process that dies releases its locks). The second byte is held exclusively
// while a handle is opened or closed, so that no opener finds a file that a closer is removing.
constexpr off_t kHandleByte = 0;
constexpr off_t kGateByte = 1;

bool lockByte(int fd, off_t byte, short type, bool wait)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Whether the path still names the open file (a closer may have removed it meanwhile).
bool stillNamed(int fd, const std::string& path, struct stat& info)
{
    struct stat named {};
    return ::fstat(fd, &info) == 0 && ::stat(path.c_str(), &named) == 0 && named.st_dev == info.st_dev
        && named.st_ino == info.st_ino;
}

// Opens, or creates, the event file; on success the gate is held and `created` tells whether the
// event starts anew (a fresh file, or the file of an event whose handles are all gone).
int openEventFile(const std::string& path, bool create, bool& created)
{
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            SetLastErrorFromErrno();
            return -1;
        }
        if (!lockByte(fd, kGateByte, F_WRLCK, true)) {
            SetLastErrorFromErrno();
            ::close(fd);
            return -1;
        }
        struct stat info {};
        if (!stillNamed(fd, path, info)) {
            ::close(fd);
            continue; // removed by its last closer meanwhile: open the name again
        }
        // No handle holds it: the event ended with its last handle (or with the process that
        // held it). Its file is a leftover, or was made just now.
        const bool ended = lockByte(fd, kHandleByte, F_WRLCK, false);
        if (ended && info.st_size != 0 && ::unlink(path.c_str()) == 0) {
            ::close(fd);
            continue; // made anew, by this account and with the mode asked for
        }
        if (ended && !create) {
            ::close(fd);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return -1;
        }
        created = ended;
        return fd;
    }
}

} // namespace

EventObject::~EventObject()
{
    if (fd < 0) {
        delete shared;
        return;
    }
    munmap(shared, sizeof(SharedEvent));
    // A forked copy of the opener shares its open file, and with it the lock of this handle.
    if (::getpid() == opener && lockByte(fd, kGateByte, F_WRLCK, true)) {
        lockByte(fd, kHandleByte, F_UNLCK, false);
        struct stat info {};
        if (lockByte(fd, kHandleByte, F_WRLCK, false) && stillNamed(fd, path, info) && ::unlink(path.c_str()) != 0) {
            // Another account's file in the sticky folder: emptied, the next opener starts anew.
            if (::ftruncate(fd, 0) != 0)
                SetLastErrorFromErrno();
        }
        // Unlocked here, not by the close: a child forked since the open holds the same open
        // file, so the gate would stay locked, and that child's own close would wait for ever.
        lockByte(fd, kGateByte, F_UNLCK, false);
    }
    ::close(fd);
}

namespace {

EventHandle openNamed(const std::u16string& name, bool create, bool manualReset, bool initialState, mode_t mode)
{
    std::string path = NamedObjectPath(Utf16ToUtf8(name), "event");
    if (path.empty())
        return EventHandle();
    bool created = false;
    const int fd = openEventFile(path, create, created);
    if (fd < 0)
        return EventHandle();
    auto fail = [fd] {
        SetLastErrorFromErrno();
        ::close(fd);
        return EventHandle();
    };
    // The mode is set after creation, so that the process umask does not narrow what was asked.
    // A leftover of another account keeps its owner's mode.
    if (created && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(SharedEvent)) != 0))
        return fail();
    if (created && ::fchmod(fd, mode) != 0 && errno != EPERM)
        return fail();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(SharedEvent))) {
        ::close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return EventHandle();
    }
    void* mapped = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return fail();
    auto* shared = static_cast<SharedEvent*>(mapped);
    if (created) {
        shared->signalled.store(initialState ? 1 : 0);
        shared->manualReset = manualReset ? 1 : 0;
        shared->magic = kEventMagic;
    }
    if (shared->magic != kEventMagic || !lockByte(fd, kHandleByte, F_RDLCK, false)) {
        munmap(mapped, sizeof(SharedEvent));
        ::close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return EventHandle();
    }
    lockByte(fd, kGateByte, F_UNLCK, false);
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return EventHandle(std::make_shared<EventObject>(shared, fd, std::move(path)));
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
        return EventHandle(std::make_shared<EventObject>(shared));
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
