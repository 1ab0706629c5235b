#include "netlib/WexoConnCommon.h"

#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {
constexpr std::int32_t kTagConnection = WexoLibTag('n', 'c', 'o', 'n');
constexpr std::int32_t kAlreadyStarted = -9;
constexpr std::int32_t kNoMemory = -2;
} // namespace

std::int32_t WexoConnCommonStart(std::int32_t size, WexoConnCommonT** state)
{
    if (*state) {
        ++(*state)->refCount;
        return kAlreadyStarted;
    }
    // The shared fields are written whatever size the layer asks for.
    if (size < static_cast<std::int32_t>(sizeof(WexoConnCommonT)))
        size = static_cast<std::int32_t>(sizeof(WexoConnCommonT));
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* record = static_cast<WexoConnCommonT*>(WexonetMemAlloc(size, kTagConnection, groupId, groupUser));
    if (!record)
        return kNoMemory;
    std::memset(record, 0, static_cast<std::size_t>(size));
    record->groupId = groupId;
    record->groupUser = groupUser;
    record->refCount = 1;
    if (WexoCritInit(&record->lock, "wexoconnCrit") != 0) {
        WexonetMemFree(record, kTagConnection, groupId, groupUser);
        return kNoMemory;
    }
    *state = record;
    return 0;
}

std::int32_t WexoConnCommonRelease(WexoConnCommonT* state)
{
    --state->refCount;
    return state->refCount <= 0 ? 0 : -1;
}

void WexoConnCommonFree(WexoConnCommonT* state)
{
    if (!state)
        return;
    WexoCritKill(&state->lock);
    WexonetMemFree(state, kTagConnection, state->groupId, state->groupUser);
}
