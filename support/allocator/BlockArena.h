#pragma once
// Memory handed out by moving a pointer forward through a chain of large blocks, given back all at
// once or back to a remembered position. Blocks are only added at the head and released from the
// head backwards. The arena never releases its blocks by itself: its owner calls FreeAll.
//
// Each block starts with a header of two pointers (the previous, older block; the block's end);
// allocations follow it, 8-byte aligned. An owner may build an object at the top by moving
// mpObjectEnd beyond mpTop; Grow carries that object over into the new block.
//
// One owner uses an arena at a time; it is not locked.

#include <cstddef>

namespace Yarro {
namespace Allocator {

class BlockArena {
public:
    // Returns a block of at least `requested` bytes and its real size in `actual`; null when none.
    using BlockFunction = void* (*)(std::size_t requested, std::size_t* actual, void* userData);
    using ReleaseFunction = void (*)(void* block, void* userData);

    static constexpr std::size_t kDefaultBlockSize = 8192;
    static constexpr std::size_t kHeaderSize = 2 * sizeof(void*);
    static constexpr std::size_t kMinBlockSize = kHeaderSize + 4;
    // Room a growing Allocate leaves beyond the request, and the slack Grow adds to a new block.
    static constexpr std::size_t kGrowReserve = 32;
    static constexpr std::size_t kGrowSlack = 4104;
    // Init's and the constructor's size for "no block now".
    static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);

    // Without functions the arena takes its blocks from the default core allocator.
    explicit BlockArena(void* firstBlock = nullptr, std::size_t size = kNoBlock,
                        BlockFunction blockFunction = nullptr,
                        ReleaseFunction releaseFunction = nullptr, void* userData = nullptr);

    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    // Does nothing when the arena already holds a block. Size 0 means the default block size.
    void Init(void* firstBlock, std::size_t size, BlockFunction blockFunction,
              ReleaseFunction releaseFunction, void* userData);

    // `size` bytes, 8-byte aligned. Without mayGrow the caller has made sure there is room.
    void* Allocate(std::size_t size, bool mayGrow = true);

    // Starts a new head block with room for `size` bytes after the object under construction.
    // False (arena unchanged) when the block function gives nothing.
    bool Grow(std::size_t size);

    // Releases the newer blocks until `position` lies in the head block and makes it the top;
    // a position in no block releases everything.
    void FreeToMark(void* position);
    void FreeAll() { FreeToMark(nullptr); }

    std::size_t mnDefaultBlockSize = kDefaultBlockSize;
    char* mpHead = nullptr;
    char* mpEnd = nullptr;
    char* mpTop = nullptr;
    char* mpObjectEnd = nullptr;
    BlockFunction mpBlockFunction = nullptr;
    ReleaseFunction mpReleaseFunction = nullptr;
    void* mpUserData = nullptr;
    void* mpMarks = nullptr;
};

} // namespace Allocator
} // namespace Yarro
