#pragma once
// Exit codes are 0-255 on Linux: a Windows exit code of -1 arrives as 255. Compare through here.

namespace oslayer {

// The value a Windows exit code `code` has after it passed through a Linux process exit.
constexpr int NormalizeExitCode(int code) { return code & 0xFF; }

constexpr bool ExitCodeEquals(int observed, int expected)
{
    return NormalizeExitCode(observed) == NormalizeExitCode(expected);
}

} // namespace oslayer
