#pragma once
// Security identifiers. Users are S-1-5-21-<machine>-<uid>, where <machine> is three numbers
// made once per machine root (<root>/system/machine-sid); root is SYSTEM (S-1-5-18). The
// well-known groups: Administrators (S-1-5-32-544) is root, Users (S-1-5-32-545), Everyone
// (S-1-1-0) and Authenticated Users (S-1-5-11) are everyone.

#include "oslayer/WinError.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oslayer {

class Sid {
public:
    Sid() = default;
    Sid(std::uint64_t authority, std::vector<std::uint32_t> subAuthorities);

    bool isValid() const { return !m_subAuthorities.empty() || m_authority != 0; }
    std::uint64_t authority() const { return m_authority; }
    const std::vector<std::uint32_t>& subAuthorities() const { return m_subAuthorities; }
    // The last sub-authority (a user's relative id); 0 when there is none.
    std::uint32_t rid() const { return m_subAuthorities.empty() ? 0 : m_subAuthorities.back(); }

    bool operator==(const Sid& other) const;
    bool operator!=(const Sid& other) const { return !(*this == other); }

private:
    std::uint64_t m_authority = 0;
    std::vector<std::uint32_t> m_subAuthorities;
};

// "S-1-5-21-…"; false with ERROR_INVALID_SID (1337) for an invalid SID.
bool ConvertSidToStringSidW(const Sid& sid, std::u16string& text);
// Accepts "S-R-A-S1-…" and the SDDL short names (SY, BA, BU, BG, WD, AU, OW, CO, LS, NS, IU, AN);
// false with ERROR_INVALID_SID otherwise.
bool ConvertStringSidToSidW(const std::u16string& text, Sid& sid);

// Well-known SIDs.
Sid SidSystem();
Sid SidAdministrators();
Sid SidUsers();
Sid SidEveryone();
Sid SidAuthenticatedUsers();

// The SID that stands for a Unix user, and back: false for a SID that names no user of this
// machine root.
Sid SidForUid(uid_t uid);
bool UidForSid(const Sid& sid, uid_t& uid);

} // namespace oslayer
