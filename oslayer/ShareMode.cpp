#include "oslayer/ShareMode.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <fcntl.h>

namespace oslayer {

DWORD DenyFileSharing(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, including what is appended later
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLK, &whole);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return ERROR_SUCCESS;
    if (errno != EAGAIN && errno != EACCES)
        return SetLastErrorFromErrno();
    SetLastError(ERROR_SHARING_VIOLATION);
    return ERROR_SHARING_VIOLATION;
}

} // namespace oslayer
