#include "oslayer/RetryingCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace oslayer {

int OpenRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Reads until `size` bytes are in; `offset` < 0 reads from the file position.
bool readExactly(int fd, void* data, std::size_t size, off_t offset)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::read(fd, bytes, size) : ::pread(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

} // namespace

bool ReadAll(int fd, void* data, std::size_t size)
{
    return readExactly(fd, data, size, -1);
}

bool ReadAllAt(int fd, void* data, std::size_t size, off_t offset)
{
    return offset >= 0 && readExactly(fd, data, size, offset);
}

int LockWholeFileWaiting(int fd, short type)
{
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however long it grows
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLKW, &whole);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace oslayer
