#pragma once
// One registry per process, shared by every module (executable or shared object) that carries a
// copy of this library: a component finds or creates one shared object by a 32-bit key. The
// modules find each other through an environment variable named after the process id that holds
// the registry head's address; a pid-named mutex serialises its creation.

#include <cstddef>
#include <cstdint>

namespace Yarro {
namespace StdC {
namespace SingletonRegistry {

// The start of every registered object: the owner's data follows it. The layout is shared between
// modules and must not change.
struct Entry {
    Entry* mpNext;
    Entry* mpPrev;
    std::uint32_t mnKey;
    std::uint32_t mnRefCount;
};

// Gives the memory of a new entry (at least sizeof(Entry) bytes, owned by the caller's module).
using Factory = Entry* (*)();

// Attaches this module to the registry, creating the registry when it does not exist yet.
bool Acquire();

// Drops one use of this module; the last one detaches it, and the last module frees the registry.
void Release();

// The entry of `key`, created through `factory` when absent; null when absent without a factory or
// when the registry cannot be attached.
Entry* GetOrCreate(std::uint32_t key, Factory factory);

// Drops one reference; true when it was the last and the entry was unlinked.
bool ReleaseEntry(Entry* entry);

// "SingleMgrMutex%08x" of `processId`: the name of the mutex and of the environment variable.
// `buffer` holds at least kNameCapacity bytes.
constexpr std::size_t kNameCapacity = 32;
void FormatName(char* buffer, std::uint32_t processId);

} // namespace SingletonRegistry
} // namespace StdC
} // namespace Yarro
