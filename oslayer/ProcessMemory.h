#pragma once
// Reading the current process's own memory without faulting (ReadProcessMemory on
// GetCurrentProcess), for addresses that come from outside the module, and a token that tells
// one program image from the next one run in the same process (exec keeps the process id).

#include <cstddef>

namespace oslayer {

// True when all `size` bytes at `address` were readable and copied to `buffer`.
bool ReadProcessMemory(const void* address, void* buffer, std::size_t size);

// 16 bytes the kernel chose at random when it started the current program image; the same for
// every module of the image.
constexpr std::size_t kProcessImageTokenSize = 16;
const unsigned char* ProcessImageToken();

} // namespace oslayer
