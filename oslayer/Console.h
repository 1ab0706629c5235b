#pragma once
// The process's console and the run-time library's calls that point the standard streams at it
// or at a file.
//
// A process here already owns the terminal it was started from (if any): that terminal is its
// console, and the console's handles are the descriptors the process holds for it.

#include "oslayer/WinError.h"

#include <cstdio>

namespace oslayer {

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// Succeeds without change: there is no separate console window to create.
bool AllocConsole();

// The descriptor behind the console's input, output or error handle; -1 with
// ERROR_INVALID_PARAMETER for any other selector.
int GetStdHandle(DWORD which);

// The descriptor under `stream`; -1 for a null stream.
int _fileno(std::FILE* stream);

// Makes `target` refer to what `source` refers to (closing what `target` held). 0 on success,
// -1 with errno set.
int _dup2(int source, int target);

} // namespace oslayer
