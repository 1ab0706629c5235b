#include "RecordingHooks.h"

#include "netlib/WexonetMem.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct Block {
    std::int32_t tag;
    std::int32_t groupId;
    void* groupUser;
};

std::mutex gMutex;
std::condition_variable gChanged;
std::map<void*, Block> gBlocks;
NetlibTest::HookStats gStats;
std::int32_t gRefusedTag = 0;
std::int32_t gRefuseCountdown = 0;

} // namespace

void* WexonetMemAlloc(std::int32_t size, std::int32_t tag, std::int32_t groupId, void* groupUser)
{
    if (size <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gRefuseCountdown > 0 && tag == gRefusedTag && --gRefuseCountdown == 0)
        return nullptr;
    void* block = std::malloc(static_cast<std::size_t>(size));
    gBlocks[block] = { tag, groupId, groupUser };
    ++gStats.live;
    return block;
}

void WexonetMemFree(void* pointer, std::int32_t tag, std::int32_t groupId, void* groupUser)
{
    if (!pointer)
        return;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        const auto found = gBlocks.find(pointer);
        if (found == gBlocks.end()) {
            ++gStats.unknownFrees;
        } else {
            const Block& block = found->second;
            if (block.tag != tag || block.groupId != groupId || block.groupUser != groupUser)
                ++gStats.mismatchedFrees;
            gBlocks.erase(found);
            --gStats.live;
        }
    }
    std::free(pointer);
    gChanged.notify_all();
}

namespace NetlibTest {

HookStats hookStats()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gStats;
}

std::int32_t liveWithTag(std::int32_t tag)
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::int32_t count = 0;
    for (const auto& entry : gBlocks)
        count += entry.second.tag == tag ? 1 : 0;
    return count;
}

void refuseAllocation(std::int32_t tag, std::int32_t nth)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gRefusedTag = tag;
    gRefuseCountdown = nth;
}

bool waitUntilNoneLive(std::int32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(gMutex);
    return gChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return gStats.live == 0; });
}

} // namespace NetlibTest
