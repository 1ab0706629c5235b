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
