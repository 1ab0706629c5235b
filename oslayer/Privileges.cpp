#include "oslayer/Privileges.h"

#include "oslayer/ErrorMapping.h"

namespace oslayer {

namespace {

const char16_t* const kPrivilegeNames[] = {
    u"SeTakeOwnershipPrivilege", u"SeRestorePrivilege", u"SeBackupPrivilege",
    u"SeDebugPrivilege",         u"SeShutdownPrivilege", u"SeSecurityPrivilege",
    u"SeTcbPrivilege",
};

} // namespace

bool LookupPrivilegeValueW(const std::u16string& systemName, const std::u16string& name, LUID& luid)
{
    if (!systemName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < sizeof kPrivilegeNames / sizeof kPrivilegeNames[0]; ++i) {
        if (name == kPrivilegeNames[i]) {
            luid.LowPart = i + 1;
            luid.HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return true;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return false;
}

bool AdjustTokenPrivileges(const TokenHandle& token, bool, const LUID& luid, DWORD)
{
    if (!token.isValid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (luid.LowPart == 0 || luid.LowPart > sizeof kPrivilegeNames / sizeof kPrivilegeNames[0]) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return false;
    }
    SetLastError(token.uid() == 0 ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return true;
}

} // namespace oslayer
