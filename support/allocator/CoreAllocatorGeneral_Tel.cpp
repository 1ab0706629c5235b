#include "support/allocator/CoreAllocatorGeneral_Tel.h"

#include <new>

namespace Yarro {
namespace Allocator {

void* CoreAllocatorGeneral_Tel::allocateAligned(std::size_t size, const char*, unsigned, unsigned, unsigned)
{
    return ::operator new(size, std::nothrow);
}

void* CoreAllocatorGeneral_Tel::allocate(std::size_t size, const char*, unsigned)
{
    return ::operator new(size, std::nothrow);
}

void CoreAllocatorGeneral_Tel::deallocate(void* block, std::size_t)
{
    ::operator delete(block);
}

ICoreAllocator* GetDefaultCoreAllocator()
{
    // Its destructor runs at process exit; every user is done with it by then.
    static CoreAllocatorGeneral_Tel allocator;
    return &allocator;
}

} // namespace Allocator
} // namespace Yarro
