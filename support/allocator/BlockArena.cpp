#include "support/allocator/BlockArena.h"

#include "support/allocator/ICoreAllocator.h"

#include <cstdint>
#include <cstring>

namespace Yarro {
namespace Allocator {

namespace {

struct BlockHeader {
    char* previous;
    char* end;
};

// A remembered position, kept inside the arena's own blocks.
struct Mark {
    Mark* next;
    char* position;
};

// A first block given by the owner need not be aligned, so the header is copied, not cast.
BlockHeader headerOf(const char* block)
{
    BlockHeader header;
    std::memcpy(&header, block, sizeof(header));
    return header;
}

void writeHeader(char* block, char* previous, char* end)
{
    const BlockHeader header {previous, end};
    std::memcpy(block, &header, sizeof(header));
}

char* alignUp(char* p)
{
    return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + 7) & ~std::uintptr_t {7});
}

char* firstAllocation(char* block) { return alignUp(block + BlockArena::kHeaderSize); }

bool inBlock(char* block, const char* position)
{
    return position >= block + BlockArena::kHeaderSize && position < headerOf(block).end;
}

void* defaultBlock(std::size_t requested, std::size_t* actual, void*)
{
    *actual = requested;
    return GetDefaultCoreAllocator()->allocate(requested, "YarroAllocator/BlockArena", 0);
}

void defaultRelease(void* block, void*)
{
    char* start = static_cast<char*>(block);
    GetDefaultCoreAllocator()->deallocate(block, static_cast<std::size_t>(headerOf(start).end - start));
}

} // namespace

BlockArena::BlockArena(void* firstBlock, std::size_t size, BlockFunction blockFunction,
                       ReleaseFunction releaseFunction, void* userData)
{
    // Without functions, blocks come from the default allocator; one given alone is not paired with
    // a default partner, which would release blocks it never made.
    const bool useDefaults = !blockFunction && !releaseFunction;
    mpBlockFunction = useDefaults ? defaultBlock : blockFunction;
    mpReleaseFunction = useDefaults ? defaultRelease : releaseFunction;
    mpUserData = releaseFunction ? userData : nullptr;
    if (size != kNoBlock)
        Init(firstBlock, size, blockFunction, releaseFunction, userData);
}

void BlockArena::Init(void* firstBlock, std::size_t size, BlockFunction blockFunction,
                      ReleaseFunction releaseFunction, void* userData)
{
    if (mpHead)
        return;
    if (blockFunction)
        mpBlockFunction = blockFunction;
    if (releaseFunction)
        mpReleaseFunction = releaseFunction;
    mpUserData = userData;
    if (size == 0)
        size = mnDefaultBlockSize;
    if (size < kMinBlockSize)
        size = kMinBlockSize;
    char* block = static_cast<char*>(firstBlock);
    if (!block) {
        if (!mpBlockFunction)
            return;
        std::size_t actual = size;
        block = static_cast<char*>(mpBlockFunction(size, &actual, mpUserData));
        if (!block)
            return;
        size = actual;
    }
    writeHeader(block, nullptr, block + size);
    mpHead = block;
    mpEnd = block + size;
    mpTop = mpObjectEnd = firstAllocation(block);
}

void* BlockArena::Allocate(std::size_t size, bool mayGrow)
{
    // 1. Whole words.
    size = (size + 7) & ~std::size_t {7};
    // 2. Room for the request and a little more, or a new block.
    if (mayGrow && (!mpHead || static_cast<std::size_t>(mpEnd - mpTop) < size + kGrowReserve) && !Grow(size))
        return nullptr;
    if (!mpHead)
        return nullptr; // nothing to hand out from, and growing was not allowed
    // 3. Hand out the top.
    char* result = mpTop;
    mpTop += size;
    mpObjectEnd = mpTop;
    return result;
}

bool BlockArena::Grow(std::size_t size)
{
    if (!mpBlockFunction)
        return false;
    // 1. The object under construction moves along.
    const std::size_t keep = static_cast<std::size_t>(mpObjectEnd - mpTop);
    // 2. Room for it, a quarter more, the request and the slack.
    std::size_t blockSize = size + keep + keep / 4 + kGrowSlack;
    if (blockSize < kDefaultBlockSize)
        blockSize = kDefaultBlockSize;
    // 3. The block.
    std::size_t actual = blockSize;
    char* block = static_cast<char*>(mpBlockFunction(blockSize, &actual, mpUserData));
    if (!block)
        return false;
    // 4. Chain it in front.
    writeHeader(block, mpHead, block + actual);
    // 5. Move the kept object to the new top.
    char* start = firstAllocation(block);
    if (keep)
        std::memcpy(start, mpTop, keep);
    mpHead = block;
    mpEnd = block + actual;
    mpTop = start;
    mpObjectEnd = start + keep;
    return true;
}

void BlockArena::FreeToMark(void* position)
{
    char* const target = static_cast<char*>(position);
    while (mpHead) {
        char* block = mpHead;
        if (target && inBlock(block, target)) {
            mpEnd = headerOf(block).end;
            mpTop = mpObjectEnd = target;
            return;
        }
        // Marks of this block remember positions in it; they go with it.
        Mark* mark = static_cast<Mark*>(mpMarks);
        while (mark && inBlock(block, reinterpret_cast<char*>(mark)) && inBlock(block, mark->position))
            mark = mark->next;
        mpMarks = mark;
        mpHead = headerOf(block).previous;
        if (mpReleaseFunction)
            mpReleaseFunction(block, mpUserData);
    }
    mpEnd = mpTop = mpObjectEnd = nullptr;
}

} // namespace Allocator
} // namespace Yarro
