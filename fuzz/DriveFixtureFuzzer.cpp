// Drive fixture files of any bytes (<root>/drives/D.conf) in a machine root of this process
// whose drive D: exists: the fixture is read, and the drive is asked what the fixture changes
// (volume facts, free space, the writability request). The mount table the volume facts also
// read is the kernel's, which no fixture supplies.

#include "common/FuzzSupport.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"
#include "oslayer/Volumes.h"

#include <filesystem>
#include <string>

namespace {

using namespace oslayer;
using VelmarFuzz::check;

void checkFixture(const DriveFixture& fixture)
{
    if (fixture.hasDriveType)
        check(fixture.driveType <= 6 && fixture.driveType != 1, "a drive type is one the fixture names");
    else
        check(fixture.driveType == 0, "no type without a type line");
    if (fixture.hasDriveType && fixture.driveType == 5)
        check(fixture.writeProtected, "a CD drive is always write-protected");
    if (!fixture.hasFileSystem)
        check(fixture.fileSystem.empty(), "no file system without a file-system line");
}

void askDrive(const DriveFixture& fixture)
{
    std::u16string volumeName, fileSystem;
    DWORD serial = 0, maxComponent = 0, flags = 0;
    const bool facts = GetVolumeInformationW(u"D:\\", &volumeName, &serial, &maxComponent, &flags, &fileSystem);
    if (fixture.mediumMissing) {
        check(!facts && GetLastError() == ERROR_NOT_READY, "an empty drive is not ready");
    } else if (facts) {
        check(!fixture.writeProtected || (flags & FILE_READ_ONLY_VOLUME), "a protected drive reads as read-only");
        if (fixture.hasFileSystem)
            check(fileSystem == Utf8ToUtf16(fixture.fileSystem), "the fixture names the file system");
    }
    std::uint64_t available = 0, total = 0, free = 0;
    const bool space = GetDiskFreeSpaceExW(u"D:\\", &available, &total, &free);
    check(!fixture.mediumMissing || !space, "an empty drive has no free space to tell");

    const VolumeHandle volume = OpenVolumeW(u"\\\\.\\D:");
    check(volume.isValid(), "the drive opens as a volume");
    DWORD returned = 1;
    const bool writable = DeviceIoControl(volume, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned);
    check(returned == 0, "the request returns no bytes");
    if (fixture.mediumMissing || fixture.writeProtected)
        check(!writable, "an empty or protected drive is not writable");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& root = VelmarFuzz::machineRoot();
    std::filesystem::create_directories(root + "/drives");
    std::filesystem::create_directories(root + "/D");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::writeScratchFile("machine/drives/D.conf", data, size);
    const DriveFixture fixture = ReadDriveFixture('D');
    checkFixture(fixture);
    const DriveFixture lower = ReadDriveFixture('d');
    check(lower.driveType == fixture.driveType && lower.fileSystem == fixture.fileSystem &&
              lower.mediumMissing == fixture.mediumMissing && lower.writeProtected == fixture.writeProtected,
          "the letter's case does not matter");
    askDrive(fixture);
    return 0;
}
