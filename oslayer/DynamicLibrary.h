#pragma once
// Loading libraries and finding their entry points (LoadLibraryW, GetProcAddress). A library is
// only ever loaded by absolute path: the search path is never used, so no folder that another
// account can write decides which file is loaded.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

using HMODULE = void*;

// Null with the last error on failure: ERROR_INVALID_PARAMETER for a relative path,
// ERROR_MOD_NOT_FOUND when the file cannot be loaded. The library stays loaded.
HMODULE LoadLibraryW(const std::u16string& absolutePath);
// Null with ERROR_PROC_NOT_FOUND when the library has no such entry point.
void* GetProcAddress(HMODULE module, const char* name);

} // namespace oslayer
