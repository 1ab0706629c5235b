#pragma once
// DbgHelp's undecorator of names decorated by the Microsoft C++ scheme ("?..."), as MSVC and
// clang-cl emit them for C++ code: functions and members, constructors, destructors and operators,
// templates, back-references, namespaces, static data, virtual tables and string literals.
//
// Returns the number of characters written (without the terminator), or 0 with the last error
// ERROR_INVALID_PARAMETER when the name is decorated but not understood or the output is unusable.
// A name that does not begin with "?" is copied unchanged. The output is cut to `size` and always
// terminated.

#include "oslayer/WinError.h"

namespace oslayer {

constexpr DWORD UNDNAME_COMPLETE = 0x0000;
constexpr DWORD UNDNAME_NO_MS_THISTYPE = 0x0020;
constexpr DWORD UNDNAME_NO_CV_THISTYPE = 0x0040;
constexpr DWORD UNDNAME_NO_ACCESS_SPECIFIERS = 0x0080;
constexpr DWORD UNDNAME_NO_MEMBER_TYPE = 0x0200;

DWORD UnDecorateSymbolName(const char* name, char* output, DWORD size, DWORD flags);

} // namespace oslayer
