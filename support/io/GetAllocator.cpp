#include "support/io/GetAllocator.h"

#include <atomic>

namespace Yarro {
namespace IO {

namespace {
// Two threads arriving first both store the same default, so no lock is needed; the atomic only
// keeps the race well-defined.
std::atomic<Allocator::ICoreAllocator*> gAllocator {nullptr};
} // namespace

Allocator::ICoreAllocator* GetAllocator()
{
    Allocator::ICoreAllocator* allocator = gAllocator.load(std::memory_order_acquire);
    if (!allocator) {
        allocator = Allocator::GetDefaultCoreAllocator();
        gAllocator.store(allocator, std::memory_order_release);
    }
    return allocator;
}

} // namespace IO
} // namespace Yarro
