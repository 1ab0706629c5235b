#include "services/downloader/RangeBufferPool.h"

#include "services/downloader/MemBuffer.h"

#include <algorithm>
#include <cstdlib>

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
        // The smallest block that fits; one more than twice the size would hold memory idle.
        auto best = mKept.end();
        for (auto it = mKept.begin(); it != mKept.end(); ++it)
            if (it->capacity >= size && it->capacity / 2 <= size && (best == mKept.end() || it->capacity < best->capacity))
                best = it;
        if (best != mKept.end()) {
            buffer.AssignOwned(best->bytes, size, best->capacity);
            mKept.erase(best);
            return true;
        }
    }
    return buffer.Create(size);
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
        // The block kept longest goes: when the range size changes, the old sizes age out.
        block = mKept.front();
        mKept.erase(mKept.begin());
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
