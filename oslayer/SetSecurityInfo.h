#pragma once
// Writing security descriptors of files, folders and pipes (SetNamedSecurityInfoW and
// SetSecurityInfo). An owner and a DACL become the nearest owner and mode:
//   - owner: SYSTEM and Administrators are root, a user's SID is that user. Only root gives an
//     object another owner (ERROR_INVALID_OWNER otherwise), as only a holder of the take-ownership
//     privilege may on Windows;
//   - a DACL that lets Everyone, Authenticated Users or Users write: "+rw" for all (and "+x" on
//     folders, which is traversal);
//   - a DACL that lets them read a file but not write it: "644";
//   - a DACL whose allow entries name only the owner (Owner Rights, "OW"): "u+rw,go-rwx" (and
//     "u+x" on folders), the object its owner's alone;
//   - any other DACL: "u+rw,go+r-w";
//   - an empty DACL that is not protected keeps only what the parent passes down: the parent
//     folder's choice between the two texts above ("+rw" when others may write the parent).
// On a folder, the inheritable entries (OI/CI) become its POSIX default ACL, mapped as above, so
// that what is created in it later, by any account, gets them as on Windows; a folder whose list
// has none loses its default ACL, and an inheriting folder takes its parent's.
// The applied text ("O:…D:…") is kept beside the object as oslayer/SecurityInfo.h describes, so
// that GetNamedSecurityInfoW returns it; an inheriting DACL drops the kept text. Only the object's
// owner or root sets a DACL (ERROR_ACCESS_DENIED otherwise), with one exception: an account that the
// kept DACL grants WRITE_DAC (GENERIC_ALL, as an open folder's "(A;OICI;GA;;;WD)" does) may set the
// very DACL the object has, which changes nothing (a refresh). A symbolic link is never followed:
// only its own owner changes. A pipe's descriptor is its socket file's.

#include "oslayer/SecurityInformation.h"
#include "oslayer/Files.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SecurityInfo.h"

#include <string>

namespace oslayer {

// `objectName`: a path (drive-letter paths map into the machine root) or "\\.\pipe\NAME";
// `objectType`: SE_FILE_OBJECT or SE_KERNEL_OBJECT. `owner` and `dacl` are read when
// `securityInformation` asks for them (OWNER_SECURITY_INFORMATION, DACL_SECURITY_INFORMATION with
// PROTECTED_/UNPROTECTED_DACL_SECURITY_INFORMATION); group and audit list are not kept.
// ERROR_SUCCESS or the Windows error.
DWORD SetNamedSecurityInfoW(const std::u16string& objectName, SE_OBJECT_TYPE objectType, DWORD securityInformation,
                            const Sid* owner, const Sid* group, const ACL* dacl, const ACL* sacl);

// The same through an open file handle (the object the handle holds, whatever its name names now).
DWORD SetSecurityInfo(const FileHandle& handle, SE_OBJECT_TYPE objectType, DWORD securityInformation,
                      const Sid* owner, const Sid* group, const ACL* dacl, const ACL* sacl);

// The same for an object open as `fd` (any descriptor, O_PATH too) that is an entry of the folder
// open as `folderFd`, which decides what an inheriting DACL gets. Neither is reached by name
// again, so a walk of a tree that other accounts can change acts on what it opened and checked.
DWORD SetSecurityInfoByDescriptor(int fd, int folderFd, DWORD securityInformation, const Sid* owner, const ACL* dacl);

// The same for an object that stood before the caller came, which the caller did not make now:
// what the parent passes down never widens it. An inheriting DACL keeps no mode bit the object
// lacks, and on a folder no more of what it passes down than it passed down before; a DACL of
// its own applies as SetSecurityInfoByDescriptor applies it.
DWORD SetSecurityInfoOnExisting(int fd, int folderFd, DWORD securityInformation, const Sid* owner, const ACL* dacl);

} // namespace oslayer
