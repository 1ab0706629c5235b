// Naming, priority, processors and the system facts of threads.
#include "oslayer/Threads.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ThreadObject.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace oslayer {

using detail::LookUpThread;
using detail::ThreadObject;

namespace {

constexpr std::size_t kSystemNameBytes = 15;

// The nice value that carries a Windows priority; false for a value Windows does not accept.
bool NiceForPriority(int priority, int* nice)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: *nice = 19; return true;
    case THREAD_PRIORITY_LOWEST: *nice = 10; return true;
    case THREAD_PRIORITY_BELOW_NORMAL: *nice = 5; return true;
    case THREAD_PRIORITY_NORMAL: *nice = 0; return true;
    case THREAD_PRIORITY_ABOVE_NORMAL: *nice = -5; return true;
    case THREAD_PRIORITY_HIGHEST: *nice = -10; return true;
    case THREAD_PRIORITY_TIME_CRITICAL: *nice = -20; return true;
    default: return false;
    }
}

// The longest prefix of at most `limit` bytes that does not cut a UTF-8 sequence.
std::string CutAtCharacter(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Runs `apply` with the object locked while its thread is alive; ERROR_INVALID_HANDLE otherwise.
template <typename Apply>
bool WithLiveThread(HTHREAD thread, Apply apply)
{
    auto object = LookUpThread(thread);
    if (!object)
        return false;
    std::lock_guard<std::mutex> lock(object->mutex);
    if (object->ended) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return apply(*object);
}

DWORD_PTR MaskFromSet(const cpu_set_t& set)
{
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR(1) << cpu;
    return mask;
}

} // namespace

bool SetThreadDescription(HTHREAD thread, const std::string& utf8Name)
{
    const std::string shortName = CutAtCharacter(utf8Name, kSystemNameBytes);
    return WithLiveThread(thread, [&](ThreadObject& object) {
        const int rc = pthread_setname_np(object.pthread, shortName.c_str());
        if (rc != 0)
            SetLastError(ErrnoToWinError(rc));
        return rc == 0;
    });
}

bool SetThreadPriority(HTHREAD thread, int priority)
{
    int nice = 0;
    if (!NiceForPriority(priority, &nice)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return WithLiveThread(thread, [&](ThreadObject& object) {
        object.priority = priority;
        // Raising needs a privilege the process may lack; the priority is kept all the same.
        setpriority(PRIO_PROCESS, static_cast<id_t>(object.tid), nice);
        return true;
    });
}

int GetThreadPriority(HTHREAD thread)
{
    auto object = LookUpThread(thread);
    if (!object)
        return THREAD_PRIORITY_NORMAL;
    std::lock_guard<std::mutex> lock(object->mutex);
    return object->priority;
}

bool SetThreadPriorityBoost(HTHREAD thread, bool disable)
{
    return WithLiveThread(thread, [&](ThreadObject& object) {
        object.boostDisabled = disable;
        return true;
    });
}

bool GetThreadPriorityBoost(HTHREAD thread, bool* disabled)
{
    auto object = LookUpThread(thread);
    if (!object || !disabled)
        return false;
    std::lock_guard<std::mutex> lock(object->mutex);
    *disabled = object->boostDisabled;
    return true;
}

DWORD SetThreadIdealProcessor(HTHREAD thread, DWORD processor)
{
    if (processor > MAXIMUM_PROCESSORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFF;
    }
    auto object = LookUpThread(thread);
    if (!object)
        return 0xFFFFFFFF;
    std::lock_guard<std::mutex> lock(object->mutex);
    const DWORD previous = object->idealProcessor;
    if (processor != MAXIMUM_PROCESSORS)
        object->idealProcessor = processor;
    return previous;
}

DWORD_PTR SetThreadAffinityMask(HTHREAD thread, DWORD_PTR mask)
{
    if (mask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD_PTR previous = 0;
    WithLiveThread(thread, [&](ThreadObject& object) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (pthread_getaffinity_np(object.pthread, sizeof set, &set) == 0)
            previous = MaskFromSet(set);
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < 64; ++cpu)
            if (mask & (DWORD_PTR(1) << cpu))
                CPU_SET(cpu, &set);
        const int rc = pthread_setaffinity_np(object.pthread, sizeof set, &set);
        if (rc != 0) {
            SetLastError(ErrnoToWinError(rc));
            previous = 0;
        } else if (previous == 0) {
            // Success must read as non-zero even when the old mask could not be read.
            previous = mask;
        }
        return rc == 0;
    });
    return previous;
}

bool GetProcessAffinityMask(DWORD_PTR* processMask, DWORD_PTR* systemMask)
{
    if (!processMask || !systemMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    *processMask = MaskFromSet(set);
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    *systemMask = configured >= 64 ? ~DWORD_PTR(0)
                                   : (DWORD_PTR(1) << (configured > 0 ? configured : 1)) - 1;
    return true;
}

void GetSystemInfo(SystemInfo* info)
{
    if (!info)
        return;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = online > 0 ? static_cast<DWORD>(online) : 1;
}

std::uintptr_t GetCurrentThreadStackBase()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return rc == 0 ? reinterpret_cast<std::uintptr_t>(low) + size : 0;
}

} // namespace oslayer
