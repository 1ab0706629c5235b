#include "oslayer/Drives.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/MountTable.h"
#include "oslayer/NativePath.h"
#include "oslayer/Volumes.h"

#include <cctype>
#include <climits>
#include <fstream>

namespace oslayer {

namespace {

bool isSlash(char16_t c) { return c == u'\\' || c == u'/'; }

bool readFlag(const std::string& file)
{
    std::ifstream in(file);
    char c = 0;
    return in >> c && c == '1';
}

bool isRemovableBlockDevice(const std::string& device)
{
    if (device.compare(0, 5, "/dev/") != 0)
        return false;
    char resolved[PATH_MAX];
    const std::string node = realpath(device.c_str(), resolved) ? std::string(resolved) : device;
    const std::string sys = "/sys/class/block/" + NameOf(node);
    // A partition's own folder has no flag; its disk's folder (the parent) has.
    return readFlag(sys + "/removable") || readFlag(sys + "/../removable");
}

} // namespace

DWORD DriveTypeOfMount(const std::string& device, const std::string& fileSystem)
{
    if (fileSystem == "iso9660" || fileSystem == "udf")
        return DRIVE_CDROM;
    if (fileSystem == "tmpfs" || fileSystem == "ramfs")
        return DRIVE_RAMDISK;
    static const char* const remote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                         "ceph", "glusterfs", "fuse.sshfs"};
    for (const char* kind : remote)
        if (fileSystem == kind)
            return DRIVE_REMOTE;
    return isRemovableBlockDevice(device) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

DWORD GetDriveTypeW(const std::u16string& rootPath)
{
    if (rootPath.size() != 3 || rootPath[1] != u':' || !isSlash(rootPath[2]) || rootPath[0] > 0x7F ||
        !std::isalpha(static_cast<unsigned char>(rootPath[0])))
        return DRIVE_NO_ROOT_DIR;
    const char letter = static_cast<char>(rootPath[0]);
    const std::string folder = DriveFolder(letter);
    if (!IsFolder(folder))
        return DRIVE_NO_ROOT_DIR;
    // A drive given the traits of a device no test can mount is that device, whatever holds
    // its folder.
    const DriveFixture fixture = ReadDriveFixture(letter);
    if (fixture.hasDriveType)
        return fixture.driveType;
    MountEntry mount;
    if (!FindMountOf(folder, mount))
        return DRIVE_UNKNOWN;
    return DriveTypeOfMount(mount.source, mount.fileSystem);
}

} // namespace oslayer
