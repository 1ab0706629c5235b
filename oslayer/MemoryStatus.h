#pragma once
// GlobalMemoryStatusEx: the machine's physical memory from /proc/meminfo below the hardware root
// (MemTotal, and MemAvailable as the memory a program can still get without swapping).

#include <cstdint>
#include <string>

namespace oslayer {

struct MEMORYSTATUSEX {
    std::uint64_t ullTotalPhys = 0;
    std::uint64_t ullAvailPhys = 0;
};

// False with ERROR_NOT_SUPPORTED when the kernel does not report both figures.
bool GlobalMemoryStatusEx(MEMORYSTATUSEX& status);

// One figure of /proc/meminfo below the hardware root ("MemTotal", …), in bytes; false when the
// file or its row cannot be read.
bool ReadMeminfoBytes(const std::string& name, std::uint64_t& bytes);

} // namespace oslayer
