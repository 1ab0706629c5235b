#include "oslayer/Threads.h"
#include "oslayer/Exceptions.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MonotonicWait.h"
#include "oslayer/ThreadObject.h"

#include <cstdint>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace detail {

void ThreadObject::markEnded(DWORD code)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (ended)
        return;
    ended = true;
    exitCode = code;
    changed.notify_all();
}

namespace {

// Handle values are (generation, slot) pairs shifted like Windows handle values, so a closed
// handle whose slot was reused does not reach the new thread.
class HandleTable {
public:
    HTHREAD add(std::shared_ptr<ThreadObject> object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uint32_t index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            index = static_cast<std::uint32_t>(m_slots.size());
            m_slots.emplace_back();
        }
        Slot& slot = m_slots[index];
        slot.object = std::move(object);
        return encode(index, slot.generation);
    }

    std::shared_ptr<ThreadObject> find(HTHREAD handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* slot = decode(handle);
        return slot ? slot->object : nullptr;
    }

    bool remove(HTHREAD handle)
    {
        std::shared_ptr<ThreadObject> released;
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* slot = decode(handle);
        if (!slot)
            return false;
        released = std::move(slot->object);
        slot->generation = (slot->generation + 1) & kGenerationMask;
        m_free.push_back(static_cast<std::uint32_t>(slot - m_slots.data()));
        return true;
    }

private:
    static constexpr std::uint64_t kGenerationMask = 0x3FFFFFFF;

    struct Slot {
        std::shared_ptr<ThreadObject> object;
        std::uint64_t generation = 1;
    };

    static HTHREAD encode(std::uint32_t index, std::uint64_t generation)
    {
        const std::uint64_t value = ((generation << 32) | (std::uint64_t(index) + 1)) << 2;
        return reinterpret_cast<HTHREAD>(static_cast<std::uintptr_t>(value));
    }

    Slot* decode(HTHREAD handle)
    {
        const std::uint64_t value = reinterpret_cast<std::uintptr_t>(handle);
        if (value == 0 || (value & 3) != 0)
            return nullptr;
        const std::uint64_t index = ((value >> 2) & 0xFFFFFFFFu) - 1;
        const std::uint64_t generation = value >> 34;
        if (index >= m_slots.size())
            return nullptr;
        Slot& slot = m_slots[index];
        return (slot.object && slot.generation == generation) ? &slot : nullptr;
    }

    std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
};

// Never destroyed: detached threads may still close handles while the process exits.
HandleTable& Handles()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

// The thread-exit hook: a thread the layer did not start is marked ended when it exits, so
// waiting on a duplicated handle of it ends.
struct CurrentThreadSlot {
    std::shared_ptr<ThreadObject> object;
    ~CurrentThreadSlot()
    {
        if (object)
            object->markEnded(0);
    }
};

thread_local CurrentThreadSlot tCurrent;

const HTHREAD kCurrentThreadPseudoHandle = reinterpret_cast<HTHREAD>(static_cast<std::uintptr_t>(-2));

} // namespace

std::shared_ptr<ThreadObject> CurrentThreadObject()
{
    if (!tCurrent.object) {
        auto object = std::make_shared<ThreadObject>();
        object->pthread = pthread_self();
        object->tid = gettid();
        tCurrent.object = std::move(object);
    }
    return tCurrent.object;
}

void AdoptCurrentThreadObject(std::shared_ptr<ThreadObject> object)
{
    tCurrent.object = std::move(object);
}

std::shared_ptr<ThreadObject> LookUpThread(HTHREAD handle)
{
    if (handle == kCurrentThreadPseudoHandle)
        return CurrentThreadObject();
    auto object = Handles().find(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

HTHREAD AddThreadHandle(std::shared_ptr<ThreadObject> object)
{
    return Handles().add(std::move(object));
}

bool RemoveThreadHandle(HTHREAD handle)
{
    if (Handles().remove(handle))
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

} // namespace detail

using detail::LookUpThread;
using detail::ThreadObject;

namespace {

void* ThreadTrampoline(void* raw)
{
    std::shared_ptr<ThreadObject> object(std::move(*static_cast<std::shared_ptr<ThreadObject>*>(raw)));
    delete static_cast<std::shared_ptr<ThreadObject>*>(raw);
    detail::AdoptCurrentThreadObject(object);
    // Every thread the layer starts can report its own stack overflow.
    SetUpThreadExceptionStack();
    {
        std::unique_lock<std::mutex> lock(object->mutex);
        object->tid = gettid();
        object->changed.notify_all();
        object->changed.wait(lock, [&] { return object->suspendCount == 0; });
    }
    const DWORD code = object->start(object->argument);
    object->markEnded(code);
    return nullptr;
}

// Thread attributes for a detached thread with the requested stack size.
class ThreadAttributes {
public:
    ThreadAttributes() { m_ok = pthread_attr_init(&m_attr) == 0; }
    ~ThreadAttributes()
    {
        if (m_ok)
            pthread_attr_destroy(&m_attr);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    int configure(std::size_t stackSize)
    {
        if (!m_ok)
            return ENOMEM;
        int rc = pthread_attr_setdetachstate(&m_attr, PTHREAD_CREATE_DETACHED);
        if (rc == 0 && stackSize != 0) {
            const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            std::size_t size = (stackSize + page - 1) / page * page;
            if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN))
                size = PTHREAD_STACK_MIN;
            rc = pthread_attr_setstacksize(&m_attr, size);
        }
        return rc;
    }
    pthread_attr_t* get() { return &m_attr; }

private:
    pthread_attr_t m_attr {};
    bool m_ok = false;
};

} // namespace

HTHREAD BeginThreadEx(std::size_t stackSize, ThreadStartRoutine start, void* argument, DWORD flags,
                      DWORD* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    object->start = start;
    object->argument = argument;
    object->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;

    ThreadAttributes attributes;
    int rc = attributes.configure(stackSize);
    if (rc != 0) {
        SetLastError(ErrnoToWinError(rc));
        return nullptr;
    }
    auto* handOver = new std::shared_ptr<ThreadObject>(object);
    pthread_t pthread {};
    rc = pthread_create(&pthread, attributes.get(), ThreadTrampoline, handOver);
    if (rc != 0) {
        delete handOver;
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrnoToWinError(rc));
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(object->mutex);
    object->pthread = pthread;
    // The id must be known before the caller names or places the thread.
    object->changed.wait(lock, [&] { return object->tid != 0; });
    if (threadId)
        *threadId = static_cast<DWORD>(object->tid);
    lock.unlock();
    return detail::AddThreadHandle(std::move(object));
}

DWORD ResumeThread(HTHREAD thread)
{
    auto object = LookUpThread(thread);
    if (!object)
        return 0xFFFFFFFF;
    std::lock_guard<std::mutex> lock(object->mutex);
    const DWORD previous = object->suspendCount;
    if (object->suspendCount > 0 && --object->suspendCount == 0)
        object->changed.notify_all();
    return previous;
}

DWORD WaitForSingleObject(HTHREAD thread, DWORD milliseconds)
{
    auto object = LookUpThread(thread);
    if (!object)
        return WAIT_FAILED;
    std::unique_lock<std::mutex> lock(object->mutex);
    return detail::WaitForMilliseconds(object->changed, lock, milliseconds, [&] { return object->ended; })
        ? WAIT_OBJECT_0
        : WAIT_TIMEOUT;
}

bool GetExitCodeThread(HTHREAD thread, DWORD* exitCode)
{
    auto object = LookUpThread(thread);
    if (!object || !exitCode) {
        if (object)
            SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> lock(object->mutex);
    *exitCode = object->exitCode;
    return true;
}

bool CloseHandle(HTHREAD thread)
{
    return detail::RemoveThreadHandle(thread);
}

HTHREAD GetCurrentThread()
{
    return reinterpret_cast<HTHREAD>(static_cast<std::uintptr_t>(-2));
}

bool DuplicateHandle(HTHREAD source, HTHREAD* target)
{
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto object = LookUpThread(source);
    if (!object)
        return false;
    *target = detail::AddThreadHandle(std::move(object));
    return true;
}

DWORD GetThreadId(HTHREAD thread)
{
    auto object = LookUpThread(thread);
    if (!object)
        return 0;
    std::lock_guard<std::mutex> lock(object->mutex);
    return static_cast<DWORD>(object->tid);
}

} // namespace oslayer
