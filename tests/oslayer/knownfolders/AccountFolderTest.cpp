// An account's profile and runtime folder that another account made at its name first: the owner
// never uses it, and root, preparing the machine root, gives the name back to the owner, moving
// what stood there aside without entering or following it.
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/ProcessMutex.h"
#include "oslayer/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace oslayer;

namespace {

struct Daemon {
    uid_t uid = AccountIdOfName("daemon");
    gid_t gid = 0;
    Daemon()
    {
        AccountEntry account;
        if (LookUpAccount(uid, account))
            gid = account.gid;
    }
};

std::string ownerAndMode(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    return std::string(S_ISDIR(st.st_mode) ? "folder " : S_ISLNK(st.st_mode) ? "link " : "file ") +
           std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777);
}

TEST(AccountFolders, RootGivesBackProfilesThatAnotherAccountMadeFirst)
{
    ASSERT_EQ(::geteuid(), 0u) << "root prepares the machine root";
    const Daemon daemon;
    ASSERT_NE(daemon.uid, static_cast<uid_t>(-1));
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string users = root.at("C/Users");
    const std::string elsewhere = VelmarTest::makeSharedTempDir();
    // nobody makes daemon's profile, with a file of its own in it, and root's as a link elsewhere.
    EXPECT_EQ(VelmarTest::runAsNobody([&] {
                  const std::string profile = users + "/daemon";
                  if (::mkdir(profile.c_str(), 0777) != 0 || ::chmod(profile.c_str(), 0777) != 0)
                      return 1;
                  const int planted = ::open((profile + "/planted").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
                  return planted >= 0 && ::close(planted) == 0 && ::symlink(elsewhere.c_str(), (users + "/root").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    auto daemonsProfile = [&](bool expected) {
        VelmarTest::expectPassInChild(
            [&] {
                std::u16string path;
                const HRESULT result = SHGetFolderPathW(CSIDL_LOCAL_APPDATA, path);
                EXPECT_EQ(result == S_OK, expected);
                if (expected)
                    EXPECT_EQ(Utf16ToUtf8(path), users + "/daemon/AppData/Local");
            },
            daemon.uid, daemon.gid);
    };
    daemonsProfile(false);
    EXPECT_EQ(ownerAndMode(users + "/daemon/planted").rfind("file ", 0), 0u) << "nothing was made in nobody's folder";

    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    EXPECT_EQ(ownerAndMode(users + "/daemon"), "folder " + std::to_string(daemon.uid) + " 448");
    EXPECT_EQ(ownerAndMode(users + "/daemon/planted"), "missing");
    EXPECT_EQ(ownerAndMode(users + "/root"), "folder 0 448");
    EXPECT_EQ(VelmarTest::runShell("ls -A '" + elsewhere + "'"), "") << "the link was moved, never followed";
    // What stood there is moved aside as it was, and stays its maker's.
    EXPECT_EQ(VelmarTest::runShell("cd '" + users + "' && stat -c '%U %F' .daemon.taken-*/planted .root.taken-*"),
              "nobody regular empty file\nnobody symbolic link\n");
    daemonsProfile(true);
    EXPECT_EQ(ownerAndMode(users + "/daemon/AppData/Local"), "folder " + std::to_string(daemon.uid) + " 448");
    // Again: the owner's folder stays as it is.
    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    EXPECT_EQ(ownerAndMode(users + "/daemon/AppData/Local"), "folder " + std::to_string(daemon.uid) + " 448");
}

// The machine's folders below C/Users (Public and the common desktop, documents, … in it) are
// root's alone to write: what another account put at their names before root made them (a folder
// of its own, one open to all, a link) is moved aside, never entered or followed, when root asks
// for one of them or prepares the machine root.
TEST(AccountFolders, RootTakesBackThePublicFoldersThatAnotherAccountMadeFirst)
{
    ASSERT_EQ(::geteuid(), 0u) << "root prepares the machine root";
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string users = root.at("C/Users");
    const std::string publicFolder = users + "/Public";
    const std::string elsewhere = VelmarTest::makeSharedTempDir();
    // A machine root that root prepared before it made its public folders.
    ASSERT_EQ(VelmarTest::runShell("rm -rf '" + publicFolder + "' && echo removed"), "removed\n");
    EXPECT_EQ(VelmarTest::runAsNobody([&] {
                  return ::mkdir(publicFolder.c_str(), 0777) == 0 && ::chmod(publicFolder.c_str(), 0777) == 0 &&
                                 ::symlink(elsewhere.c_str(), (publicFolder + "/Desktop").c_str()) == 0 &&
                                 ::mkdir((publicFolder + "/Documents").c_str(), 0777) == 0
                             ? 0
                             : 1;
              }),
              0);

    std::u16string path;
    ASSERT_EQ(SHGetFolderPathW(CSIDL_COMMON_DESKTOPDIRECTORY, path), S_OK);
    EXPECT_EQ(Utf16ToUtf8(path), publicFolder + "/Desktop");
    EXPECT_EQ(ownerAndMode(publicFolder), "folder 0 493");
    EXPECT_EQ(ownerAndMode(publicFolder + "/Desktop"), "folder 0 493");
    EXPECT_EQ(VelmarTest::runShell("cd '" + users + "' && stat -c '%U %F' .Public.taken-*/Desktop"),
              "nobody symbolic link\n");

    // Root's own Public that others may write is no better: nobody links its Music elsewhere.
    ASSERT_EQ(::chmod(publicFolder.c_str(), 0777), 0);
    EXPECT_EQ(VelmarTest::runAsNobody(
                  [&] { return ::symlink(elsewhere.c_str(), (publicFolder + "/Music").c_str()) == 0 ? 0 : 1; }),
              0);
    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    for (const char* below : {"", "/Desktop", "/Documents", "/Music", "/Pictures", "/Videos"})
        EXPECT_EQ(ownerAndMode(publicFolder + below), "folder 0 493") << below;
    EXPECT_EQ(VelmarTest::runShell("ls -A '" + elsewhere + "'"), "") << "no link was followed";
    // Every account finds them as the machine's.
    const Daemon daemon;
    VelmarTest::expectPassInChild(
        [&] {
            std::u16string documents;
            EXPECT_EQ(SHGetFolderPathW(CSIDL_COMMON_DOCUMENTS, documents), S_OK);
            EXPECT_EQ(Utf16ToUtf8(documents), publicFolder + "/Documents");
        },
        daemon.uid, daemon.gid);
    VelmarTest::runShell("rm -rf '" + elsewhere + "'");
}

TEST(AccountFolders, RootGivesBackARuntimeFolderThatAnotherAccountMadeFirst)
{
    ASSERT_EQ(::geteuid(), 0u) << "root prepares the machine root";
    const Daemon daemon;
    ASSERT_NE(daemon.uid, static_cast<uid_t>(-1));
    VelmarTest::expectPassInChild([&] {
        // A /tmp of the case's own: no other program's runtime folder is touched.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
        ::unsetenv("XDG_RUNTIME_DIR");
        VelmarTest::ScopedMachineRoot root;
        const std::string folder = "/tmp/velmar-runtime-" + std::to_string(daemon.uid);
        EXPECT_EQ(VelmarTest::runAsNobody([&] { return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : 1; }), 0);
        auto daemonLocks = [&] {
            return VelmarTest::runInChild(
                [] {
                    ProcessMutex mutex;
                    return mutex.Create("VelmarTestLock") && mutex.Wait() == WAIT_OBJECT_0 ? 0 : 1;
                },
                daemon.uid, daemon.gid);
        };
        EXPECT_NE(daemonLocks(), 0) << "never in another account's folder";
        EXPECT_EQ(ownerAndMode(folder + "/VelmarTestLock.lock"), "missing");

        ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
        EXPECT_EQ(ownerAndMode(folder), "folder " + std::to_string(daemon.uid) + " 448");
        EXPECT_EQ(daemonLocks(), 0);
        EXPECT_EQ(ownerAndMode(folder + "/VelmarTestLock.lock"), "file " + std::to_string(daemon.uid) + " 384");
    });
}

} // namespace
