#pragma once
// The connection layer's shared start-up state: the first fields of its state record, which the
// layer allocates at its own size. The first start creates it, later starts share it.

#include "netlib/WexoCrit.h"

#include <cstdint>

struct WexoConnCommonT {
    std::int32_t groupId;
    void* groupUser;
    std::int32_t refCount;
    WexoCritT lock; // "wexoconnCrit"
};

// 0 after creating the record (at least the shared fields' size, zero-filled, tag "ncon", current
// memory group) in *state; -9 when *state already holds one, whose count then grows; -2 when no
// memory.
std::int32_t WexoConnCommonStart(std::int32_t size, WexoConnCommonT** state);

// 0 when the count reached 0 (the caller shuts the layer down and frees the state), else -1.
std::int32_t WexoConnCommonRelease(WexoConnCommonT* state);

// Destroys the lock and frees the record with its recorded group.
void WexoConnCommonFree(WexoConnCommonT* state);
