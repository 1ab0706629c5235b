#include "netlib/WexoLib.h"

#include "netlib/WexoCrit.h"
#include "netlib/WexoLibThread.h"

#include "oslayer/PerformanceCounter.h"
#include "oslayer/Sync.h"
#include "oslayer/Tick.h"

#include "support/thread/Mutex.h"

#include <atomic>

namespace {

// Memory groups.

struct MemGroup {
    std::int32_t id;
    void* user;
};

constexpr std::int32_t kMemGroupDepth = 16;
MemGroup gMemGroups[kMemGroupDepth] = { { kWexoLibDefaultGroup, nullptr } };
std::int32_t gMemGroupIndex = 0;

// Idle callbacks. The idle lock is held for a whole pass (WexoLibIdleSync waits on it); the table
// lock is taken only around single reads and writes of the table, never during a callback, so
// modules may add and remove entries while the idle thread compacts.

struct IdleEntry {
    WexoLibIdleCallback callback;
    void* userData;
};

constexpr std::int32_t kIdleCapacity = 32;
constexpr std::int32_t kIdlePeriodMs = 50;

WexoCritT gIdleLock = { nullptr };
IdleEntry gIdleTable[kIdleCapacity] = {};
std::int32_t gIdleCount = 0;

Yarro::Thread::Mutex& idleTableLock()
{
    static Yarro::Thread::Mutex lock;
    return lock;
}

struct TableGuard {
    TableGuard() { idleTableLock().Lock(); }
    ~TableGuard() { idleTableLock().Unlock(); }
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;
};

constexpr std::int32_t kThreadNeverStarted = -1;
constexpr std::int32_t kThreadStopped = 0;
constexpr std::int32_t kThreadRunning = 1;
constexpr std::int32_t kThreadStopRequested = 2;

std::atomic<std::int32_t> gIdleThreadState { kThreadNeverStarted };

// Random numbers: a Lehmer generator, not for key material.

constexpr std::uint32_t kRandomMultiplier = 125;
constexpr std::uint32_t kRandomModulus = 2796203;
std::uint32_t gRandomState = 0;

// The counter's frequency is read on first use, so the microsecond tick is right before library
// creation too.
std::atomic<std::int64_t> gCounterFrequency { 0 };

void idleThread(void*)
{
    while (gIdleThreadState.load() == kThreadRunning) {
        WexoLibIdleUpdate();
        oslayer::Sleep(kIdlePeriodMs);
    }
    gIdleThreadState.store(kThreadStopped);
}

// The entry at `index` for a call, or an empty entry. An empty slot is refilled from the last
// occupied one until a callback (or the end) is found.
IdleEntry nextIdleEntry(std::int32_t index, bool* atEnd)
{
    TableGuard guard;
    while (index < gIdleCount) {
        if (gIdleTable[index].callback) {
            *atEnd = false;
            return gIdleTable[index];
        }
        const std::int32_t last = gIdleCount - 1;
        gIdleTable[index] = gIdleTable[last];
        gIdleTable[last] = IdleEntry {};
        gIdleCount = last;
    }
    *atEnd = true;
    return IdleEntry {};
}

} // namespace

void WexoLibPushMemGroup(std::int32_t groupId, void* groupUser)
{
    if (gMemGroupIndex >= kMemGroupDepth - 1)
        return;
    ++gMemGroupIndex;
    gMemGroups[gMemGroupIndex] = { groupId, groupUser };
}

void WexoLibPopMemGroup()
{
    if (gMemGroupIndex > 0)
        --gMemGroupIndex;
}

void WexoLibGetMemGroup(std::int32_t* groupId, void** groupUser)
{
    if (groupId)
        *groupId = gMemGroups[gMemGroupIndex].id;
    if (groupUser)
        *groupUser = gMemGroups[gMemGroupIndex].user;
}

void WexoLibCreate(std::int32_t threadPriority, std::int32_t, std::int32_t affinityMask)
{
    {
        TableGuard guard;
        gIdleCount = 0;
    }
    WexoCritInit(nullptr, "lib-global");
    WexoCritInit(&gIdleLock, "lib-idle");
    // Running from before the start, so that a destroy that comes before the thread's first
    // instruction still stops it and waits for it.
    gIdleThreadState.store(kThreadRunning);
    const WexoLibThreadParams params = { threadPriority, affinityMask, "WexoLib", 1 };
    if (WexoLibCreateThread(idleThread, nullptr, &params) != 0)
        gIdleThreadState.store(kThreadStopped);
    std::int64_t frequency = 0;
    if (oslayer::QueryPerformanceFrequency(&frequency) && frequency > 0)
        gCounterFrequency.store(frequency);
}

void WexoLibDestroy()
{
    std::int32_t running = kThreadRunning;
    if (gIdleThreadState.compare_exchange_strong(running, kThreadStopRequested)) {
        while (gIdleThreadState.load() > 0)
            oslayer::Sleep(1);
    }
    WexoCritKill(&gIdleLock);
    WexoCritKill(nullptr);
}

void WexoLibIdleAdd(WexoLibIdleCallback callback, void* userData)
{
    if (!callback)
        return;
    TableGuard guard;
    if (gIdleCount >= kIdleCapacity)
        return;
    gIdleTable[gIdleCount] = { callback, userData };
    ++gIdleCount;
}

std::int32_t WexoLibIdleDel(WexoLibIdleCallback callback, void* userData)
{
    TableGuard guard;
    for (std::int32_t i = 0; i < gIdleCount; ++i) {
        if (gIdleTable[i].callback == callback && gIdleTable[i].userData == userData) {
            gIdleTable[i] = IdleEntry {};
            return i;
        }
    }
    return gIdleCount;
}

void WexoLibIdleUpdate()
{
    if (!gIdleLock.record || !WexoCritTry(&gIdleLock))
        return;
    for (std::int32_t j = 0;; ++j) {
        bool atEnd = false;
        const IdleEntry entry = nextIdleEntry(j, &atEnd);
        if (atEnd)
            break;
        entry.callback(entry.userData);
    }
    WexoCritLeave(&gIdleLock);
}

void WexoLibIdleSync()
{
    if (!gIdleLock.record)
        return;
    WexoCritEnter(&gIdleLock);
    WexoCritLeave(&gIdleLock);
}

std::uint32_t WexoLibTick()
{
    return oslayer::timeGetTime();
}

std::int64_t WexoLibTickMicro()
{
    std::int64_t frequency = gCounterFrequency.load();
    if (frequency <= 0) {
        if (!oslayer::QueryPerformanceFrequency(&frequency) || frequency <= 0)
            frequency = 1;
        gCounterFrequency.store(frequency);
    }
    std::int64_t count = 0;
    oslayer::QueryPerformanceCounter(&count);
    // Whole seconds and the remainder apart: count * 1,000,000 would overflow after hours.
    return (count / frequency) * 1000000 + (count % frequency) * 1000000 / frequency;
}

std::uint32_t WexoLibRandom(std::uint32_t bound)
{
    if (gRandomState == 0)
        gRandomState = WexoLibTick();
    if (bound == 0)
        return 0;
    gRandomState = (gRandomState * kRandomMultiplier) % kRandomModulus;
    return gRandomState % bound;
}

std::uint32_t WexoLibResultCode(std::int32_t module, std::int32_t code, std::int32_t failed)
{
    std::uint32_t result = ((static_cast<std::uint32_t>(module) & 0x7FF) | 0x2000) << 16;
    result |= static_cast<std::uint32_t>(code) & 0xFFFF;
    if (failed)
        result |= 0x80000000u;
    return result;
}

std::int32_t WexoLibIdleThreadState()
{
    return gIdleThreadState.load();
}
