#pragma once
// SetEntriesInAclW: merging explicit access entries into an access list, for trustees given by
// SID (a name is not looked up here).

#include "oslayer/SecurityDescriptor.h"
#include "oslayer/WinError.h"

#include <vector>

namespace oslayer {

constexpr DWORD GRANT_ACCESS = 1;
constexpr DWORD SET_ACCESS = 2;
constexpr DWORD NO_INHERITANCE = 0;
constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = 3;

enum TRUSTEE_FORM : DWORD { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME = 1 };
enum TRUSTEE_TYPE : DWORD { TRUSTEE_IS_UNKNOWN = 0, TRUSTEE_IS_USER = 1, TRUSTEE_IS_GROUP = 2, TRUSTEE_IS_WELL_KNOWN_GROUP = 5 };

struct TRUSTEE_W {
    TRUSTEE_FORM TrusteeForm = TRUSTEE_IS_SID;
    TRUSTEE_TYPE TrusteeType = TRUSTEE_IS_UNKNOWN;
    Sid sid;
};

struct EXPLICIT_ACCESS_W {
    DWORD grfAccessPermissions = 0;
    DWORD grfAccessMode = GRANT_ACCESS;
    DWORD grfInheritance = NO_INHERITANCE;
    TRUSTEE_W Trustee;
};

// `newAcl` becomes `oldAcl` (none when null) with the entries merged in: SET_ACCESS replaces every
// entry of the trustee with one allow entry, GRANT_ACCESS adds one. ERROR_SUCCESS, or
// ERROR_INVALID_PARAMETER for another access mode or form, ERROR_INVALID_SID for an invalid SID.
DWORD SetEntriesInAclW(const std::vector<EXPLICIT_ACCESS_W>& entries, const ACL* oldAcl, ACL& newAcl);

} // namespace oslayer
