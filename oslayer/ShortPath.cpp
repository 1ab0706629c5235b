#include "oslayer/ShortPath.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"

namespace oslayer {

DWORD GetShortPathNameW(const std::u16string& longPath, char16_t* buffer, DWORD bufferLength)
{
    if (longPath.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (GetFileAttributesW(longPath) == INVALID_FILE_ATTRIBUTES)
        return 0; // the last error is the lookup's
    const DWORD needed = static_cast<DWORD>(longPath.size() + 1);
    if (!buffer || bufferLength < needed)
        return needed;
    longPath.copy(buffer, longPath.size());
    buffer[longPath.size()] = u'\0';
    return needed - 1;
}

} // namespace oslayer
