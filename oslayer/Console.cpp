#include "oslayer/Console.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <unistd.h>

namespace oslayer {

bool AllocConsole()
{
    return true;
}

int GetStdHandle(DWORD which)
{
    switch (which) {
    case STD_INPUT_HANDLE: return STDIN_FILENO;
    case STD_OUTPUT_HANDLE: return STDOUT_FILENO;
    case STD_ERROR_HANDLE: return STDERR_FILENO;
    default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
    }
}

int _fileno(std::FILE* stream)
{
    return stream ? ::fileno(stream) : -1;
}

int _dup2(int source, int target)
{
    int rc;
    do {
        rc = ::dup2(source, target);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}

} // namespace oslayer
