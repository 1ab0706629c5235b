#include "services/downloader/RangeBufferPool.h"

#include "oslayer/ProcessMemory.h"
#include "services/downloader/MemBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace Velmar {
namespace Downloader {

RangeBufferPool::RangeBufferPool(int maxKept) : mMaxKept(std::max(maxKept, 0))
{
    mKept.reserve(static_cast<size_t>(mMaxKept) + 1);
}

RangeBufferPool::~RangeBufferPool()
{
    for (const Block& block : mKept)
        std::free(block.bytes);
}

bool RangeBufferPool::take(MemBuffer& buffer, unsigned size)
{
    buffer.Destroy();
    if (size == 0)
        return true;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // The smallest block that fits. Below kRoundFrom one more than twice the size would hold
        // memory idle; a large range takes any larger block, as making one costs a page fault a page.
        auto best = mKept.end();
        for (auto it = mKept.begin(); it != mKept.end(); ++it)
            if (it->capacity >= size && (it->capacity / 2 <= size || size >= kRoundFrom)
                && (best == mKept.end() || it->capacity < best->capacity))
                best = it;
        if (best != mKept.end()) {
            buffer.AssignOwned(best->bytes, size, best->capacity);
            mKept.erase(best);
            return true;
        }
    }
    if (size < kRoundFrom)
        return buffer.Create(size);
    // A large block is made to the next power of two, so that it also serves the larger ranges
    // that come as the request size grows with the speed; pages it never fills cost nothing. It
    // is backed by large pages where the system has them: a range fills its block once, and a
    // fault a small page is what a new session's first ranges would otherwise cost most.
    unsigned capacity = kRoundFrom;
    while (capacity < size && capacity <= std::numeric_limits<unsigned>::max() / 2)
        capacity *= 2;
    if (capacity < size)
        capacity = size;
    auto* bytes = static_cast<unsigned char*>(oslayer::AllocateLargePageBlock(capacity));
    if (!bytes)
        return false;
    buffer.AssignOwned(bytes, size, capacity);
    return true;
}

void RangeBufferPool::giveBack(MemBuffer& buffer)
{
    const unsigned capacity = buffer.Capacity();
    if (!buffer.IsOwner() || capacity == 0) {
        buffer.Destroy();
        return;
    }
    Block block {buffer.Release(), capacity};
    {
        std::lock_guard<std::mutex> lock(mLock);
        mKept.push_back(block);
        if (static_cast<int>(mKept.size()) <= mMaxKept)
            return;
        // The smallest block goes: a large one costs a page fault per page to make again.
        auto smallest = std::min_element(mKept.begin(), mKept.end(),
                                          [](const Block& a, const Block& b) { return a.capacity < b.capacity; });
        block = *smallest;
        mKept.erase(smallest);
    }
    std::free(block.bytes);
}

int RangeBufferPool::keptCount() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<int>(mKept.size());
}

} // namespace Downloader
} // namespace Velmar
