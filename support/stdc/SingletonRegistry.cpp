#include "support/stdc/SingletonRegistry.h"

#include "oslayer/Account.h"
#include "oslayer/EnvironmentVariable.h"
#include "oslayer/ProcessMemory.h"
#include "oslayer/ProcessMutex.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace Yarro {
namespace StdC {
namespace SingletonRegistry {

namespace {

// What a module checks before it trusts an address read from the environment: the variable can be
// left over from the program that ran before an exec in this process, or be set by anybody.
struct HeadIdentity {
    std::uint64_t magic;
    const void* self;
    unsigned char imageToken[oslayer::kProcessImageTokenSize];
};

constexpr std::uint64_t kHeadMagic = 0x5967536e676c5265ull;

struct Head {
    HeadIdentity identity;
    Entry list; // the sentinel of the circular entry list
    std::uint32_t moduleCount;
    std::recursive_mutex lock;
};

// This module's attachment. Function-local so that it exists whatever order the program's static
// initialisers run in.
struct ModuleState {
    std::atomic<Head*> head {nullptr};
    std::atomic<std::uint32_t> uses {0};
};

ModuleState& module()
{
    static ModuleState state;
    return state;
}

// The head sits at a 16-byte boundary with malloc's own pointer in the word before it.
Head* allocateHead()
{
    void* raw = std::malloc(sizeof(Head) + sizeof(void*) + 15);
    if (!raw)
        return nullptr;
    const auto aligned = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + 15) & ~std::uintptr_t {15};
    Head* head = reinterpret_cast<Head*>(aligned);
    reinterpret_cast<void**>(head)[-1] = raw;
    head->identity.magic = kHeadMagic;
    head->identity.self = head;
    std::memcpy(head->identity.imageToken, oslayer::ProcessImageToken(), oslayer::kProcessImageTokenSize);
    head->list.mpNext = &head->list;
    head->list.mpPrev = &head->list;
    head->list.mnKey = 0;
    head->list.mnRefCount = 0;
    head->moduleCount = 0;
    new (&head->lock) std::recursive_mutex();
    return head;
}

void freeHead(Head* head)
{
    head->lock.~recursive_mutex();
    head->identity.magic = 0;
    std::free(reinterpret_cast<void**>(head)[-1]);
}

// 1 to 16 hexadecimal digits of a non-zero value that points at a head made by this program
// image; anything else counts as no registry.
Head* parseHeadAddress(const char* text, std::size_t length)
{
    if (length == 0 || length > 16)
        return nullptr;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0)
            return nullptr;
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    if (value == 0 || value % alignof(Head) != 0)
        return nullptr;
    Head* head = reinterpret_cast<Head*>(static_cast<std::uintptr_t>(value));
    HeadIdentity identity {};
    if (!oslayer::ReadProcessMemory(head, &identity, sizeof(identity)))
        return nullptr;
    if (identity.magic != kHeadMagic || identity.self != head ||
        std::memcmp(identity.imageToken, oslayer::ProcessImageToken(), oslayer::kProcessImageTokenSize) != 0)
        return nullptr;
    return head;
}

void currentName(char* name)
{
    FormatName(name, oslayer::GetCurrentProcessId());
}

// Under the registry mutex: the head named by the environment, or a new one published there.
Head* findOrCreateHead(const char* name)
{
    char value[32];
    const oslayer::DWORD length = oslayer::GetEnvironmentVariableA(name, value, sizeof(value));
    if (length >= 1 && length <= 31) {
        if (Head* head = parseHeadAddress(value, length))
            return head;
    }
    Head* head = allocateHead();
    if (!head)
        return nullptr;
    std::snprintf(value, sizeof(value), "%" PRIx64, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(head)));
    if (!oslayer::SetEnvironmentVariableA(name, value)) {
        freeHead(head);
        return nullptr;
    }
    return head;
}

void detach()
{
    char name[kNameCapacity];
    currentName(name);
    oslayer::ProcessMutex mutex;
    // Without the mutex the registry is still detached: a module that attaches at the same moment
    // cannot be told apart, so the head is left to the remaining modules rather than freed.
    const bool locked = mutex.Create(name) && mutex.Wait() == oslayer::WAIT_OBJECT_0;
    Head* head = module().head.exchange(nullptr);
    if (!head || !locked)
        return;
    if (--head->moduleCount == 0) {
        freeHead(head);
        oslayer::SetEnvironmentVariableA(name, nullptr);
        mutex.RemoveName();
    }
    mutex.Release();
}

} // namespace

void FormatName(char* buffer, std::uint32_t processId)
{
    std::snprintf(buffer, kNameCapacity, "SingleMgrMutex%08" PRIx32, processId);
}

bool Acquire()
{
    ModuleState& state = module();
    // 1. Attached already.
    if (state.head.load())
        return true;
    // 2. The process's registry mutex.
    char name[kNameCapacity];
    currentName(name);
    oslayer::ProcessMutex mutex;
    if (!mutex.Create(name))
        return false;
    // 3. Under it: find or create the head and count this module.
    if (mutex.Wait() != oslayer::WAIT_OBJECT_0)
        return false;
    bool attachedNow = false;
    if (!state.head.load()) {
        if (Head* head = findOrCreateHead(name)) {
            ++head->moduleCount;
            state.head.store(head);
            attachedNow = true;
        }
    }
    const bool attached = state.head.load() != nullptr;
    mutex.Release();
    // 4. The handle closes with `mutex`. 5. One use of the module.
    if (attachedNow)
        ++state.uses;
    return attached;
}

void Release()
{
    std::atomic<std::uint32_t>& uses = module().uses;
    // A release without a use (the module was never attached) changes nothing.
    std::uint32_t current = uses.load();
    while (current != 0 && !uses.compare_exchange_weak(current, current - 1)) {
    }
    if (current == 1)
        detach();
}

Entry* GetOrCreate(std::uint32_t key, Factory factory)
{
    // 1. Attach.
    if (!Acquire())
        return nullptr;
    Head* head = module().head.load();
    if (!head)
        return nullptr;
    // 2. Find the key.
    std::lock_guard<std::recursive_mutex> guard(head->lock);
    Entry* entry = head->list.mpNext;
    while (entry != &head->list && entry->mnKey != key)
        entry = entry->mpNext;
    // 3. Create it.
    if (entry == &head->list) {
        if (!factory)
            return nullptr;
        entry = factory();
        if (!entry)
            return nullptr;
        entry->mnKey = key;
        entry->mnRefCount = 0;
        entry->mpPrev = &head->list;
        entry->mpNext = head->list.mpNext;
        head->list.mpNext->mpPrev = entry;
        head->list.mpNext = entry;
    }
    // 4. Count the reference and the module's use.
    ++entry->mnRefCount;
    ++module().uses;
    return entry;
}

bool ReleaseEntry(Entry* entry)
{
    Head* head = module().head.load();
    if (!head || !entry)
        return false;
    bool last = false;
    {
        std::lock_guard<std::recursive_mutex> guard(head->lock);
        if (--entry->mnRefCount == 0) {
            entry->mpPrev->mpNext = entry->mpNext;
            entry->mpNext->mpPrev = entry->mpPrev;
            entry->mpNext = entry->mpPrev = nullptr;
            last = true;
        }
    }
    Release();
    return last;
}

namespace {

// The program holds the registry from start-up to exit.
struct StartupAcquire {
    StartupAcquire() { Acquire(); }
    ~StartupAcquire() { Release(); }
} startupAcquire;

} // namespace

} // namespace SingletonRegistry
} // namespace StdC
} // namespace Yarro
