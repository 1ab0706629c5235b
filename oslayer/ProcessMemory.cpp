#include "oslayer/ProcessMemory.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace oslayer {

namespace {

// Where process_vm_readv is filtered out (some container profiles), a pipe write reports a bad
// source address as EFAULT just as well.
bool readThroughPipe(const void* address, void* buffer, std::size_t size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    bool ok = true;
    auto* out = static_cast<unsigned char*>(buffer);
    const auto* in = static_cast<const unsigned char*>(address);
    while (ok && size > 0) {
        const std::size_t chunk = size < 4096 ? size : 4096;
        const ssize_t written = ::write(fds[1], in, chunk);
        ok = written > 0 && ::read(fds[0], out, static_cast<std::size_t>(written)) == written;
        if (ok) {
            in += written;
            out += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return ok;
}

} // namespace

bool ReadProcessMemory(const void* address, void* buffer, std::size_t size)
{
    iovec local {buffer, size};
    iovec remote {const_cast<void*>(address), size};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(size))
        return true;
    if (n < 0 && (errno == ENOSYS || errno == EPERM))
        return readThroughPipe(address, buffer, size);
    SetLastError(ERROR_PARTIAL_COPY);
    return false;
}

const unsigned char* ProcessImageToken()
{
    static const unsigned char* token = [] {
        static const unsigned char none[kProcessImageTokenSize] = {};
        const auto* random = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM));
        return random ? random : none;
    }();
    return token;
}

std::size_t GetLargePageMinimum()
{
    // Transparent large pages: "always" or "madvise" serve a block that asks; "never" serves none.
    static const std::size_t size = [] {
        std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        if (!std::getline(mode, modes) || modes.find("[never]") != std::string::npos
            || modes.find('[') == std::string::npos)
            return std::size_t {0};
        std::ifstream pmd("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
        unsigned long long bytes = 0;
        if (!(pmd >> bytes) || bytes == 0 || (bytes & (bytes - 1)) != 0)
            return std::size_t {0};
        return static_cast<std::size_t>(bytes);
    }();
    return size;
}

void* AllocateLargePageBlock(std::size_t size)
{
    const std::size_t page = GetLargePageMinimum();
    if (page == 0 || size < page)
        return std::malloc(size == 0 ? 1 : size);
    const std::size_t rounded = (size + page - 1) / page * page;
    if (rounded < size)
        return nullptr;
    void* block = std::aligned_alloc(page, rounded);
    if (block)
        ::madvise(block, rounded, MADV_HUGEPAGE); // a refused hint leaves small pages
    return block;
}

void VirtualUnlock(const void* address, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + size) / page * page;
    // Only the mapping's own entries go: a shared view of a file loses nothing it would not read
    // again from the file.
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

} // namespace oslayer
