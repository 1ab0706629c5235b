#pragma once
// How a thread is started: stack, priority, placement and name.

#include <cstdint>

namespace Yarro {
namespace Thread {

struct ThreadParameters {
    static constexpr int kProcessorDefault = -1;       // the library's choice
    static constexpr int kProcessorAffinityMask = -2;  // apply mAffinityMask instead

    void* mStack = nullptr;            // not used on this platform
    int mStackSize = 0;                // 0: the system default
    int mPriority = 0;                 // Windows thread priority; applied only when non-zero
    int mProcessor = kProcessorDefault;
    const char* mName = "";
    std::uint64_t mAffinityMask = 0x00000000FFFFFFFFull;
    bool mDisablePriorityBoost = false;
};

} // namespace Thread
} // namespace Yarro
