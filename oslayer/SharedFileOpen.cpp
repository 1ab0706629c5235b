#include "oslayer/SharedFileOpen.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace oslayer {

std::FILE* _fsopen(const char* path, const char* mode, int)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    if (mode[0] == 'r')
        return std::fopen(path, "rb");
    if (mode[0] != 'w') {
        errno = EINVAL;
        return nullptr;
    }
    // A file left by someone else at this name is replaced, not written through.
    ::unlink(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

} // namespace oslayer
