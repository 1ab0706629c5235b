#include "oslayer/AtomicFile.h"
#include "oslayer/Drives.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/MountTable.h"
#include "oslayer/Utf.h"
#include "oslayer/Volumes.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace oslayer;

namespace {

std::uint64_t dfNumber(const std::string& field, const std::string& path)
{
    std::istringstream out(VelmarTest::runShell("df -B1 --output=" + field + " '" + path + "' | tail -n 1"));
    std::uint64_t value = 0;
    out >> value;
    return value;
}

std::string dfText(const std::string& field, const std::string& path)
{
    std::istringstream out(VelmarTest::runShell("df --output=" + field + " '" + path + "' | tail -n 1"));
    std::string value;
    out >> value;
    return value;
}

void writeFixture(const VelmarTest::ScopedMachineRoot& root, char letter, const std::string& text)
{
    ASSERT_TRUE(CreateDirectories(root.at("drives")));
    ASSERT_TRUE(CreateDirectories(root.at(std::string(1, letter))));
    ASSERT_EQ(WriteFileAtomically(root.at(std::string("drives/") + letter + ".conf"), text), ERROR_SUCCESS);
}

} // namespace

TEST(Drives, LogicalDrivesAreTheLetterFoldersAndAlwaysC)
{
    VelmarTest::ScopedMachineRoot root;
    for (const char* folder : {"D", "Z", "x", "AB"})
        ASSERT_TRUE(CreateDirectories(root.at(folder)));
    char16_t buffer[64];
    const DWORD length = GetLogicalDriveStringsW(64, buffer);
    EXPECT_EQ(std::u16string(buffer, length), std::u16string(u"C:\\\0D:\\\0Z:\\\0", 12));
    EXPECT_EQ(GetLogicalDriveStringsW(5, buffer), 13u);
}

TEST(Drives, FreeSpaceAndFileSystemAreThoseOfTheHoldingMount)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("C/Program Files")));
    const std::string folder = root.at("C/Program Files");
    std::uint64_t available = 0, total = 0, free = 0;
    // Other processes write to the same disk: the answer must lie between two df readings.
    bool between = false;
    for (int attempt = 0; attempt < 5 && !between; ++attempt) {
        const std::uint64_t before = dfNumber("avail", folder);
        ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\Program Files", &available, &total, &free)) << GetLastError();
        const std::uint64_t after = dfNumber("avail", folder);
        between = available >= std::min(before, after) && available <= std::max(before, after);
    }
    EXPECT_TRUE(between) << available;
    EXPECT_EQ(total, dfNumber("size", folder));
    EXPECT_GE(free, available);

    std::u16string fileSystem;
    DWORD flags = 0, maxComponent = 0;
    ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, nullptr, &maxComponent, &flags, &fileSystem));
    EXPECT_EQ(Utf16ToUtf8(fileSystem), dfText("fstype", folder));
    EXPECT_EQ(maxComponent, 255u);
    EXPECT_TRUE(flags & FILE_CASE_PRESERVED_NAMES);

    EXPECT_FALSE(GetDiskFreeSpaceExW(u"Q:\\", &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Drives, FixtureDrivesActAsTheirDevices)
{
    VelmarTest::ScopedMachineRoot root;
    writeFixture(root, 'D', "type=cdrom\nmedium=absent\n");
    writeFixture(root, 'E', "type=cdrom\nfilesystem=CDFS\n");
    writeFixture(root, 'F', "type=removable\nwritable=no\n");
    ASSERT_TRUE(CreateDirectories(root.at("C")));

    const DriveFixture d = ReadDriveFixture('d');
    EXPECT_TRUE(d.hasDriveType);
    EXPECT_EQ(d.driveType, 5u);
    EXPECT_TRUE(d.mediumMissing);

    struct Case {
        const char16_t* root;
        DWORD volumeError;   // GetVolumeInformationW, GetDiskFreeSpaceExW
        std::string fileSystem;
        DWORD writableError; // the volume's IOCTL_DISK_IS_WRITABLE
    };
    const std::string native = dfText("fstype", root.path());
    const Case cases[] = {
        {u"D:\\", ERROR_NOT_READY, "", ERROR_NOT_READY},
        {u"E:\\", ERROR_SUCCESS, "CDFS", ERROR_WRITE_PROTECT},
        {u"F:\\", ERROR_SUCCESS, native, ERROR_WRITE_PROTECT},
        {u"C:\\", ERROR_SUCCESS, native, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        const std::u16string drive = c.root;
        SCOPED_TRACE(Utf16ToUtf8(drive));
        std::u16string fileSystem;
        DWORD flags = 0;
        SetLastError(0);
        EXPECT_EQ(GetVolumeInformationW(drive, nullptr, nullptr, nullptr, &flags, &fileSystem),
                  c.volumeError == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.volumeError);
        EXPECT_EQ(Utf16ToUtf8(fileSystem), c.fileSystem);
        if (c.volumeError == ERROR_SUCCESS) {
            EXPECT_EQ((flags & FILE_READ_ONLY_VOLUME) != 0, c.writableError == ERROR_WRITE_PROTECT);
        }
        std::uint64_t available = 1, total = 1;
        SetLastError(0);
        EXPECT_EQ(GetDiskFreeSpaceExW(drive, &available, &total, nullptr), c.volumeError == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.volumeError);

        VolumeHandle volume = OpenVolumeW(u"\\\\.\\" + drive.substr(0, 2));
        ASSERT_TRUE(volume.isValid());
        SetLastError(0);
        EXPECT_EQ(DeviceIoControl(volume, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, nullptr),
                  c.writableError == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.writableError);
    }

    // The drive kind follows the fixture, whatever mount holds the folder.
    EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeW(u"e:/"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeW(u"F:\\"), DRIVE_REMOVABLE);

    EXPECT_FALSE(OpenVolumeW(u"\\\\.\\Q:").isValid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(OpenVolumeW(u"C:\\").isValid());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(Drives, MountTableFindsTheDeepestMount)
{
    MountEntry proc;
    ASSERT_TRUE(FindMountOf("/proc/self", proc));
    EXPECT_EQ(proc.mountPoint, "/proc");
    EXPECT_EQ(proc.fileSystem, "proc");
    MountEntry root;
    ASSERT_TRUE(FindMountOf("/", root));
    EXPECT_EQ(root.mountPoint, "/");
    EXPECT_FALSE(FindMountOf("/no/such/path", root));
}
