#pragma once
// Paths that come from outside (requests to the privileged service) resolved without following
// links: a path is kept only when, after its "." and ".." are folded, it lies below one of the
// machine root's drive folders (<root>/<letter>/…), and every folder on the way is opened with
// O_NOFOLLOW from the drive folder down, so that an account that can write one of those folders
// cannot steer the service elsewhere with a link.

#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace oslayer {

// Maps a drive-letter path into the machine root ("X:\a" → <root>/X/a, every "\" → "/"), folds
// "." and ".." and removes repeated "/". ERROR_BAD_PATHNAME for a relative path;
// ERROR_ACCESS_DENIED for a path that is not below a drive folder once folded (the drive folder
// itself included).
DWORD FoldConfinedPath(const std::string& outside, std::string& folded);

// Opens the folder that holds the last component of a folded path, walking from its drive
// folder with O_NOFOLLOW; `name` gets the last component. ERROR_CANT_RESOLVE_FILENAME when a
// folder on the way is a link, ERROR_PATH_NOT_FOUND when one is missing.
DWORD OpenParentNoFollow(const std::string& folded, UniqueFd& parent, std::string& name);

// Creates the folder `folded` and its missing parents (mode 0755) on the same walk. ERROR_SUCCESS
// when the last folder was made now, ERROR_ALREADY_EXISTS when it was there, ERROR_FILE_EXISTS
// when something else holds a name on the way, ERROR_CANT_RESOLVE_FILENAME for a link on the way
// or at the end, else the error of the creation. On success `folder` and `parent` hold the folder
// and the folder above it. With `onlyOwner`, a folder below the drive folder that stands and
// belongs to another account ends the walk before anything is made: ERROR_NOT_OWNER.
DWORD CreateFolderChainNoFollow(const std::string& folded, UniqueFd& folder, UniqueFd& parent,
                                uid_t onlyOwner = static_cast<uid_t>(-1));

// Walks the absolute Linux path `path` from "/" (no "." or ".." components), opening every folder
// with O_NOFOLLOW, as far as the folders exist: `deepest` gets the deepest existing folder,
// `parent` the one above it (invalid for "/"), `missing` the names below `deepest` that do not
// exist (empty when the whole path does). ERROR_BAD_PATHNAME for a relative path or a "." or ".."
// component, ERROR_CANT_RESOLVE_FILENAME when an existing component is a link, ERROR_DIRECTORY
// when one is something other than a folder, else the error of the open.
DWORD OpenDeepestFolderNoFollow(const std::string& path, UniqueFd& deepest, UniqueFd& parent,
                                std::vector<std::string>& missing);

// Opens the regular file at the absolute Linux path `path` (no "." or ".." components) for
// reading with the rights of the process that runs it: every folder from "/" is entered without
// following a link (O_PATH: entering asks only for the right to pass), and the file itself is
// first looked at without being opened, so that a FIFO or a device is refused before any open
// that could wait or act. ERROR_BAD_PATHNAME for a relative path or a "." or ".." component,
// ERROR_CANT_RESOLVE_FILENAME for a link on the way or at the end, ERROR_ACCESS_DENIED for
// anything but a regular file (or an open the rights refuse), else the error of the walk.
DWORD OpenRegularFileForReadingNoFollow(const std::string& path, UniqueFd& file);

// Whether any existing component of a folded path is a link (read without following any of
// them); the last one counts only with `includeLast`.
bool ConfinedPathMeetsLink(const std::string& folded, bool includeLast = true);

// Creates `relative` below the open folder `folderFd`, as an entry that comes from outside (a
// package's file name): "/"-separated plain names, none empty, "." or "..", no NUL, not starting
// with "/" (else ERROR_BAD_PATHNAME). Every folder on the way is made when missing (mode 0755) and
// opened with O_NOFOLLOW; the last name becomes a folder (`asFolder`, made or found) or a regular
// file opened for writing and emptied (made with NewFileMode's mode). ERROR_CANT_RESOLVE_FILENAME for a link
// on the way or at the end; ERROR_DIRECTORY for something other than a folder on the way or where
// the folder should be; ERROR_ACCESS_DENIED for a folder or anything but a regular file where the
// file should be. On success `created` holds the folder or the file.
DWORD CreateBelowFolderNoFollow(int folderFd, const std::string& relative, bool asFolder, UniqueFd& created);

// The mode a new file named `name` is made with: a program, named with ".exe" (any case), may be
// run, as Windows runs a program by its name (0755); any other file 0644. Both less the umask.
unsigned NewFileMode(const std::string& name);

// A path that reaches `name` inside the open folder `folderFd` without resolving the folders
// above it again ("/proc/self/fd/<fd>/<name>"), for calls that take a path.
std::string PathBelowDescriptor(int folderFd, const std::string& name);

} // namespace oslayer
