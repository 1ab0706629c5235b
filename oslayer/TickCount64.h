#pragma once
// GetTickCount64, and the by-name look-up of kernel32's exports through which callers that also
// run on older systems reach it.

#include <cstdint>
#include <string>

namespace oslayer {

using ULONGLONG = std::uint64_t;

// Milliseconds of CLOCK_MONOTONIC; never wraps.
ULONGLONG GetTickCount64();

// A loaded module, as GetModuleHandleW gives it; null when the module is not loaded.
using HMODULE = const void*;
using FARPROC = void (*)();

// Only "kernel32.dll" (any case) is loaded in every process of the stand-in.
HMODULE GetModuleHandleW(const std::u16string& moduleName);

// The export of `module` named `name`; kernel32 exports "GetTickCount64", "GetTickCount" and
// "IsWow64Process" (SystemVersion.h's, of the type IsWow64ProcessFunction there). Null (last error
// ERROR_PROC_NOT_FOUND) for any other name or module.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Test hook: kernel32 exports no "IsWow64Process", as on systems that came before it.
void SetIsWow64ProcessExportedForTest(bool exported);

} // namespace oslayer
