#pragma once
// A folder that belongs to one account and bears its name in a folder where every account makes
// entries (a sticky folder of root's: the machine's C/Users, /tmp): the account's profile, its
// runtime folder. Another account can make an entry at that name first; the owner never uses it
// (it is not its own), and root gives the name back to the owner.

#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <string>
#include <sys/types.h>

namespace oslayer {

// The folder, and the start of the names, of an account's runtime folder when no runtime folder of
// its session is at hand: <kRuntimeParent>/<kRuntimeFolderPrefix><uid>.
constexpr const char* kRuntimeParent = "/tmp";
constexpr const char* kRuntimeFolderPrefix = "velmar-runtime-";

// Whether `name` in the folder open as `parentFd` is `owner`'s own folder: a folder, not a link,
// owned by `owner` (its mode is the owner's business).
bool IsAccountFolderAt(int parentFd, const std::string& name, uid_t owner);

// At effective uid 0, in a folder of root's (open as `parentFd`) that no other account can rename
// root's entries in (sticky, or not writable by group or others): makes `name` `owner`'s own folder
// (mode 0700) unless it already is. Whatever else stands at the name (another account's folder or
// file, a link) is moved aside first, renamed within the folder to a fresh hidden name, which
// follows no link and enters nothing; then the folder is made as root, closed to others, and given
// to `owner` through its descriptor, so that no other account can take or fill it meanwhile.
// ERROR_SUCCESS when the name is `owner`'s folder afterwards; ERROR_ACCESS_DENIED when this process
// is not root's or the folder is not as above; else the error of the step that failed.
DWORD TakeBackAccountFolder(int parentFd, const std::string& name, uid_t owner, gid_t group);

// At effective uid 0, in a folder of root's (open as `parentFd`) as for TakeBackAccountFolder: opens
// the machine's folder `relative` ("/"-separated plain names) below it, each folder on the way
// root's own and closed to others' writes (owner root, not writable by group or others), never
// entered through a link. A missing folder is made (mode 0755); whatever else stands at a name (a
// folder of another account or one that others may write, a file, a link) is moved aside as
// TakeBackAccountFolder moves it and the folder is made anew. `opened` holds the last folder.
// ERROR_SUCCESS; ERROR_BAD_PATHNAME for a name that is not plain; ERROR_ACCESS_DENIED when this
// process is not root's or the folder is not as above; else the error of the step that failed.
DWORD TakeBackMachineFolder(int parentFd, const std::string& relative, UniqueFd& opened);

// At effective uid 0: every profile below the machine root's C/Users and every runtime folder in
// kRuntimeParent that bears an account's name (or number) but is not that account's own folder is
// given back to it (TakeBackAccountFolder). Names of no account are left as they are. Done when
// root prepares the machine root (MachineRoot.h).
void TakeBackAccountFolders(const std::string& usersFolder);

} // namespace oslayer
