#include "oslayer/ProcessMemory.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/auxv.h>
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

} // namespace oslayer
