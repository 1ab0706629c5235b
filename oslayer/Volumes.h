#pragma once
// Drives and volumes: the drive list (GetLogicalDriveStringsW), free space
// (GetDiskFreeSpaceExW), volume facts (GetVolumeInformationW) and the volume device "\\.\X:" with
// its writability request. Drive X: is the machine root's folder X/ (C: is always listed); sizes
// and the file system are those of the mount that holds the folder.
//
// A drive can be given the traits of a device a test cannot mount through <root>/drives/X.conf,
// lines of "key=value":
//   type=removable|fixed|remote|cdrom|ramdisk|unknown   the drive kind
//   filesystem=NAME                                     the file-system name reported
//   medium=absent                                       an empty drive: queries give ERROR_NOT_READY
//   writable=no                                         write-protected (a CD drive always is)

#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <cstdint>
#include <string>

namespace oslayer {

// What a drive's fixture file says. `driveType` is one of the DRIVE_* kinds of Drives.h and only
// meaningful when `hasDriveType`.
struct DriveFixture {
    bool hasDriveType = false;
    unsigned driveType = 0;
    bool hasFileSystem = false;
    std::string fileSystem;
    bool mediumMissing = false;
    bool writeProtected = false;
};

// The fixture of drive `letter` (an empty one when there is no file).
DriveFixture ReadDriveFixture(char letter);

// "C:\<NUL>D:\<NUL>…<NUL>": the letters A-Z whose folder exists, and C. Returns the length
// without the final NUL, or, when `bufferLength` (characters) is too small, the length needed
// with it.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, char16_t* buffer);

// Free space of the volume that holds `directory` (a drive path or a path of this system): bytes
// the caller may use, total bytes, free bytes; each output may be null. ERROR_NOT_READY for a
// drive without medium, else the error of the query.
bool GetDiskFreeSpaceExW(const std::u16string& directory, std::uint64_t* freeBytesAvailableToCaller,
                         std::uint64_t* totalNumberOfBytes, std::uint64_t* totalNumberOfFreeBytes);

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;

// Facts of the volume whose root is `rootPath` ("X:\"); every output may be null. The label is
// empty; the serial number comes from the file-system id.
bool GetVolumeInformationW(const std::u16string& rootPath, std::u16string* volumeName, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, std::u16string* fileSystemName);

constexpr DWORD IOCTL_DISK_IS_WRITABLE = 0x00070024;

// An opened volume device.
class VolumeHandle {
public:
    bool isValid() const { return m_fd.isValid(); }
    char letter() const { return m_letter; }
    int fd() const { return m_fd.get(); }
    void close() { m_fd.reset(); }

private:
    friend VolumeHandle OpenVolumeW(const std::u16string&);
    UniqueFd m_fd; // the drive folder, as a path descriptor
    char m_letter = 0;
};

// Opens "\\.\X:" (an empty drive opens too). An invalid handle with the last error:
// ERROR_FILE_NOT_FOUND (2) when the drive does not exist, ERROR_INVALID_NAME for another text.
VolumeHandle OpenVolumeW(const std::u16string& volumePath);

// IOCTL_DISK_IS_WRITABLE only (others: ERROR_INVALID_FUNCTION): true for a writable medium;
// ERROR_WRITE_PROTECT (19) for a read-only one, ERROR_NOT_READY (21) for an empty drive.
bool DeviceIoControl(const VolumeHandle& volume, DWORD ioControlCode, const void* inBuffer, DWORD inSize,
                     void* outBuffer, DWORD outSize, DWORD* bytesReturned);

} // namespace oslayer
