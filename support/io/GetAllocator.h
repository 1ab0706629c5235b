#pragma once
// The IO library's allocator: the process-wide default core allocator, taken on first use.

#include "support/allocator/ICoreAllocator.h"

namespace Yarro {
namespace IO {

Allocator::ICoreAllocator* GetAllocator();

} // namespace IO
} // namespace Yarro
