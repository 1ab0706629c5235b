#include "services/escalation/TokenPrivilege.h"

#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Privileges.h"

namespace Velmar {
namespace Escalation {

bool SetTokenPrivilege(const oslayer::TokenHandle& token, const std::u16string& privilege, bool enable)
{
    // 1.
    oslayer::LUID luid;
    if (!oslayer::LookupPrivilegeValueW(u"", privilege, luid)) {
        LOG_ERROR << "LookupPrivilegeValue error: " << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    // 2.
    if (!oslayer::AdjustTokenPrivileges(token, false, luid, enable ? oslayer::SE_PRIVILEGE_ENABLED : 0)) {
        LOG_ERROR << "AdjustTokenPrivileges error: " << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    // 3.
    if (oslayer::GetLastError() == oslayer::ERROR_NOT_ALL_ASSIGNED) {
        LOG_ERROR << "AdjustTokenPrivileges error, the token does not have the specified privilege: "
                  << QString::fromStdU16String(privilege);
        return false;
    }
    return true;
}

} // namespace Escalation
} // namespace Velmar
