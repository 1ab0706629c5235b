#pragma once
// The general-purpose allocator behind GetDefaultCoreAllocator: the global allocation operator,
// returning null instead of throwing, and the matching release. Name, flags, alignment and offset
// are ignored: blocks have the global operator's alignment (16 bytes).

#include "support/allocator/ICoreAllocator.h"

namespace Yarro {
namespace Allocator {

class CoreAllocatorGeneral_Tel : public ICoreAllocator {
public:
    void* allocateAligned(std::size_t size, const char* name, unsigned flags, unsigned alignment,
                          unsigned alignmentOffset) override;
    void* allocate(std::size_t size, const char* name, unsigned flags) override;
    void deallocate(void* block, std::size_t size) override;
};

} // namespace Allocator
} // namespace Yarro
