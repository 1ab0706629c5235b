#pragma once
// The allocation hooks of the networking library. The hosting program supplies the pair; every
// allocation and free of the library goes through them with the allocating module's tag and the
// memory group the module recorded at its creation, so that a free carries what its allocation
// carried.

#include <cstdint>

// A block of `size` bytes, or null (always null for a size of 0 or less).
void* WexonetMemAlloc(std::int32_t size, std::int32_t tag, std::int32_t groupId, void* groupUser);

// Frees a block of WexonetMemAlloc; a null pointer is ignored.
void WexonetMemFree(void* pointer, std::int32_t tag, std::int32_t groupId, void* groupUser);
