#pragma once
// GetModuleFileNameW for the running program (module null): the path of its executable.

#include "oslayer/WinError.h"

namespace oslayer {

// Copies the path and a terminator into `buffer` and returns its length. A path that does not fit
// is cut to size - 1 units and terminated, the result is `size` and the last error
// ERROR_INSUFFICIENT_BUFFER. 0 on failure (ERROR_INVALID_PARAMETER for a module other than null).
DWORD GetModuleFileNameW(const void* module, char16_t* buffer, DWORD size);

} // namespace oslayer
