#include "oslayer/AccessEntries.h"

#include "oslayer/Utf.h"

#include <algorithm>
#include <cstdio>

namespace oslayer {

namespace {

// The entry as SDDL, the form an access list keeps its entries in.
std::string entryText(const EXPLICIT_ACCESS_W& entry, const std::u16string& sid)
{
    std::string flags;
    if (entry.grfInheritance & OBJECT_INHERIT_ACE)
        flags += "OI";
    if (entry.grfInheritance & CONTAINER_INHERIT_ACE)
        flags += "CI";
    std::string rights;
    if (entry.grfAccessPermissions == RIGHT_GENERIC_ALL) {
        rights = "GA";
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(entry.grfAccessPermissions));
        rights = hex;
    }
    return "(A;" + flags + ";" + rights + ";;;" + Utf16ToUtf8(sid) + ")";
}

} // namespace

DWORD SetEntriesInAclW(const std::vector<EXPLICIT_ACCESS_W>& entries, const ACL* oldAcl, ACL& newAcl)
{
    ACL merged;
    if (oldAcl)
        merged = *oldAcl;
    for (const EXPLICIT_ACCESS_W& entry : entries) {
        if (entry.Trustee.TrusteeForm != TRUSTEE_IS_SID ||
            (entry.grfAccessMode != SET_ACCESS && entry.grfAccessMode != GRANT_ACCESS))
            return ERROR_INVALID_PARAMETER;
        std::u16string sid;
        if (!ConvertSidToStringSidW(entry.Trustee.sid, sid))
            return ERROR_INVALID_SID;
        if (entry.grfAccessMode == SET_ACCESS)
            merged.entries.erase(std::remove_if(merged.entries.begin(), merged.entries.end(),
                                                [&](const ACE& ace) { return ace.sid == entry.Trustee.sid; }),
                                 merged.entries.end());
        ACE ace;
        ace.type = ACCESS_ALLOWED_ACE_TYPE;
        ace.flags = static_cast<unsigned char>(entry.grfInheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        ace.mask = entry.grfAccessPermissions;
        ace.sid = entry.Trustee.sid;
        ace.text = entryText(entry, sid);
        merged.entries.push_back(std::move(ace));
    }
    newAcl = std::move(merged);
    return ERROR_SUCCESS;
}

} // namespace oslayer
