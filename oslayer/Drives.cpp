#include "oslayer/Drives.h"

#include "oslayer/MachineRoot.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace oslayer {

namespace {

bool isSlash(char16_t c) { return c == u'\\' || c == u'/'; }

// /proc/mounts writes blanks and backslashes in paths as three octal digits.
std::string unescapeMountField(const std::string& field)
{
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool holds(const std::string& mountPoint, const std::string& path)
{
    if (mountPoint == "/")
        return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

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
    const std::string name = node.substr(node.find_last_of('/') + 1);
    const std::string sys = "/sys/class/block/" + name;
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
    char resolved[PATH_MAX];
    const std::string folder = DriveFolder(static_cast<char>(rootPath[0]));
    if (!realpath(folder.c_str(), resolved))
        return DRIVE_NO_ROOT_DIR;
    const std::string path = resolved;
    std::ifstream mounts("/proc/mounts");
    std::string line, best, bestDevice, bestType;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type))
            continue;
        mountPoint = unescapeMountField(mountPoint);
        // Later mounts on the same point hide the earlier ones.
        if (holds(mountPoint, path) && mountPoint.size() >= best.size()) {
            best = mountPoint;
            bestDevice = unescapeMountField(device);
            bestType = type;
        }
    }
    if (best.empty())
        return DRIVE_UNKNOWN;
    return DriveTypeOfMount(bestDevice, bestType);
}

} // namespace oslayer
