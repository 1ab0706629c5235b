#pragma once
// Switching one privilege of a token on or off.

#include "oslayer/Token.h"

#include <string>

namespace Velmar {
namespace Escalation {

// LookupPrivilegeValueW and AdjustTokenPrivileges for `privilege` (e.g. u"SeDebugPrivilege");
// false, logged, when the name is unknown, the call fails, or the token does not hold it.
bool SetTokenPrivilege(const oslayer::TokenHandle& token, const std::u16string& privilege, bool enable);

} // namespace Escalation
} // namespace Velmar
