// The setup end to end, as a user runs it: a fresh machine, the online service's stand-in on
// 127.0.0.1, the setup started silently by an ordinary user, elevating through sudo for real.

#include "EndToEndSupport.h"

#include "helpers/SwapOnCreate.h"

#include <QFileInfo>

#include <sstream>
#include <vector>

using namespace EndToEndTest;

namespace {

// A fresh machine, a silent install by an ordinary user allowed to elevate the setup.
TEST_F(EndToEnd, FreshSilentInstall)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    const int code = machine->runSetup({QStringLiteral("/Silent")});
    machine->removeSudo();
    ASSERT_EQ(code, 0) << logs(*machine);
    expectInstalled();

    // The autostart value in the user's own hive; the staged data the user's.
    const std::string userHive = machine->at("registry/HKCU-" + machine->user() + ".reg");
    EXPECT_NE(fileText(userHive).find("\"Mirrek\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(userHive.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, machine->uid());
    QDirIterator staged(QString::fromStdString(machine->at("C")), {QStringLiteral("Staged")}, QDir::Dirs,
                        QDirIterator::Subdirectories);
    ASSERT_TRUE(staged.hasNext()) << "no Staged folder";
    ASSERT_EQ(::stat(QFile::encodeName(staged.next()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, machine->uid());

    // The client started once, as the user, told that it was just installed. It is started on its
    // own: the setup may end before the client has recorded.
    ASSERT_TRUE(machine->clientRecorder().waitForRuns(1, FreshMachine::kRunTimeoutMs)) << logs(*machine);
    const std::vector<RecorderRun> runs = machine->clientRecorder().runs();
    ASSERT_EQ(runs.size(), 1u) << logs(*machine);
    EXPECT_EQ(runs[0].uid, machine->uid());
    EXPECT_EQ(runs[0].euid, machine->uid());
    ASSERT_GE(runs[0].args.size(), 2u);
    EXPECT_EQ(runs[0].args.front(), "/noUpdate");
    EXPECT_EQ(runs[0].args.back(), "/Installed:" + platform.release().version.toStdString());

    // One query, one download, no licence: a silent install takes the built-in one.
    EXPECT_EQ(platform.requests(Route::Query).size(), 1);
    EXPECT_EQ(platform.requests(Route::Package).size(), 1);
    EXPECT_EQ(platform.requests(Route::Eula).size(), 0);
}

// Hostile packages end the run with their error before anything is installed: an entry that
// leaves the staging folder (16) and a client program without the publisher's signature (19).
TEST_F(EndToEnd, HostilePackageEntryLeavesNothingOutsideStaged)
{
    VelmarTest::PackageOptions options;
    options.escapingEntry = true;
    usePackage(options);
    ASSERT_TRUE(machine->allowSudo());
    const int code = machine->runSetup({QStringLiteral("/Silent")});
    machine->removeSudo();
    EXPECT_EQ(code, 16) << logs(*machine);
    QDirIterator all(QString::fromStdString(machine->root()), {QStringLiteral("escaped.txt")}, QDir::Files,
                     QDirIterator::Subdirectories);
    EXPECT_FALSE(all.hasNext()) << all.next().toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(machine->installFolder() + "/Velmar.exe")));
    EXPECT_TRUE(machine->clientRecorder().runs().empty());
}

TEST_F(EndToEnd, UnsignedClientInThePackageInstallsNothing)
{
    VelmarTest::PackageOptions options;
    options.unsignedClient = true;
    usePackage(options);
    ASSERT_TRUE(machine->allowSudo());
    const int code = machine->runSetup({QStringLiteral("/Silent")});
    machine->removeSudo();
    EXPECT_EQ(code, 19) << logs(*machine);
    for (const std::string& entry : VelmarTest::packageEntries(platform.release().packagePath.toStdString()))
        EXPECT_FALSE(QFile::exists(QString::fromStdString(machine->installFolder() + "/" + entry))) << entry;
    EXPECT_TRUE(machine->clientRecorder().runs().empty());
}

// The user names an install folder through a link of its own to the program-files folder, and
// re-points the link at a root-only folder (a stand-in for /etc/cron.d) the moment root makes the
// install folder. Root resolves the folder once without following links: it refuses it and writes
// nothing anywhere. A new folder in a folder of the user's own is installed, root's; the product's
// own key names it, but no shortcut, uninstall entry, legacy key or command that another account
// would follow.
TEST_F(EndToEnd, AnInstallPathThroughTheUsersLinkIsRefusedAndTheUsersOwnFolderInstalls)
{
    usePackage();
    const std::string mine = folder + "/mine";
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(::chown(mine.c_str(), machine->uid(), machine->gid()), 0);
    const std::string rootOnly = machine->at("cron.d");
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    const std::string programFiles = machine->at("C/Program Files (x86)");
    const std::string link = mine + "/pf";
    ASSERT_EQ(VelmarTest::runInChild([&] { return ::symlink(programFiles.c_str(), link.c_str()); }, machine->uid(),
                                     machine->gid()),
              0);
    ASSERT_TRUE(machine->allowSudo());
    {
        VelmarTest::SwapOnCreate swap(
            programFiles, "Linked",
            [&] {
                ::unlink(link.c_str());
                ::symlink(rootOnly.c_str(), link.c_str());
            },
            machine->uid(), machine->gid());
        ASSERT_TRUE(swap.watching());
        const int code = machine->runSetup({QStringLiteral("/Silent"), QString::fromStdString("/InstallPath:" + link + "/Linked")});
        EXPECT_EQ(code, 3) << logs(*machine);
        EXPECT_FALSE(swap.finish()) << "root made the folder through the link";
    }
    EXPECT_EQ(VelmarTest::runShell("find '" + rootOnly + "' -mindepth 1"), "");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(programFiles + "/Linked")));
    EXPECT_TRUE(machine->clientRecorder().runs().empty());

    const int code = machine->runSetup({QStringLiteral("/Silent"), QString::fromStdString("/InstallPath:" + mine + "/Velmar")});
    machine->removeSudo();
    ASSERT_EQ(code, 0) << logs(*machine);
    // Its files only: no service is registered from a folder that another account could change.
    expectInstalledFiles(mine + "/Velmar");
    const std::string machineHive = fileText(machine->at("registry/HKLM.reg"));
    EXPECT_NE(machineHive.find("\"VelmarPath\"=\"" + mine + "/Velmar/Velmar.exe\""), std::string::npos) << machineHive;
    EXPECT_EQ(machineHive.find("shell\\open\\command"), std::string::npos) << machineHive;
    std::vector<std::string> naming;
    std::istringstream lines(machineHive);
    for (std::string line; std::getline(lines, line);)
        if (line.find(mine) != std::string::npos)
            naming.push_back(line);
    const std::vector<std::string> productKey {"\"ClientPath\"=\"" + mine + "/Velmar/Velmar.exe\"",
                                               "\"VelmarPath\"=\"" + mine + "/Velmar/Velmar.exe\""};
    EXPECT_EQ(naming, productKey) << machineHive;
    EXPECT_EQ(VelmarTest::runShell("grep -rlF --include='*.lnk' -- '" + mine + "' '" + machine->at("C") + "'"), "");
    EXPECT_NE(fileText(machine->elevatedLogPath())
                  .find("Not registering Velmar's shortcuts, uninstall entry, Mirrek keys and URL protocols for every "
                        "account: "
                        + mine + "/Velmar"),
              std::string::npos)
        << fileText(machine->elevatedLogPath());
}

// Before the first install another account takes C/Users/Public (every account makes entries in
// C/Users) and links its Desktop to a root-only folder (a stand-in for a folder of /etc whose every
// file is read as configuration). Root takes the folder back before it writes the shortcuts: the
// desktop shortcut is in root's own Public/Desktop, and nothing is written through the link.
TEST_F(EndToEnd, APublicFolderThatAnotherAccountMadeFirstIsRootsBeforeTheDesktopShortcutIsWritten)
{
    usePackage();
    const std::string rootOnly = machine->at("conf.d");
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    const std::string publicFolder = machine->at("C/Users/Public");
    // A machine root that root prepared before it made its public folders.
    ASSERT_EQ(VelmarTest::runShell("rm -rf '" + publicFolder + "' && echo removed"), "removed\n");
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  return ::mkdir(publicFolder.c_str(), 0755) == 0 &&
                                 ::symlink(rootOnly.c_str(), (publicFolder + "/Desktop").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    ASSERT_TRUE(machine->allowSudo());
    const int code = machine->runSetup({QStringLiteral("/Silent")});
    machine->removeSudo();
    ASSERT_EQ(code, 0) << logs(*machine);
    EXPECT_EQ(VelmarTest::runShell("find '" + rootOnly + "' -mindepth 1"), "") << "written through the link";
    for (const std::string& own : {publicFolder, publicFolder + "/Desktop"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0) << own;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << own;
        EXPECT_EQ(st.st_uid, 0u) << own;
        EXPECT_EQ(st.st_mode & 022, 0u) << own;
    }
    const std::string shortcut = publicFolder + "/Desktop/Velmar.lnk";
    struct stat st {};
    ASSERT_EQ(::lstat(shortcut.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_NE(fileText(shortcut).find("target=" + machine->installFolder() + "/Velmar.exe"), std::string::npos)
        << fileText(shortcut);
    expectInstalled();
}

} // namespace
