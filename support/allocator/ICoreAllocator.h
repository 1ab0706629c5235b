#pragma once
// The allocator interface of the support libraries. Library allocations go through one of these and
// carry an allocation name such as "YarroIO/StreamBuffer".

#include <cstddef>
#include <cstdint>

namespace Yarro {
namespace Allocator {

// Passed by value to the debug forms; its first word is the allocation name.
struct DebugRecord {
    const char* mpName;
    std::uint32_t mnWord1;
    std::uint32_t mnWord2;
};

class ICoreAllocator {
public:
    virtual ~ICoreAllocator() = default;

    // A block of `size` bytes, or null when there is no memory.
    virtual void* allocateAligned(std::size_t size, const char* name, unsigned flags,
                                  unsigned alignment, unsigned alignmentOffset) = 0;
    virtual void* allocate(std::size_t size, const char* name, unsigned flags) = 0;
    // `size` is the size the block was allocated with.
    virtual void deallocate(void* block, std::size_t size) = 0;

    virtual void* allocateAlignedDebug(std::size_t size, DebugRecord record, unsigned flags,
                                       unsigned alignment, unsigned alignmentOffset)
    {
        return allocateAligned(size, record.mpName, flags, alignment, alignmentOffset);
    }
    virtual void* allocateDebug(std::size_t size, DebugRecord record, unsigned flags)
    {
        return allocate(size, record.mpName, flags);
    }
};

// The process-wide default allocator (a CoreAllocatorGeneral_Tel); the same object on every call.
ICoreAllocator* GetDefaultCoreAllocator();

} // namespace Allocator
} // namespace Yarro
