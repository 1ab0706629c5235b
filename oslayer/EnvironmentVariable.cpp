#include "oslayer/EnvironmentVariable.h"

#include "oslayer/ErrorMapping.h"

#include <cstdlib>
#include <cstring>

namespace oslayer {

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size)
{
    const char* value = std::getenv(name);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::size_t length = std::strlen(value);
    if (length >= size || !buffer)
        return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, value, length + 1);
    return static_cast<DWORD>(length);
}

bool SetEnvironmentVariableA(const char* name, const char* value)
{
    const int rc = value ? setenv(name, value, 1) : unsetenv(name);
    if (rc != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

} // namespace oslayer
