#pragma once
// GetDriveTypeW: what kind of medium holds a drive root. "X:\" is the machine root's X folder;
// its kind is the one its drive fixture names (see Volumes.h), else that of the mount that holds
// the folder (MountTable.h): iso9660 and udf are CD-ROM, tmpfs and ramfs a RAM disk, network file
// systems remote, a block device the kernel marks removable removable, anything else fixed.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

constexpr DWORD DRIVE_UNKNOWN = 0;
constexpr DWORD DRIVE_NO_ROOT_DIR = 1;
constexpr DWORD DRIVE_REMOVABLE = 2;
constexpr DWORD DRIVE_FIXED = 3;
constexpr DWORD DRIVE_REMOTE = 4;
constexpr DWORD DRIVE_CDROM = 5;
constexpr DWORD DRIVE_RAMDISK = 6;

// `rootPath` is a drive letter, a colon and one "\" or "/" ("C:\"); anything else, and a drive
// whose folder does not exist, is DRIVE_NO_ROOT_DIR.
DWORD GetDriveTypeW(const std::u16string& rootPath);

// The kind of a mount given by its /proc/mounts fields (device and file-system type).
DWORD DriveTypeOfMount(const std::string& device, const std::string& fileSystem);

} // namespace oslayer
