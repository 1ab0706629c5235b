#include "oslayer/FileAttributes.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace oslayer {

bool SetFileAttributesW(const std::u16string& path, DWORD attributes)
{
    const std::string native = ToNativePath(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? MissingEntryError(native) : ErrnoToWinError(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return true;
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~mode_t(0222))
                                                              : (st.st_mode | S_IWUSR);
    if ((mode & 07777) == (st.st_mode & 07777))
        return true;
    // Not following links: the entry may have been replaced by one since it was looked at.
    if (::fchmodat(AT_FDCWD, native.c_str(), mode & 07777, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == EOPNOTSUPP)
            return true;
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

} // namespace oslayer
