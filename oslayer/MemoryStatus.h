#pragma once
// GlobalMemoryStatusEx: the machine's physical memory from /proc/meminfo below the hardware root
// (MemTotal, and MemAvailable as the memory a program can still get without swapping).

#include <cstdint>

namespace oslayer {

struct MEMORYSTATUSEX {
    std::uint64_t ullTotalPhys = 0;
    std::uint64_t ullAvailPhys = 0;
};

// False with ERROR_NOT_SUPPORTED when the kernel does not report both figures.
bool GlobalMemoryStatusEx(MEMORYSTATUSEX& status);

} // namespace oslayer
