#pragma once
// The range buffers of one download session, kept for the next range rather than handed back to
// the allocator. A range of one to several MiB is a mapping of its own: a fresh one costs a page
// fault for every page the channel fills and an unmap once the owner has taken its chunk, which
// on a fast source costs more than the transfer itself. Kept blocks are heap bytes (large ones
// backed by large pages), so an owner that takes a chunk's bytes with MemBuffer::Release() still
// frees them with std::free.
//
// Threads: workers take blocks on the session's event thread; requests give them back on the
// owner's thread when it consumes a chunk. One lock, taken last: nothing is called under it.

#include <mutex>
#include <vector>

namespace Velmar {
namespace Downloader {

class MemBuffer;

class RangeBufferPool {
public:
    explicit RangeBufferPool(int maxKept);
    ~RangeBufferPool();
    RangeBufferPool(const RangeBufferPool&) = delete;
    RangeBufferPool& operator=(const RangeBufferPool&) = delete;

    // Gives `buffer` `size` bytes of its own (contents undefined): a kept block of at least that
    // size (below kRoundFrom at most twice it), else a new one (from kRoundFrom up, its capacity
    // the next power of two). False when no memory is left; `buffer` is empty then.
    bool take(MemBuffer& buffer, unsigned size);
    // Keeps the bytes `buffer` owns for a later take (the smallest block goes when too many are
    // kept); leaves `buffer` empty. Bytes it does not own are left to their owner.
    void giveBack(MemBuffer& buffer);
    int keptCount() const;

    static constexpr unsigned kRoundFrom = 1024 * 1024;

private:
    struct Block {
        unsigned char* bytes;
        unsigned capacity;
    };

    mutable std::mutex mLock;
    std::vector<Block> mKept;
    const int mMaxKept;
};

} // namespace Downloader
} // namespace Velmar
