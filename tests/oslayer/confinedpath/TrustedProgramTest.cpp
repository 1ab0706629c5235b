// Which programs an account starts from a folder: only one that no other account could have chosen
// or changed, judged from "/" without following a link, as nobody runs the check.

#include "oslayer/TrustedProgram.h"

#include "helpers/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

void makeFolder(const std::string& path, uid_t owner, mode_t mode)
{
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void makeProgram(const std::string& path, uid_t owner, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
    ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// In a shared folder (root's, sticky, as /tmp): folders and programs of root's, nobody's and
// daemon's; what nobody may start from each, and whether an autostart value naming it is sound.
TEST(TrustedProgram, NobodyStartsOnlyWhatNoOtherAccountCouldChange)
{
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const uid_t other = daemon->pw_uid;
    const uid_t nobody = VelmarTest::nobodyUid();
    const std::string shared = VelmarTest::makeSharedTempDir();
    makeFolder(shared + "/root", 0, 0755);
    makeProgram(shared + "/root/a.exe", 0, 0755);
    makeProgram(shared + "/root/open.exe", 0, 0777);
    makeFolder(shared + "/root/inner", 0, 0755);
    makeFolder(shared + "/mine", nobody, 0755);
    makeProgram(shared + "/mine/a.exe", nobody, 0755);
    makeFolder(shared + "/theirs", other, 0755);
    makeProgram(shared + "/theirs/a.exe", other, 0755);
    makeFolder(shared + "/open", 0, 0777);
    makeProgram(shared + "/open/a.exe", 0, 0755);
    makeFolder(shared + "/sticky", 0, 01777);
    makeProgram(shared + "/sticky/a.exe", 0, 0755);
    ASSERT_EQ(::symlink((shared + "/root").c_str(), (shared + "/link").c_str()), 0);

    struct Case {
        const char* path;
        bool opened;   // OpenTrustedProgram
        bool startable; // MayStartProgramAt
    };
    const Case cases[] = {
        {"/root/a.exe", true, true},
        {"/mine/a.exe", true, true},
        {"/theirs/a.exe", false, false},
        {"/root/open.exe", false, false},
        {"/open/a.exe", false, false},
        // Sticky keeps the names of others' entries, not what is put into the program's own folder.
        {"/sticky/a.exe", false, false},
        {"/link/a.exe", false, false},
        // Nothing there yet: sound only where no other account can add it.
        {"/root/missing.exe", false, true},
        {"/root/missing/a.exe", false, true},
        {"/mine/missing.exe", false, true},
        {"/theirs/missing.exe", false, false},
        {"/open/missing.exe", false, false},
        {"/missing/a.exe", false, false},
    };
    VelmarTest::expectPassInChild(
        [&] {
            for (const Case& c : cases) {
                const std::string path = shared + c.path;
                std::string why;
                EXPECT_EQ(oslayer::OpenTrustedProgram(path, &why).isValid(), c.opened) << c.path << " ; " << why;
                why.clear();
                EXPECT_EQ(oslayer::MayStartProgramAt(path, &why), c.startable) << c.path << " ; " << why;
                EXPECT_EQ(why.empty(), c.startable) << c.path << " ; " << why;
            }
        },
        nobody, VelmarTest::nobodyGid());
}

} // namespace
