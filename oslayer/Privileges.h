#pragma once
// Token privileges (LookupPrivilegeValueW, AdjustTokenPrivileges). An elevated token (effective
// uid 0) holds every privilege the system asks for; any other token holds none, so enabling one
// reports ERROR_NOT_ALL_ASSIGNED as Windows does for a privilege the token lacks.

#include "oslayer/Token.h"
#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;

struct LUID {
    DWORD LowPart = 0;
    long HighPart = 0;
};

// `systemName` must be empty (this machine). Names: "SeTakeOwnershipPrivilege",
// "SeRestorePrivilege", "SeBackupPrivilege", "SeDebugPrivilege", "SeShutdownPrivilege", "SeTcbPrivilege",
// "SeSecurityPrivilege"; ERROR_NO_SUCH_PRIVILEGE for any other.
bool LookupPrivilegeValueW(const std::u16string& systemName, const std::u16string& name, LUID& luid);

// One privilege with its new attributes. True when the call itself worked; the last error is then
// ERROR_SUCCESS or ERROR_NOT_ALL_ASSIGNED (the token does not hold the privilege).
bool AdjustTokenPrivileges(const TokenHandle& token, bool disableAllPrivileges, const LUID& luid,
                           DWORD attributes);

} // namespace oslayer
