#pragma once
// How the networking library starts its threads: detached, through the support library's threads,
// with the creating module's memory group recorded for the start record.

#include <cstdint>

using WexoLibThreadFunction = void (*)(void* argument);

struct WexoLibThreadParams {
    std::int32_t priority;
    std::int32_t affinityMask; // applied when positive; otherwise every processor
    const char* name;
    std::int32_t verbosity;
};

// 0 when the thread runs; -1 when its start record cannot be allocated (tag "wxth"), -2 when the
// thread does not start.
std::int32_t WexoLibCreateThread(WexoLibThreadFunction function, void* argument, const WexoLibThreadParams* params);
