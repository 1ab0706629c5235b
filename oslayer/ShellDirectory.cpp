#include "oslayer/ShellDirectory.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/MachineRoot.h"

#include <cerrno>
#include <sys/stat.h>

namespace oslayer {

int SHCreateDirectoryExW(const std::u16string& path)
{
    const std::string native = ToNativePath(path);
    if (native.empty() || native.front() != '/') {
        SetLastError(ERROR_BAD_PATHNAME);
        return static_cast<int>(ERROR_BAD_PATHNAME);
    }
    struct stat st {};
    if (stat(native.c_str(), &st) == 0) {
        const DWORD error = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
        SetLastError(error);
        return static_cast<int>(error);
    }
    errno = 0;
    // No security attributes: what the folder allows comes from its parent, and the creator's mask.
    if (!CreateDirectories(native, 0777))
        return static_cast<int>(errno != 0 ? SetLastErrorFromErrno() : (SetLastError(ERROR_PATH_NOT_FOUND), ERROR_PATH_NOT_FOUND));
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(ERROR_SUCCESS);
}

} // namespace oslayer
