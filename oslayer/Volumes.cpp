#include "oslayer/Volumes.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/Drives.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/MountTable.h"
#include "oslayer/NativePath.h"
#include "oslayer/Utf.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace oslayer {

namespace {

unsigned driveTypeOf(const std::string& name, bool& known)
{
    static const struct {
        const char* name;
        unsigned type;
    } kinds[] = {{"unknown", DRIVE_UNKNOWN}, {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},
                 {"remote", DRIVE_REMOTE},   {"cdrom", DRIVE_CDROM},         {"ramdisk", DRIVE_RAMDISK}};
    for (const auto& k : kinds)
        if (name == k.name) {
            known = true;
            return k.type;
        }
    known = false;
    return 0;
}

// The drive letter of a path inside the machine root's drive folders; 0 for another path.
char driveLetterOf(const std::string& mapped)
{
    const std::string root = MachineRoot() + "/";
    if (mapped.compare(0, root.size(), root) != 0 || mapped.size() < root.size() + 1)
        return 0;
    const char letter = mapped[root.size()];
    const bool endsThere = mapped.size() == root.size() + 1 || mapped[root.size() + 1] == '/';
    return (letter >= 'A' && letter <= 'Z' && endsThere) ? letter : 0;
}

// The folder a drive root or path stands for; C: falls back to the machine root while its folder
// does not exist yet.
std::string folderFor(const std::u16string& path, char& letter)
{
    std::string mapped = MapWindowsPath(Utf16ToUtf8(path));
    while (mapped.size() > 1 && mapped.back() == '/')
        mapped.pop_back();
    letter = driveLetterOf(mapped);
    if (letter == 'C' && mapped == DriveFolder('C') && !IsFolder(mapped))
        return MachineRoot();
    return mapped;
}

bool failWith(DWORD error)
{
    SetLastError(error);
    return false;
}

} // namespace

DriveFixture ReadDriveFixture(char letter)
{
    DriveFixture fixture;
    std::string text;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (ReadWholeFile(MachineRootPath(std::string("drives/") + upper + ".conf"), text) != ERROR_SUCCESS)
        return fixture;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "type") {
            fixture.driveType = driveTypeOf(value, fixture.hasDriveType);
        } else if (key == "filesystem") {
            fixture.hasFileSystem = true;
            fixture.fileSystem = value;
        } else if (key == "medium") {
            fixture.mediumMissing = value == "absent";
        } else if (key == "writable") {
            fixture.writeProtected = value == "no";
        }
    }
    if (fixture.hasDriveType && fixture.driveType == DRIVE_CDROM)
        fixture.writeProtected = true;
    return fixture;
}

DWORD GetLogicalDriveStringsW(DWORD bufferLength, char16_t* buffer)
{
    std::u16string list;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (letter == 'C' || IsFolder(DriveFolder(letter))) {
            list += static_cast<char16_t>(letter);
            list += u":\\";
            list += u'\0';
        }
    }
    if (!buffer || bufferLength < list.size() + 1)
        return static_cast<DWORD>(list.size() + 1);
    list.copy(buffer, list.size());
    buffer[list.size()] = u'\0';
    return static_cast<DWORD>(list.size());
}

bool GetDiskFreeSpaceExW(const std::u16string& directory, std::uint64_t* freeBytesAvailableToCaller,
                         std::uint64_t* totalNumberOfBytes, std::uint64_t* totalNumberOfFreeBytes)
{
    char letter = 0;
    const std::string folder = folderFor(directory, letter);
    if (letter && ReadDriveFixture(letter).mediumMissing)
        return failWith(ERROR_NOT_READY);
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (freeBytesAvailableToCaller)
        *freeBytesAvailableToCaller = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (totalNumberOfBytes)
        *totalNumberOfBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    if (totalNumberOfFreeBytes)
        *totalNumberOfFreeBytes = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    return true;
}

bool GetVolumeInformationW(const std::u16string& rootPath, std::u16string* volumeName, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, std::u16string* fileSystemName)
{
    char letter = 0;
    const std::string folder = folderFor(rootPath, letter);
    const DriveFixture fixture = letter ? ReadDriveFixture(letter) : DriveFixture {};
    if (fixture.mediumMissing)
        return failWith(ERROR_NOT_READY);
    struct statvfs vfs {};
    MountEntry mount;
    if (::statvfs(folder.c_str(), &vfs) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!FindMountOf(folder, mount))
        return failWith(ERROR_UNRECOGNIZED_VOLUME);
    if (volumeName)
        volumeName->clear();
    if (serialNumber)
        *serialNumber = static_cast<DWORD>(vfs.f_fsid);
    if (maximumComponentLength)
        *maximumComponentLength = static_cast<DWORD>(vfs.f_namemax);
    if (fileSystemFlags) {
        *fileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        if ((vfs.f_flag & ST_RDONLY) || fixture.writeProtected)
            *fileSystemFlags |= FILE_READ_ONLY_VOLUME;
    }
    if (fileSystemName)
        *fileSystemName = Utf8ToUtf16(fixture.hasFileSystem ? fixture.fileSystem : mount.fileSystem);
    return true;
}

VolumeHandle OpenVolumeW(const std::u16string& volumePath)
{
    VolumeHandle volume;
    const bool wellFormed = volumePath.size() == 6 && volumePath.compare(0, 4, u"\\\\.\\") == 0 &&
                            volumePath[5] == u':' && volumePath[4] < 0x80 &&
                            std::isalpha(static_cast<unsigned char>(volumePath[4]));
    if (!wellFormed) {
        SetLastError(ERROR_INVALID_NAME);
        return volume;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(volumePath[4])));
    const std::string folder = letter == 'C' && !IsFolder(DriveFolder('C')) ? MachineRoot() : DriveFolder(letter);
    volume.m_fd.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!volume.m_fd.isValid()) {
        SetLastErrorFromErrno();
        return volume;
    }
    volume.m_letter = letter;
    return volume;
}

bool DeviceIoControl(const VolumeHandle& volume, DWORD ioControlCode, const void*, DWORD, void*, DWORD,
                     DWORD* bytesReturned)
{
    if (bytesReturned)
        *bytesReturned = 0;
    if (!volume.isValid())
        return failWith(ERROR_INVALID_HANDLE);
    if (ioControlCode != IOCTL_DISK_IS_WRITABLE)
        return failWith(ERROR_INVALID_FUNCTION);
    const DriveFixture fixture = ReadDriveFixture(volume.letter());
    if (fixture.mediumMissing)
        return failWith(ERROR_NOT_READY);
    struct statvfs vfs {};
    if (::fstatvfs(volume.fd(), &vfs) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if ((vfs.f_flag & ST_RDONLY) || fixture.writeProtected)
        return failWith(ERROR_WRITE_PROTECT);
    return true;
}

} // namespace oslayer
