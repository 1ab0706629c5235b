#include "oslayer/WindowStation.h"

#include "oslayer/ErrorMapping.h"

#include <cstdlib>

namespace oslayer {

struct WindowStationObject {
    bool visible;
};

namespace {

const WindowStationObject kInteractive {true};
const WindowStationObject kService {false};

} // namespace

HWINSTA GetProcessWindowStation()
{
    // The same marker that the dispatcher reads: set only in processes the manager started.
    const char* marker = std::getenv("VELMAR_SERVICE_NAME");
    return (marker && *marker) ? &kService : &kInteractive;
}

bool GetUserObjectInformationW(HWINSTA object, int index, USEROBJECTFLAGS& flags)
{
    if (!object)
        return FailWithLastError(ERROR_INVALID_HANDLE);
    if (index != UOI_FLAGS)
        return FailWithLastError(ERROR_INVALID_PARAMETER);
    flags = USEROBJECTFLAGS();
    flags.dwFlags = object->visible ? WSF_VISIBLE : 0;
    SetLastError(ERROR_SUCCESS);
    return true;
}

} // namespace oslayer
