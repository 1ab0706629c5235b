#pragma once
// Exit codes are 0-255 on Linux: a Windows exit code of -1 arrives as 255. Compare through here.

#include "oslayer/WinError.h"

#include <sys/wait.h>

namespace oslayer {

// The exit code of a child from its wait status: its own code, or 128 + the signal that ended it
// (what a shell reports).
inline DWORD ExitCodeOfWaitStatus(int status)
{
    return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                             : 128 + static_cast<DWORD>(WTERMSIG(status));
}

// The value a Windows exit code `code` has after it passed through a Linux process exit.
constexpr int NormalizeExitCode(int code) { return code & 0xFF; }

constexpr bool ExitCodeEquals(int observed, int expected)
{
    return NormalizeExitCode(observed) == NormalizeExitCode(expected);
}

} // namespace oslayer
