// Share modes and file access lists of the stand-in layer.
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSecurity.h"
#include "oslayer/ShareMode.h"
#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace oslayer;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void touch(const std::string& path, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, mode);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

} // namespace

TEST(ShareMode, SecondHolderIsRefusedUntilTheFirstCloses)
{
    const std::string path = VelmarTest::makeTempDir() + "/held.txt";
    const int first = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    const int second = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(DenyFileSharing(first), ERROR_SUCCESS);
    EXPECT_EQ(DenyFileSharing(first), ERROR_SUCCESS) << "the holder may ask again";
    EXPECT_EQ(DenyFileSharing(second), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ::close(first);
    EXPECT_EQ(DenyFileSharing(second), ERROR_SUCCESS);
    ::close(second);

    const int readOnly = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(DenyFileSharing(readOnly), ERROR_INVALID_HANDLE) << "needs a descriptor for writing";
    ::close(readOnly);
    EXPECT_EQ(DenyFileSharing(-1), ERROR_INVALID_HANDLE);
}

TEST(FileSecurity, DaclBecomesTheNearestMode)
{
    const mode_t oldMask = ::umask(022);
    const std::string dir = VelmarTest::makeTempDir();
    struct Case {
        const char* sddl;
        DWORD information;
        bool folder;
        mode_t expected;
    };
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD unprot = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
    const Case cases[] = {
        {"D:(A;;GA;;;OW)", prot, false, 0600},
        {"D:(A;;GA;;;OW)", prot, true, 0700},
        {"D:(A;OICI;GA;;;WD)", prot, false, 0666},
        {"D:(A;OICI;GA;;;WD)", prot, true, 0777},
        {"D:", unprot, false, 0644},
        {"D:", unprot, true, 0755},
        {"D:", prot, false, 0},
        {"D:(A;;FR;;;OW)", unprot, false, 0644},
        {"D:P(A;;GRGW;;;OW)(A;;GR;;;WD)", DACL_SECURITY_INFORMATION, false, 0644},
        {"D:PAI(A;;GRGX;;;WD)", DACL_SECURITY_INFORMATION, true, 0555},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/object" + std::to_string(n++);
        if (c.folder)
            ASSERT_EQ(::mkdir(path.c_str(), 0711), 0);
        else
            touch(path, 0200);
        EXPECT_EQ(SetFileDaclFromSddl(path, c.sddl, c.information), ERROR_SUCCESS) << c.sddl;
        EXPECT_EQ(modeOf(path), c.expected) << c.sddl << (c.folder ? " on a folder" : "");
    }
    ::umask(oldMask);
}

TEST(FileSecurity, RefusesWhatItCannotApply)
{
    const std::string dir = VelmarTest::makeTempDir();
    const std::string file = dir + "/file";
    touch(file, 0640);
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    struct Case {
        std::string path;
        const char* sddl;
        DWORD information;
        DWORD error;
    };
    ASSERT_EQ(::symlink(file.c_str(), (dir + "/link").c_str()), 0);
    const Case cases[] = {
        {file, "O:BAD:(A;;GA;;;WD)", prot, ERROR_INVALID_SECURITY_DESCR},
        {file, "D:(D;;GA;;;WD)", prot, ERROR_INVALID_SECURITY_DESCR},
        {file, "D:(A;;GA;;;S-1-5-32-544)", prot, ERROR_INVALID_SECURITY_DESCR},
        {file, "D:(A;;0x1f01ff;;;WD)", prot, ERROR_INVALID_SECURITY_DESCR},
        {file, "D:(A;;GA;;;OW", prot, ERROR_INVALID_SECURITY_DESCR},
        {file, "D:(A;;GA;;;OW;x)", prot, ERROR_INVALID_SECURITY_DESCR},
        {file, "D:(A;;GA;;;OW)", PROTECTED_DACL_SECURITY_INFORMATION, ERROR_INVALID_PARAMETER},
        {file, "D:(A;;GA;;;OW)", prot | UNPROTECTED_DACL_SECURITY_INFORMATION, ERROR_INVALID_PARAMETER},
        {dir + "/missing", "D:(A;;GA;;;OW)", prot, ERROR_FILE_NOT_FOUND},
        {dir + "/link", "D:(A;;GA;;;WD)", prot, ERROR_CANT_RESOLVE_FILENAME},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetFileDaclFromSddl(c.path, c.sddl, c.information), c.error) << c.sddl;
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(modeOf(file), 0640u) << "nothing was changed";
}

TEST(FileSecurity, OnlyTheOwnerChangesTheAccessList)
{
    if (geteuid() != 0) {
        // An ordinary user already: a root-owned object stands for another owner's file.
        EXPECT_EQ(SetFileDaclFromSddl("/", "D:(A;;GA;;;OW)", DACL_SECURITY_INFORMATION),
                  ERROR_ACCESS_DENIED);
        return;
    }
    const std::string dir = VelmarTest::makeSharedTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string rootsFile = dir + "/roots";
    const std::string ownFile = dir + "/nobodys";
    touch(rootsFile, 0644);
    touch(ownFile, 0400);
    ASSERT_EQ(::chown(ownFile.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

    EXPECT_EQ(VelmarTest::runAsNobody([&] { return SetFileDaclFromSddl(rootsFile, "D:(A;;GA;;;OW)", prot); }),
              static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(modeOf(rootsFile), 0644u);
    EXPECT_EQ(VelmarTest::runAsNobody([&] { return SetFileDaclFromSddl(ownFile, "D:(A;;GA;;;OW)", prot); }),
              static_cast<int>(ERROR_SUCCESS));
    EXPECT_EQ(modeOf(ownFile), 0600u);

    ::unlink(rootsFile.c_str());
    ::unlink(ownFile.c_str());
    ::rmdir(dir.c_str());
}
