#pragma once
// The one place where Linux errno values become Windows error numbers, and the per-thread
// "last error" that the layer's functions set.

#include "oslayer/WinError.h"

namespace oslayer {

// The Windows error with the meaning of `err` (an errno value); ERROR_GEN_FAILURE for the rest.
DWORD ErrnoToWinError(int err);

// Per-thread last error, as GetLastError/SetLastError keep it.
DWORD GetLastError();
void SetLastError(DWORD error);

// Sets the thread's last error and answers false, as a failing BOOL call does.
inline bool FailWithLastError(DWORD error)
{
    SetLastError(error);
    return false;
}

// Sets the last error from `errno` and returns it.
DWORD SetLastErrorFromErrno();

} // namespace oslayer
