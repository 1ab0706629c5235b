#include "oslayer/DosDevices.h"
#include "oslayer/Drives.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/ErrorMode.h"
#include "oslayer/FileAttributes.h"
#include "oslayer/FileSystem.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/ShortPath.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace oslayer;

namespace {

std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(QueryDosDevice, DriveNamesLeadToTheResolvedDriveFolder)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("C"))); // a prepared root has its system drive
    char resolved[PATH_MAX];
    ASSERT_TRUE(::realpath(root.at("C").c_str(), resolved));
    const std::u16string expected = wide(resolved);

    char16_t buffer[512];
    for (const char16_t* name : {u"C:", u"c:"}) {
        ASSERT_EQ(QueryDosDeviceW(name, buffer, 512), expected.size() + 2);
        EXPECT_EQ(std::u16string(buffer), expected);
        EXPECT_EQ(buffer[expected.size() + 1], u'\0');
    }
    EXPECT_EQ(QueryDosDeviceW(u"C:", buffer, static_cast<DWORD>(expected.size() + 1)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    for (const char16_t* name : {u"D:", u"C", u"C:\\", u"1:"}) {
        EXPECT_EQ(QueryDosDeviceW(name, buffer, 512), 0u);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST(ShortPath, ExistingPathsAreTheirOwnShortForm)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("C"))); // a prepared root has its system drive
    std::ofstream(root.at("C/long name.txt")) << "x";
    const std::u16string path = u"C:\\long name.txt";
    char16_t buffer[64];
    EXPECT_EQ(GetShortPathNameW(path, buffer, 64), path.size());
    EXPECT_EQ(std::u16string(buffer), path);
    EXPECT_EQ(GetShortPathNameW(path, buffer, 4), path.size() + 1);
    EXPECT_EQ(GetShortPathNameW(u"C:\\missing.txt", buffer, 64), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileAttributes, ReadOnlyMapsToWritePermissionAndLinksAreLeftAlone)
{
    const std::string dir = VelmarTest::makeTempDir();
    const std::string file = dir + "/file.txt";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0664);
    ASSERT_TRUE(SetFileAttributesW(wide(file), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(modeOf(file), 0444u);
    EXPECT_TRUE(GetFileAttributesW(wide(file)) & FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesW(wide(file), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(modeOf(file), 0644u);

    // Through a link nothing changes, neither the link nor what it points at.
    ::chmod(file.c_str(), 0444);
    ASSERT_EQ(::symlink(file.c_str(), (dir + "/link").c_str()), 0);
    EXPECT_TRUE(SetFileAttributesW(wide(dir + "/link"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(modeOf(file), 0444u);

    EXPECT_FALSE(SetFileAttributesW(wide(dir + "/missing"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SetFileAttributesW(wide(dir + "/missing/deeper"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(ErrorMode, SetReturnsThePreviousMode)
{
    const unsigned original = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(original), SEM_FAILCRITICALERRORS);
}

TEST(DriveType, AFixtureSetsTheKindOfAnExistingDrive)
{
    VelmarTest::ScopedMachineRoot root;
    for (const char* folder : {"D", "drives"})
        ASSERT_EQ(::mkdir(root.at(folder).c_str(), 0755), 0);
    std::ofstream(root.at("drives/D.conf")) << "type=cdrom\nmedium=absent\n";
    std::ofstream(root.at("drives/E.conf")) << "type=cdrom\n";
    EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_NO_ROOT_DIR) << "a fixture does not make a drive";
}
