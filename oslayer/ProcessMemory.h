#pragma once
// Reading the current process's own memory without faulting (ReadProcessMemory on
// GetCurrentProcess), for addresses that come from outside the module, a token that tells one
// program image from the next one run in the same process (exec keeps the process id), and heap
// blocks backed by large pages.

#include <cstddef>

namespace oslayer {

// True when all `size` bytes at `address` were readable and copied to `buffer`.
bool ReadProcessMemory(const void* address, void* buffer, std::size_t size);

// 16 bytes the kernel chose at random when it started the current program image; the same for
// every module of the image.
constexpr std::size_t kProcessImageTokenSize = 16;
const unsigned char* ProcessImageToken();

// GetLargePageMinimum: the size of a large page, 0 where the system gives none to this process.
std::size_t GetLargePageMinimum();

// A heap block of at least `size` bytes for a large buffer that is filled soon after it is made:
// from one large page up it starts on a large-page boundary and asks to be backed by large pages
// as it is first touched, one fault a large page rather than one a small page (the request is a
// hint; without it the block is still usable). Contents undefined; null when no memory is left.
// Released with std::free like any std::malloc block.
void* AllocateLargePageBlock(std::size_t size);

// VirtualUnlock on pages that are not locked: the whole pages within `size` bytes at `address`, of
// a read-only view of a file, leave the process's working set. Their contents stay; a later read
// brings them back from the file. For a large view read once from front to back, so that the
// process's resident size does not grow with the file.
void VirtualUnlock(const void* address, std::size_t size);

} // namespace oslayer
