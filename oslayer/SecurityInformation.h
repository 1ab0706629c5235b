#pragma once
// SECURITY_INFORMATION: which parts of a security descriptor a call reads or applies.

#include "oslayer/WinError.h"

namespace oslayer {

constexpr DWORD OWNER_SECURITY_INFORMATION = 0x00000001;
constexpr DWORD GROUP_SECURITY_INFORMATION = 0x00000002;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x00000004;
constexpr DWORD UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
constexpr DWORD PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

} // namespace oslayer
