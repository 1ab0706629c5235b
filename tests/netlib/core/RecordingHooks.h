#pragma once
// A pair of memory hooks that records every live block with its tag and group, checks that each
// free carries what its allocation carried, and can refuse chosen allocations.

#include <cstdint>
#include <string>

namespace NetlibTest {

struct HookStats {
    std::int32_t live = 0;          // blocks allocated and not freed
    std::int32_t mismatchedFrees = 0; // frees whose tag or group differs from the allocation's
    std::int32_t unknownFrees = 0;  // frees of pointers the hooks never handed out
};

HookStats hookStats();
// Live blocks carrying `tag`.
std::int32_t liveWithTag(std::int32_t tag);
// Refuses the `nth` (1-based) next allocation carrying `tag`; 0 refuses none.
void refuseAllocation(std::int32_t tag, std::int32_t nth);
// Waits up to `milliseconds` until no block is live; true when none is.
bool waitUntilNoneLive(std::int32_t milliseconds);

} // namespace NetlibTest
