// The program's pair of hooks, alone in this file: a program (or a test) that defines its own pair
// links that one instead.
#include "netlib/WexonetMem.h"

#include <cstdlib>

void* WexonetMemAlloc(std::int32_t size, std::int32_t, std::int32_t, void*)
{
    if (size <= 0)
        return nullptr;
    return std::malloc(static_cast<std::size_t>(size));
}

void WexonetMemFree(void* pointer, std::int32_t, std::int32_t, void*)
{
    std::free(pointer);
}
