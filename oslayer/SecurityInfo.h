#pragma once
// Reading security descriptors of files, folders and pipes (GetNamedSecurityInfoW and its SDDL
// text form).
//
// Where a descriptor was set through the layer, its SDDL text is kept in the machine root, keyed
// by the object's identity: <root>/security/<device>-<inode>.sddl, two lines, "uid=U mode=OOOO"
// (the owner and permission bits the object had when the text was applied, mode in octal) and the
// SDDL text. The kept text is returned while the object still has that owner and mode, and only
// when the store file belongs to root, to the owner of the machine root or to the object's owner.
// Otherwise the descriptor is built from the owner and mode: owner and group as SIDs (root is SY,
// group root BA, any other group BU), and a protected DACL granting the owner ("OW") and everyone
// ("WD") what the owner and other bits allow (FA, FR, FW, FX). Group bits are not shown.

#include "oslayer/SecurityInformation.h"
#include "oslayer/Sid.h"
#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

enum SE_OBJECT_TYPE : DWORD {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
    SE_SERVICE = 2,
    SE_REGISTRY_KEY = 4,
    SE_KERNEL_OBJECT = 6,
};

constexpr DWORD SDDL_REVISION_1 = 1;

// The parts of a descriptor, each in SDDL form without its prefix ("SY", "P(A;;FA;;;OW)").
struct SecurityDescriptor {
    std::string owner;
    std::string group;
    std::string dacl;
    bool hasOwner = false;
    bool hasGroup = false;
    bool hasDacl = false;
};

// A SID as SDDL writes it: "SY" and "BA" for SYSTEM and Administrators, else the S-1-… form.
std::string SddlSidText(const Sid& sid);

// The file a security object names: a pipe ("\\.\pipe\NAME") maps to its socket, anything else is
// a path with drive letters mapped into the machine root.
std::string SecurityObjectPath(const std::u16string& objectName);

// `objectName`: a path (a drive-letter path maps into the machine root) or "\\.\pipe\NAME";
// `objectType`: SE_FILE_OBJECT or SE_KERNEL_OBJECT (others: ERROR_NOT_SUPPORTED). Fills the parts
// asked for in `securityInformation`. ERROR_SUCCESS or the error of reaching the object.
DWORD GetNamedSecurityInfoW(const std::u16string& objectName, SE_OBJECT_TYPE objectType, DWORD securityInformation,
                            SecurityDescriptor& descriptor);

// "O:…G:…D:…" with the parts asked for that the descriptor holds. False with
// ERROR_INVALID_PARAMETER for another revision than SDDL_REVISION_1.
bool ConvertSecurityDescriptorToStringSecurityDescriptorW(const SecurityDescriptor& descriptor, DWORD revision,
                                                          DWORD securityInformation, std::u16string& text);

// Where the kept SDDL text of the existing object at `path` lives (for the writer); false when
// the object does not exist.
bool KeptSecurityLocation(const std::string& path, std::string& storePath);

} // namespace oslayer
