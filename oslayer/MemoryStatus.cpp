#include "oslayer/MemoryStatus.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/HardwareRoot.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace oslayer {

namespace {

// The figure of one "Name:   1234 kB" row, in bytes.
bool meminfoBytes(const std::string& meminfo, const std::string& name, std::uint64_t& bytes)
{
    const std::string key = name + ":";
    std::size_t at = 0;
    while ((at = meminfo.find(key, at)) != std::string::npos && at != 0 && meminfo[at - 1] != '\n')
        at += key.size();
    if (at == std::string::npos)
        return false;
    const char* digits = meminfo.c_str() + at + key.size();
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(digits, &end, 10);
    if (end == digits)
        return false;
    bytes = static_cast<std::uint64_t>(kib) * 1024;
    return true;
}

} // namespace

bool GlobalMemoryStatusEx(MEMORYSTATUSEX& status)
{
    std::string meminfo;
    MEMORYSTATUSEX read;
    if (ReadHardwareFile("/proc/meminfo", meminfo) != HardwareRead::Ok
        || !meminfoBytes(meminfo, "MemTotal", read.ullTotalPhys)
        || !meminfoBytes(meminfo, "MemAvailable", read.ullAvailPhys)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    std::uint64_t swapTotal = 0;
    std::uint64_t swapFree = 0;
    meminfoBytes(meminfo, "SwapTotal", swapTotal);
    meminfoBytes(meminfo, "SwapFree", swapFree);
    read.ullTotalPageFile = read.ullTotalPhys + swapTotal;
    read.ullAvailPageFile = read.ullAvailPhys + swapFree;
#if defined(__x86_64__)
    // The user half of the 47-bit address space, less its top page.
    read.ullTotalVirtual = 0x7FFFFFFFF000ull;
#else
    read.ullTotalVirtual = static_cast<std::uint64_t>(UINTPTR_MAX);
#endif
    std::string own;
    std::uint64_t mapped = 0;
    if (ReadHardwareFile("/proc/self/status", own) == HardwareRead::Ok)
        meminfoBytes(own, "VmSize", mapped);
    read.ullAvailVirtual = mapped < read.ullTotalVirtual ? read.ullTotalVirtual - mapped : 0;
    status = read;
    return true;
}

bool ReadMeminfoBytes(const std::string& name, std::uint64_t& bytes)
{
    std::string meminfo;
    return ReadHardwareFile("/proc/meminfo", meminfo) == HardwareRead::Ok && meminfoBytes(meminfo, name, bytes);
}

} // namespace oslayer
