#include "support/allocator/BlockArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Yarro::Allocator;

namespace {

// Hands out malloc'd blocks, remembers every request and release, and can be made to fail.
struct BlockSource {
    static void* take(std::size_t requested, std::size_t* actual, void* user)
    {
        auto* self = static_cast<BlockSource*>(user);
        self->requests.push_back(requested);
        if (self->fail)
            return nullptr;
        *actual = requested + self->extra;
        void* block = std::malloc(*actual);
        self->live.push_back(block);
        return block;
    }
    static void give(void* block, void* user)
    {
        auto* self = static_cast<BlockSource*>(user);
        self->released.push_back(block);
        for (auto it = self->live.begin(); it != self->live.end(); ++it) {
            if (*it == block) {
                self->live.erase(it);
                break;
            }
        }
        std::free(block);
    }

    std::vector<std::size_t> requests;
    std::vector<void*> live;
    std::vector<void*> released;
    std::size_t extra = 0;
    bool fail = false;
};

BlockArena arenaOn(BlockSource& source)
{
    return BlockArena(nullptr, BlockArena::kNoBlock, BlockSource::take, BlockSource::give, &source);
}

bool aligned8(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 8 == 0; }

} // namespace

TEST(BlockArena, FirstGrowingAllocationTakesADefaultBlock)
{
    BlockSource source;
    BlockArena arena(nullptr, BlockArena::kNoBlock, BlockSource::take, BlockSource::give, &source);
    EXPECT_EQ(arena.mpHead, nullptr);
    void* p = arena.Allocate(1, true);
    ASSERT_EQ(source.requests, std::vector<std::size_t> {8192});
    EXPECT_EQ(p, static_cast<char*>(source.live[0]) + BlockArena::kHeaderSize);
    EXPECT_TRUE(aligned8(p));
    EXPECT_EQ(arena.mpTop, static_cast<char*>(p) + 8);

    // A request that needs more than the default size gets its own, larger block.
    arena.Allocate(20000, true);
    ASSERT_EQ(source.requests.size(), 2u);
    EXPECT_EQ(source.requests[1], 20000u + BlockArena::kGrowSlack);
    arena.FreeAll();
    EXPECT_TRUE(source.live.empty());
}

TEST(BlockArena, AllocatingWithoutGrowingNeverTakesABlock)
{
    BlockSource source;
    alignas(8) static char first[256];
    BlockArena arena(first + 4, 200, BlockSource::take, BlockSource::give, &source);
    EXPECT_EQ(arena.mpTop, first + 24) << "top rounded up to 8 behind a misaligned block's header";
    for (int i = 0; i < 10; ++i) {
        void* p = arena.Allocate(13, false);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned8(p));
    }
    EXPECT_TRUE(source.requests.empty());

    BlockArena tiny(nullptr, 3, BlockSource::take, BlockSource::give, &source);
    ASSERT_EQ(source.requests.size(), 1u);
    EXPECT_EQ(source.requests[0], BlockArena::kMinBlockSize);
    tiny.FreeAll();
}

TEST(BlockArena, FreeToMarkReleasesNewerBlocksOnly)
{
    BlockSource source;
    BlockArena arena = arenaOn(source);
    arena.Allocate(100, true);
    char* inSecond = static_cast<char*>(arena.Allocate(9000, true));
    char* afterMark = static_cast<char*>(arena.Allocate(16, true));
    arena.Allocate(20000, true);
    ASSERT_EQ(source.live.size(), 3u);
    void* newest = source.live[2];

    arena.FreeToMark(afterMark);
    EXPECT_EQ(source.released, std::vector<void*> {newest});
    EXPECT_EQ(arena.mpHead, source.live[1]);
    EXPECT_EQ(arena.mpTop, afterMark);
    EXPECT_EQ(arena.Allocate(16, true), afterMark) << "the freed space is handed out again";
    EXPECT_GT(afterMark, inSecond);

    int outside = 0;
    arena.FreeToMark(&outside);
    EXPECT_TRUE(source.live.empty());
    EXPECT_EQ(arena.mpHead, nullptr);
    EXPECT_EQ(arena.mpTop, nullptr);
    EXPECT_EQ(arena.mpEnd, nullptr);
}

TEST(BlockArena, GrowCarriesTheObjectUnderConstruction)
{
    BlockSource source;
    BlockArena arena = arenaOn(source);
    arena.Allocate(8, true);
    // Build 40 bytes at the top without allocating them yet.
    std::memcpy(arena.mpTop, "0123456789abcdefghijklmnopqrstuvwxyzABCD", 40);
    arena.mpObjectEnd = arena.mpTop + 40;

    ASSERT_TRUE(arena.Grow(10000));
    EXPECT_EQ(source.requests.back(), 10000u + 40 + 10 + BlockArena::kGrowSlack);
    EXPECT_EQ(arena.mpTop, static_cast<char*>(source.live.back()) + BlockArena::kHeaderSize);
    EXPECT_EQ(arena.mpObjectEnd - arena.mpTop, 40);
    EXPECT_EQ(std::memcmp(arena.mpTop, "0123456789abcdefghijklmnopqrstuvwxyzABCD", 40), 0);
    arena.FreeAll();
}

TEST(BlockArena, FailingBlockFunctionLeavesTheArenaUnchanged)
{
    BlockSource source;
    source.extra = 0;
    BlockArena arena = arenaOn(source);
    arena.Allocate(8000, true);
    const BlockArena::BlockFunction function = arena.mpBlockFunction;
    char* const head = arena.mpHead;
    char* const top = arena.mpTop;
    char* const end = arena.mpEnd;
    source.fail = true;
    EXPECT_EQ(arena.Allocate(5000, true), nullptr);
    EXPECT_FALSE(arena.Grow(1));
    EXPECT_EQ(arena.mpHead, head);
    EXPECT_EQ(arena.mpTop, top);
    EXPECT_EQ(arena.mpObjectEnd, top);
    EXPECT_EQ(arena.mpEnd, end);
    EXPECT_EQ(arena.mpBlockFunction, function);
    source.fail = false;
    arena.FreeAll();
    EXPECT_TRUE(source.live.empty());
}

TEST(BlockArena, LargerBlocksThanAskedAreUsedToTheirEnd)
{
    BlockSource source;
    source.extra = 5000;
    BlockArena arena = arenaOn(source);
    arena.Allocate(8, true);
    EXPECT_EQ(arena.mpEnd, static_cast<char*>(source.live[0]) + 8192 + 5000);
    arena.Allocate(12000, true);
    EXPECT_EQ(source.requests.size(), 1u) << "the block's real size had room";
    arena.FreeAll();
}

TEST(BlockArena, DefaultFunctionsUseTheDefaultAllocator)
{
    BlockArena arena;
    for (int i = 0; i < 100; ++i) {
        char* p = static_cast<char*>(arena.Allocate(1000, true));
        ASSERT_NE(p, nullptr);
        std::memset(p, i, 1000);
    }
    arena.FreeAll(); // AddressSanitizer reports a leak or a mismatched release
    EXPECT_EQ(arena.mpHead, nullptr);
}
