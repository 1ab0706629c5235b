#pragma once
// Security descriptors made from SDDL text (ConvertStringSecurityDescriptorToSecurityDescriptorW)
// and the access lists inside them, as the writers of access lists hold them: the owner and the
// DACL, each entry with its type, inheritance flags, rights and trustee. Revision 1 only; the
// group and the audit list are accepted and not kept.

#include "oslayer/Sid.h"
#include "oslayer/WinError.h"

#include <memory>
#include <string>
#include <vector>

namespace oslayer {

constexpr DWORD ACL_REVISION = 2;

constexpr unsigned char ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr unsigned char ACCESS_DENIED_ACE_TYPE = 1;
constexpr unsigned char OBJECT_INHERIT_ACE = 0x1;
constexpr unsigned char CONTAINER_INHERIT_ACE = 0x2;

// Rights an entry may carry (generic and file rights).
constexpr DWORD RIGHT_GENERIC_ALL = 0x10000000u;
constexpr DWORD RIGHT_GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD RIGHT_GENERIC_WRITE = 0x40000000u;
constexpr DWORD RIGHT_GENERIC_READ = 0x80000000u;
constexpr DWORD RIGHT_FILE_ALL_ACCESS = 0x001F01FFu;
constexpr DWORD RIGHT_FILE_GENERIC_READ = 0x00120089u;
constexpr DWORD RIGHT_FILE_GENERIC_WRITE = 0x00120116u;
constexpr DWORD RIGHT_FILE_GENERIC_EXECUTE = 0x001200A0u;

struct ACE {
    unsigned char type = ACCESS_ALLOWED_ACE_TYPE;
    unsigned char flags = 0;
    DWORD mask = 0;
    Sid sid;
    std::string text; // the entry as SDDL, "(A;OICI;GA;;;WD)", so that it can be kept as given
};

struct ACL {
    DWORD revision = ACL_REVISION;
    std::vector<ACE> entries;
};

struct SECURITY_DESCRIPTOR {
    Sid owner;
    bool hasOwner = false;
    ACL dacl;
    bool hasDacl = false;
    bool daclProtected = false; // "D:P…"
};

using SecurityDescriptorPtr = std::unique_ptr<SECURITY_DESCRIPTOR>;

// Parses "O:…G:…D:…S:…" (each part optional; a DACL of allow and deny entries with the flags OI,
// CI, NP, IO, ID, rights as two-letter codes or a hexadecimal mask, and a trustee as an SDDL short
// name or "S-1-…"). False with ERROR_INVALID_PARAMETER for another revision, ERROR_INVALID_ACL or
// ERROR_INVALID_SID for a text it cannot read.
bool ConvertStringSecurityDescriptorToSecurityDescriptorW(const std::u16string& text, DWORD revision,
                                                          SecurityDescriptorPtr& descriptor);

// GetSecurityDescriptorDacl: `dacl` points into the descriptor (null when it has none).
bool GetSecurityDescriptorDacl(const SECURITY_DESCRIPTOR& descriptor, bool& present, const ACL*& dacl,
                               bool& defaulted);

// InitializeAcl: an ACL without entries. False with ERROR_INVALID_PARAMETER for another revision.
bool InitializeAcl(ACL& acl, DWORD revision);

// The entries of `acl` as the DACL part of SDDL text, without "D:".
std::string AclToSddl(const ACL& acl);

// Whether the entry's trustee is one of the groups that stand for every account here (Everyone,
// Authenticated Users, Users, Interactive).
bool IsEveryoneClassSid(const Sid& sid);

} // namespace oslayer
