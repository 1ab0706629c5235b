#pragma once
// GlobalMemoryStatusEx: the machine's physical memory from /proc/meminfo below the hardware root
// (MemTotal, and MemAvailable as the memory a program can still get without swapping).

#include <cstdint>
#include <string>

namespace oslayer {

struct MEMORYSTATUSEX {
    std::uint64_t ullTotalPhys = 0;
    std::uint64_t ullAvailPhys = 0;
    // The commit limit: memory and swap together; what of it is free.
    std::uint64_t ullTotalPageFile = 0;
    std::uint64_t ullAvailPageFile = 0;
    // The process's user address space; what of it is not mapped.
    std::uint64_t ullTotalVirtual = 0;
    std::uint64_t ullAvailVirtual = 0;
};

// False with ERROR_NOT_SUPPORTED when the kernel does not report the physical figures. Without
// swap rows the page file is the memory alone; without the process's own size all of the address
// space counts as free.
bool GlobalMemoryStatusEx(MEMORYSTATUSEX& status);

// One figure of /proc/meminfo below the hardware root ("MemTotal", …), in bytes; false when the
// file or its row cannot be read.
bool ReadMeminfoBytes(const std::string& name, std::uint64_t& bytes);

} // namespace oslayer
