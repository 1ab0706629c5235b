#pragma once
// A standard-library allocator over an ICoreAllocator, so that the library's strings and containers
// (YarroSTL.h) allocate through the allocator their owner was given, under the owner's allocation
// name. Default-constructed, it uses the default core allocator.

#include "support/allocator/ICoreAllocator.h"

#include <cstddef>
#include <new>

namespace Yarro {
namespace Allocator {

template <class T>
class CoreAllocatorAdaptor {
public:
    using value_type = T;

    CoreAllocatorAdaptor() noexcept : mpAllocator(GetDefaultCoreAllocator()) {}
    explicit CoreAllocatorAdaptor(ICoreAllocator* allocator, const char* name = "YarroSTL") noexcept
        : mpAllocator(allocator ? allocator : GetDefaultCoreAllocator()), mpName(name)
    {
    }
    template <class U>
    CoreAllocatorAdaptor(const CoreAllocatorAdaptor<U>& other) noexcept
        : mpAllocator(other.allocator()), mpName(other.name())
    {
    }

    T* allocate(std::size_t n)
    {
        // The core allocators give the global operator's alignment and nothing more.
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned type");
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* block = mpAllocator->allocate(n * sizeof(T), mpName, 0);
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) noexcept { mpAllocator->deallocate(block, n * sizeof(T)); }

    ICoreAllocator* allocator() const noexcept { return mpAllocator; }
    const char* name() const noexcept { return mpName; }

private:
    ICoreAllocator* mpAllocator;
    const char* mpName = "YarroSTL";
};

template <class T, class U>
bool operator==(const CoreAllocatorAdaptor<T>& a, const CoreAllocatorAdaptor<U>& b) noexcept
{
    return a.allocator() == b.allocator();
}
template <class T, class U>
bool operator!=(const CoreAllocatorAdaptor<T>& a, const CoreAllocatorAdaptor<U>& b) noexcept
{
    return !(a == b);
}

} // namespace Allocator
} // namespace Yarro
