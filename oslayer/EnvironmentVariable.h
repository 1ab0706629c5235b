#pragma once
// The process environment, as GetEnvironmentVariableA and SetEnvironmentVariableA see it.

#include "oslayer/WinError.h"

namespace oslayer {

// Copies the value and a terminator and returns its length. When `buffer` is too small the result
// is the size needed with the terminator and nothing is copied; 0 with ERROR_ENVVAR_NOT_FOUND when
// the variable does not exist.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);

// Sets the variable; a null value deletes it.
bool SetEnvironmentVariableA(const char* name, const char* value);

} // namespace oslayer
