#include "oslayer/ModuleFileName.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"

#include <climits>
#include <string>
#include <unistd.h>

namespace oslayer {

DWORD GetModuleFileNameW(const void* module, char16_t* buffer, DWORD size)
{
    if (module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
        SetLastError(length < 0 ? ErrnoToWinError(errno) : ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    const std::u16string wide = Utf8ToUtf16(std::string(path, static_cast<size_t>(length)));
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() >= size) {
        wide.copy(buffer, size - 1);
        buffer[size - 1] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = u'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

} // namespace oslayer
