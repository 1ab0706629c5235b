// The server role on a machine root of its own, as root (the role of the privileged service).

#include "RestrictedAccessTestSupport.h"

#include "services/restrictedaccessmode/RestrictedAccessModeServer.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/ShellExecute.h"
#include "oslayer/Utf.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/ProcessState.h"
#include "tests/helpers/UnixSocket.h"

#include <gtest/gtest.h>

#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"

#include <fcntl.h>
#include <functional>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace RestrictedAccessTest;
using Velmar::Services::LogDebug;
using Velmar::Services::LogError;
using Velmar::Services::LogWarning;

namespace {

std::string modeOf(const std::string& path)
{
    return VelmarTest::runShell("stat -c %a '" + path + "' | tr -d '\\n'");
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

class RestrictedAccessServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "the server role is the privileged service's";
        programFiles = root.at("C/Program Files (x86)");
        programData = root.at("C/ProgramData");
        outside = root.at("outside");
        for (const std::string& folder :
             {programFiles + "/Velmar", programFiles + "/Velmar Games/game", programData + "/Velmar/Logs",
              programData + "/Velmar/sub", programData + "/Orvessa", outside + "/folder"}) {
            ASSERT_TRUE(oslayer::CreateDirectories(folder));
            ::chmod(folder.c_str(), 0777);
        }
        // The install folder, where the service program lives, is the administrators'.
        ::chmod((programFiles + "/Velmar").c_str(), 0755);
        ::chmod(programFiles.c_str(), 0755);
        ::chmod(programData.c_str(), 0755);
    }

    void addGameFolder(const std::u16string& name, const std::u16string& path)
    {
        oslayer::RegKey key;
        ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar Games\\Installation Folders",
                                           0, 0, oslayer::KEY_ALL_ACCESS, key, nullptr),
                  oslayer::ERROR_SUCCESS);
        ASSERT_EQ(oslayer::RegSetValueExW(key, name, 0, oslayer::REG_SZ, path.c_str(),
                                          static_cast<oslayer::DWORD>(path.size() * sizeof(char16_t))),
                  oslayer::ERROR_SUCCESS);
    }

    // In both modes the flag file belongs to Administrators and keeps its own access list.
    void expectFlagFileSecured(off_t size)
    {
        oslayer::SecurityDescriptor kept;
        ASSERT_EQ(oslayer::GetNamedSecurityInfoW(oslayer::Utf8ToUtf16(flagFile(root)), oslayer::SE_FILE_OBJECT,
                                                 oslayer::OWNER_SECURITY_INFORMATION |
                                                     oslayer::DACL_SECURITY_INFORMATION,
                                                 kept),
                  oslayer::ERROR_SUCCESS);
        EXPECT_EQ(kept.owner, "BA");
        EXPECT_EQ("D:" + kept.dacl, RestrictedAccessModeService::getRestrictedAccessModeFileRestrictedDacl());
        struct stat st {};
        ASSERT_EQ(::stat(flagFile(root).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_size, size);
    }

    VelmarTest::ScopedMachineRoot root;
    std::string programFiles, programData, outside;
};

// A machine root that nobody can reach, with the install folder and the shared data folder open
// to every account as the mode off leaves it; the process uses it while the object lives.
class ReachableMachine {
public:
    ReachableMachine()
        : mPath(VelmarTest::makeSharedTempDir() + "/machine"), mVariable("VELMAR_MACHINE_ROOT", mPath)
    {
        oslayer::CreateDirectories(mPath + "/C/Program Files (x86)/Velmar");
        oslayer::CreateDirectories(mPath + "/C/ProgramData/Velmar");
        ::chmod(mPath.c_str(), 0755);
        ::chmod((mPath + "/C/ProgramData/Velmar").c_str(), 0777);
    }
    const std::string& path() const { return mPath; }
    std::string flagFile() const { return mPath + "/C/ProgramData/Velmar/RestrictedAccessMode"; }

private:
    std::string mPath;
    VelmarTest::ScopedEnvironmentVariable mVariable;
};

} // namespace

TEST_F(RestrictedAccessServer, EnableThenDisableWritesTheFlagFileAndMapsTheModes)
{
    const std::string data = programData + "/Velmar/data.txt";
    const std::string log = programData + "/Velmar/Logs/a.log";
    const std::string namedLikeFlag = programData + "/Velmar/sub/RestrictedAccessMode";
    const std::string orvessa = programData + "/Orvessa/x";
    const std::string gameFile = programFiles + "/Velmar Games/game/file";
    for (const std::string& file : {data, log, namedLikeFlag, orvessa, gameFile})
        writeFile(file, "x", 0666);
    const std::string coreIni = programFiles + "/Velmar/YarroCore.ini";

    RestrictedAccessModeServer role;
    LogRecorder recorder;
    ASSERT_TRUE(role.enableRestrictedAccessMode());
    EXPECT_TRUE(role.getRestrictedAccessMode());
    const Entries entries = recorder.take();
    // No pipe, no registered games: neither fails the switch.
    EXPECT_TRUE(logged(entries, LogDebug, "Escalation service is not running, no need to set Pipe ACL."));
    EXPECT_TRUE(logged(entries, LogWarning, "Unable to load list of installed games from registry. No games installed?"));
    EXPECT_TRUE(logged(entries, LogError, "Failed to set permissions for a game installation folder"));

    EXPECT_EQ(contentOf(flagFile(root)), "restrictedaccessmode=enabled");
    expectFlagFileSecured(28);
    EXPECT_EQ(contentOf(coreIni), ""); // created empty
    struct Expect {
        std::string path, mode;
    };
    for (const Expect& e : std::vector<Expect> {{flagFile(root), "644"},
                                                {data, "644"},
                                                {orvessa, "644"},
                                                {gameFile, "644"},
                                                {coreIni, "644"},
                                                {programData + "/Velmar", "755"},
                                                {programFiles + "/Velmar Games", "755"},
                                                {programFiles + "/Velmar Games/game", "755"},
                                                {log, "666"},
                                                {programData + "/Velmar/Logs", "777"},
                                                {namedLikeFlag, "666"}}) {
        EXPECT_EQ(modeOf(e.path), e.mode) << e.path;
    }

    ASSERT_TRUE(role.disableRestrictedAccessMode());
    EXPECT_FALSE(role.getRestrictedAccessMode());
    EXPECT_EQ(contentOf(flagFile(root)), "restrictedaccessmode=disabled");
    for (const Expect& e : std::vector<Expect> {{flagFile(root), "644"},
                                                {coreIni, "644"}, // the administrators' alone to change
                                                {programFiles + "/Velmar Games", "777"},
                                                {programData + "/Velmar", "777"},
                                                {programData + "/Orvessa", "777"},
                                                {data, "644"}, // the way back is not recursive
                                                {log, "666"}}) {
        EXPECT_EQ(modeOf(e.path), e.mode) << e.path;
    }

    expectFlagFileSecured(29);
}

TEST_F(RestrictedAccessServer, LinksInsideTheTreeLeaveWhatTheyNameUntouched)
{
    const std::string target = outside + "/target.txt";
    const std::string folderFile = outside + "/folder/inner.txt";
    const std::string hardOutside = outside + "/hard.txt";
    writeFile(target, "target", 0600);
    writeFile(folderFile, "inner", 0666);
    writeFile(hardOutside, "hard", 0666);
    const std::string games = programFiles + "/Velmar Games";
    ASSERT_EQ(::symlink(target.c_str(), (games + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/folder").c_str(), (games + "/junction").c_str()), 0);
    ASSERT_EQ(::link(hardOutside.c_str(), (games + "/hard.txt").c_str()), 0);

    RestrictedAccessModeServer role;
    LogRecorder recorder;
    ASSERT_TRUE(role.enableRestrictedAccessMode());
    const Entries entries = recorder.take();
    EXPECT_TRUE(logged(entries, Velmar::Services::LogEvent,
                       QString::fromStdString("The directory: " + games + "/junction is a junction link")));
    EXPECT_TRUE(logged(entries, Velmar::Services::LogEvent,
                       QString::fromStdString("The file: " + games + "/hard.txt is a hardlink and has been deleted.")));

    EXPECT_EQ(::access((games + "/hard.txt").c_str(), F_OK), -1);
    EXPECT_EQ(contentOf(hardOutside), "hard");
    EXPECT_EQ(modeOf(target), "600");
    EXPECT_EQ(modeOf(folderFile), "666");
    struct stat st {};
    EXPECT_EQ(::lstat((games + "/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(RestrictedAccessServer, LinkAtTheFlagFileIsReplacedNotWrittenThrough)
{
    struct Case {
        const char* name;
        bool hard;
    };
    for (const Case& c : {Case {"symbolic", false}, Case {"hard", true}}) {
        SCOPED_TRACE(c.name);
        const std::string target = outside + "/" + c.name;
        writeFile(target, "precious", 0600);
        ::unlink(flagFile(root).c_str());
        ASSERT_EQ(c.hard ? ::link(target.c_str(), flagFile(root).c_str()) : ::symlink(target.c_str(), flagFile(root).c_str()),
                  0);
        RestrictedAccessModeServer role;
        ASSERT_TRUE(role.enableRestrictedAccessMode());
        EXPECT_EQ(contentOf(target), "precious");
        EXPECT_EQ(modeOf(target), "600");
        struct stat st {};
        ASSERT_EQ(::lstat(flagFile(root).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(contentOf(flagFile(root)), "restrictedaccessmode=enabled");
    }
}

// The flag file's folder is open to every account. Whatever another account puts at the name (a
// file of its own, a link, a file of root's that it may write) is ignored with a Warning naming
// it, and the mode is off as on any failed load; only root's file that others cannot change counts.
TEST(RestrictedAccessFlagFileOfOthers, OnlyTheAdministratorsFlagFileCounts)
{
    const ReachableMachine machine;
    const std::string flag = machine.flagFile();
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string enabled = "restrictedaccessmode=enabled";
    struct Case {
        const char* name;
        std::function<int()> plant; // as nobody, or as root when `byRoot`
        bool byRoot;
        bool on;
    };
    const Case cases[] = {
        {"nobody's file", [&] { writeFile(flag, enabled, 0644); return 0; }, false, false},
        {"nobody's link to its own file",
         [&] {
             writeFile(shared + "/flag", enabled, 0644);
             return ::symlink((shared + "/flag").c_str(), flag.c_str());
         },
         false, false},
        {"root's file that others may write", [&] { writeFile(flag, enabled, 0666); return 0; }, true, false},
        {"root's file", [&] { writeFile(flag, enabled, 0644); return 0; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(flag.c_str());
        ASSERT_EQ(c.byRoot ? c.plant() : VelmarTest::runAsNobody(c.plant), 0);
        LogRecorder recorder;
        RestrictedAccessModeServer role;
        EXPECT_EQ(role.getRestrictedAccessMode(), c.on);
        const Entries entries = recorder.take();
        const QString warning = QStringLiteral("The Restricted Access Mode file is not a regular file that only the "
                                               "administrators may change; it is ignored: ") +
            QString::fromStdString(flag);
        EXPECT_EQ(logged(entries, LogWarning, warning), !c.on);
        EXPECT_EQ(logged(entries, LogError, "loadRestrictedAccessModeFile failed, initializing to disabled"), !c.on);
    }
}

// A FIFO that another account puts at the flag file's name holds neither the service program's
// start nor its switch: it is ignored at the load, and the switch puts root's file in its place.
// (The time limit only ends a program that waits on it.)
TEST(RestrictedAccessFlagFileOfOthers, AFifoAtTheFlagFileHoldsNothing)
{
    const ReachableMachine machine;
    const std::string flag = machine.flagFile();
    ASSERT_EQ(VelmarTest::runAsNobody([&] { return ::mkfifo(flag.c_str(), 0666); }), 0);
    EXPECT_EQ(VelmarTest::runShell("VELMAR_MACHINE_ROOT='" + machine.path() + "' timeout 120 '" SERVICE_PROGRAM
                                   "' /disableRestrictedAccessMode; echo $?"),
              "1\n");
    struct stat st {};
    ASSERT_EQ(::lstat(flag.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "a FIFO still stands there";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(contentOf(flag), "restrictedaccessmode=disabled");
}

// Another account that made a file at the flag file's name and holds it open for writing cannot
// write the flag through it once root has saved: the save puts a new file of root's in its place
// and never opens what stood there.
TEST(RestrictedAccessFlagFileOfOthers, AFileHeldAtTheFlagFileNameIsReplacedNotTaken)
{
    const ReachableMachine machine;
    const std::string flag = machine.flagFile();
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t holder = VelmarTest::startInChild(
        [&] {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = ::open(flag.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            const char said = fd >= 0 ? 'y' : 'n';
            if (::write(ready[1], &said, 1) != 1 || fd < 0)
                return 1;
            char wait = 0;
            if (::read(go[0], &wait, 1) != 1)
                return 2;
            const std::string forged = "restrictedaccessmode=enabled";
            return ::pwrite(fd, forged.data(), forged.size(), 0) == static_cast<ssize_t>(forged.size()) ? 0 : 3;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    ::close(ready[1]);
    ::close(go[0]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ASSERT_EQ(said, 'y');
    {
        RestrictedAccessModeServer role;
        ASSERT_TRUE(role.disableRestrictedAccessMode());
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(VelmarTest::waitForChild(holder), 0);
    ::close(ready[0]);
    ::close(go[1]);
    struct stat st {};
    ASSERT_EQ(::lstat(flag.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(contentOf(flag), "restrictedaccessmode=disabled");
    RestrictedAccessModeServer reader;
    EXPECT_FALSE(reader.getRestrictedAccessMode());
}

TEST_F(RestrictedAccessServer, LinkAtTheCoreIniFailsTheSwitchAndKeepsItsTarget)
{
    const std::string target = outside + "/ini";
    writeFile(target, "secret", 0600);
    ASSERT_EQ(::symlink(target.c_str(), (programFiles + "/Velmar/YarroCore.ini").c_str()), 0);
    RestrictedAccessModeServer role;
    LogRecorder recorder;
    EXPECT_FALSE(role.enableRestrictedAccessMode());
    EXPECT_TRUE(logged(recorder.take(), LogError, "Failed to set ACL for YarroCore.ini file"));
    EXPECT_EQ(modeOf(target), "600");
    EXPECT_FALSE(role.getRestrictedAccessMode());
    EXPECT_EQ(::access(flagFile(root).c_str(), F_OK), -1);
}

TEST_F(RestrictedAccessServer, RegisteredGameFoldersOpenUpRecursively)
{
    const std::string game = root.at("D/Games/G");
    const std::string skipped = root.at("D/Games/Skipped");
    ASSERT_TRUE(oslayer::CreateDirectories(game + "/sub"));
    ASSERT_TRUE(oslayer::CreateDirectories(skipped));
    writeFile(game + "/sub/file", "x", 0600);
    ::chmod((game + "/sub").c_str(), 0700);
    ::chmod(skipped.c_str(), 0700);
    addGameFolder(u"G", u"D:\\Games\\G");
    addGameFolder(std::u16string(255, u'n'), u"D:\\Games\\Skipped"); // a name too long to enumerate

    RestrictedAccessModeServer role;
    ASSERT_TRUE(role.disableRestrictedAccessMode());
    EXPECT_EQ(modeOf(game), "777");
    EXPECT_EQ(modeOf(game + "/sub"), "777");
    EXPECT_EQ(modeOf(game + "/sub/file"), "666");
    EXPECT_EQ(modeOf(skipped), "700");
}

// An ordinary account that may change a game folder (or the folder holding it) swaps folders
// for links to a folder of root's, as fast as it can, while the mode is switched again and again
// (RENAME_EXCHANGE: the name is always there, a folder one moment and a link the next). Whatever
// it wins, root's folder and file keep their modes and owner.
TEST_F(RestrictedAccessServer, FolderSwappedForALinkDuringTheWalkLeavesItsTargetUntouched)
{
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string victim = outside + "/victim";
    ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
    writeFile(victim + "/secret", "secret", 0600);
    const std::string games = root.at("D/Games");
    const std::string game = games + "/G";
    ASSERT_TRUE(oslayer::CreateDirectories(game));
    ::chmod(games.c_str(), 0777);
    ::chmod(game.c_str(), 0777);
    constexpr int kFolders = 8;
    for (int i = 0; i < kFolders; ++i) {
        const std::string sub = game + "/s" + std::to_string(i);
        ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
        for (int f = 0; f < 8; ++f)
            writeFile(sub + "/f" + std::to_string(f), "x", 0666);
        ASSERT_EQ(::symlink(victim.c_str(), (game + "/l" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(::chown(sub.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    }
    ASSERT_EQ(::symlink(victim.c_str(), (games + "/L").c_str()), 0);
    addGameFolder(u"G", u"D:\\Games\\G");

    struct Phase {
        const char* name;
        bool enable;
        std::vector<std::pair<std::string, std::string>> swaps;
    };
    std::vector<std::pair<std::string, std::string>> inside;
    for (int i = 0; i < kFolders; ++i)
        inside.emplace_back(game + "/s" + std::to_string(i), game + "/l" + std::to_string(i));
    const Phase phases[] = {{"disable: folders inside the game folder", false, inside},
                            {"enable: the game folder itself", true, {{game, games + "/L"}}}};
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        const pid_t swapper = VelmarTest::startInChild(
            [&] {
                ::close(stop[1]);
                pollfd stopped {stop[0], POLLIN, 0};
                while (::poll(&stopped, 1, 0) == 0)
                    for (const auto& swap : phase.swaps)
                        ::renameat2(AT_FDCWD, swap.first.c_str(), AT_FDCWD, swap.second.c_str(), RENAME_EXCHANGE);
                return 0;
            },
            VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
        ::close(stop[0]);
        RestrictedAccessModeServer role;
        role.SetLogging(false);
        for (int round = 0; round < 20; ++round)
            phase.enable ? role.enableRestrictedAccessMode() : role.disableRestrictedAccessMode();
        ::close(stop[1]);
        EXPECT_EQ(VelmarTest::waitForChild(swapper), 0);
        EXPECT_EQ(modeOf(victim), "700");
        EXPECT_EQ(modeOf(victim + "/secret"), "600");
        EXPECT_EQ(contentOf(victim + "/secret"), "secret");
    }
}

// Share modes do not decide what is reset: a file that another account holds open is narrowed
// like the rest (and stays that account's), and only the log folder itself (whole path components)
// keeps its own access list.
TEST_F(RestrictedAccessServer, HeldFilesAreResetAndOnlyTheLogFolderIsLeftAlone)
{
    const std::string held = programData + "/Velmar/held.txt";
    const std::string logsLike = programData + "/Velmar/LogsX";
    ASSERT_TRUE(oslayer::CreateDirectories(logsLike));
    ::chmod(logsLike.c_str(), 0777);
    writeFile(logsLike + "/file", "x", 0666);
    writeFile(held, "x", 0666);
    ASSERT_EQ(::chown(held.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    // A plain read handle that shares everything: an open without sharing fails while it lives.
    VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
        oslayer::FileHandle handle = oslayer::CreateFileW(
            oslayer::Utf8ToUtf16(held), oslayer::GENERIC_READ,
            oslayer::FILE_SHARE_READ | oslayer::FILE_SHARE_WRITE | oslayer::FILE_SHARE_DELETE, oslayer::OPEN_EXISTING,
            oslayer::FILE_ATTRIBUTE_NORMAL);
        keep(handle.valid());
    });
    ASSERT_TRUE(holder.holding());

    RestrictedAccessModeServer role;
    ASSERT_TRUE(role.enableRestrictedAccessMode());
    struct stat st {};
    ASSERT_EQ(::stat(held.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, VelmarTest::nobodyUid());
    EXPECT_EQ(modeOf(held), "644");
    EXPECT_EQ(modeOf(logsLike), "755");
    EXPECT_EQ(modeOf(logsLike + "/file"), "644");
    EXPECT_EQ(modeOf(programData + "/Velmar/Logs"), "777");
}

// Turning the mode on narrows what other accounts keep in the shared folders but never makes it
// root's: nobody's machine settings file and staged update files stay nobody's (so nothing counts
// them as the administrators'), a private folder that daemon keeps there stays as private as it
// was, and only root's own entries are the administrators'.
TEST(RestrictedAccessServerOfOthers, OtherAccountsEntriesInTheSharedFoldersKeepTheirOwnerAndAreNotOpened)
{
    const ReachableMachine machine;
    const std::string programFiles = machine.path() + "/C/Program Files (x86)";
    const std::string programData = machine.path() + "/C/ProgramData";
    for (const std::string& folder :
         {programFiles + "/Velmar Games/game", programData + "/Velmar/sub", programData + "/Orvessa"}) {
        ASSERT_TRUE(oslayer::CreateDirectories(folder));
        ::chmod(folder.c_str(), 0777);
    }
    const passwd* account = ::getpwnam("daemon");
    ASSERT_NE(account, nullptr);
    const uid_t daemon = account->pw_uid;
    const uid_t nobody = VelmarTest::nobodyUid();
    const std::string privateFolder = programData + "/Velmar/daemons";
    const std::string secret = privateFolder + "/secret";
    const std::string privateGame = programFiles + "/Velmar Games/game/daemons-save";
    const std::string openFile = programData + "/Velmar/daemons-open";
    ASSERT_TRUE(oslayer::CreateDirectories(privateFolder));
    writeFile(secret, "daemon's secret", 0600);
    writeFile(privateGame, "daemon's save", 0600);
    writeFile(openFile, "x", 0666);
    for (const std::string& path : {privateFolder, secret, privateGame, openFile})
        ASSERT_EQ(::chown(path.c_str(), daemon, daemon), 0) << path;
    ::chmod(privateFolder.c_str(), 0700);
    // nobody writes the machine settings and stages an update in the open data folder itself.
    const std::string settings = programData + "/Velmar/local.xml";
    const std::string settingsText = "<Settings><Setting key=\"CacheDir\" value=\"/tmp/nobody/cache\"/>"
                                     "<Setting key=\"CommandLine\" value=\"-FromNobody\"/></Settings>";
    const std::string staged = programData + "/Velmar/SelfUpdate/Staged";
    const std::string orvessa = programData + "/Orvessa/nobodys";
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  for (const std::string& folder : {programData + "/Velmar/SelfUpdate", staged})
                      if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0)
                          return 1;
                  for (const std::string& file :
                       {staged + "/map.crc", staged + "/stagedupdate.json", programData + "/Velmar/sub/f", orvessa})
                      writeFile(file, "nobody's", 0666);
                  writeFile(settings, settingsText, 0666);
                  return ::access(settings.c_str(), W_OK) == 0 ? 0 : 2;
              }),
              0);
    const std::string rootsOwn = programData + "/Velmar/data.txt";
    writeFile(rootsOwn, "x", 0666);
    const auto nobodyReads = [](const std::string& path) {
        return VelmarTest::runAsNobody([&] { return ::access(path.c_str(), R_OK) == 0 ? 0 : 1; }) == 0;
    };
    ASSERT_FALSE(nobodyReads(secret));

    RestrictedAccessModeServer role;
    ASSERT_TRUE(role.enableRestrictedAccessMode());
    struct Expect {
        std::string path;
        uid_t owner;
        std::string mode;
    };
    for (const Expect& e : std::vector<Expect> {{privateFolder, daemon, "700"},
                                                {secret, daemon, "600"},
                                                {privateGame, daemon, "600"},
                                                {openFile, daemon, "644"},
                                                {settings, nobody, "644"},
                                                {programData + "/Velmar/SelfUpdate", nobody, "755"},
                                                {staged, nobody, "755"},
                                                {staged + "/map.crc", nobody, "644"},
                                                {staged + "/stagedupdate.json", nobody, "644"},
                                                {programData + "/Velmar/sub/f", nobody, "644"},
                                                {orvessa, nobody, "644"},
                                                {rootsOwn, 0, "644"},
                                                {programData + "/Velmar/sub", 0, "755"}}) {
        struct stat st {};
        ASSERT_EQ(::stat(e.path.c_str(), &st), 0) << e.path;
        EXPECT_EQ(st.st_uid, e.owner) << e.path;
        EXPECT_EQ(oslayer::TrustedMachineFileOwner(st.st_uid), e.owner == 0) << e.path;
        EXPECT_EQ(modeOf(e.path), e.mode) << e.path;
    }
    EXPECT_FALSE(nobodyReads(secret));
    EXPECT_FALSE(nobodyReads(privateGame));
    EXPECT_EQ(contentOf(secret), "daemon's secret");
    EXPECT_EQ(contentOf(settings), settingsText);

    // The way back is not recursive: nobody's file is still nobody's.
    ASSERT_TRUE(role.disableRestrictedAccessMode());
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
}

TEST_F(RestrictedAccessServer, PipeSocketTakesThePipeAccessList)
{
    ASSERT_TRUE(oslayer::CreateDirectories(root.at("objects")));
    const std::string socket = root.at("objects/VelmarClientService");
    const int fd = VelmarTest::listenUnixSocket(socket);
    ASSERT_GE(fd, 0);
    RestrictedAccessModeServer role;
    ASSERT_TRUE(role.enableRestrictedAccessMode());
    EXPECT_EQ(modeOf(socket), "700"); // others may not connect
    ASSERT_TRUE(role.disableRestrictedAccessMode());
    EXPECT_EQ(modeOf(socket), "766"); // everyone may connect
    ::close(fd);
}

TEST_F(RestrictedAccessServer, ServiceProgramExitsWithOneOrRollsBackWithZero)
{
    const std::string command = "VELMAR_MACHINE_ROOT='" + root.path() + "' '" SERVICE_PROGRAM "' ";
    EXPECT_EQ(VelmarTest::runShell(command + "/enableRestrictedAccessMode; echo $?"), "1\n");
    EXPECT_EQ(VelmarTest::runShell("wc -c < '" + flagFile(root) + "'"), "28\n");
    EXPECT_EQ(VelmarTest::runShell(command + "/disableRestrictedAccessMode; echo $?"), "1\n");
    EXPECT_EQ(VelmarTest::runShell("wc -c < '" + flagFile(root) + "'"), "29\n");

    // A core ini that cannot be opened fails both the switch and its rollback; no flag is written.
    ::unlink(flagFile(root).c_str());
    ::unlink((programFiles + "/Velmar/YarroCore.ini").c_str());
    ASSERT_TRUE(oslayer::CreateDirectories(programFiles + "/Velmar/YarroCore.ini"));
    EXPECT_EQ(VelmarTest::runShell(command + "/enableRestrictedAccessMode; echo $?"), "0\n");
    EXPECT_EQ(::access(flagFile(root).c_str(), F_OK), -1);
}

// The service program by its built path on a fresh machine root. The switch re-permissions the
// core ini in the install folder, which it creates when missing but not the folder: a root with
// the install folder (where the service program itself is installed) switches both ways, an
// empty one fails the switch and its rollback and writes no flag file.
TEST(RestrictedAccessServerCommand, SwitchesOnAFreshMachineRootWithTheInstallFolder)
{
    struct Case {
        const char* name;
        const char* layout; // shell commands run in the fresh root $R first
        const char* expected;
    };
    const Case cases[] = {
        {"installed", "mkdir -p \"$R/C/Program Files (x86)/Velmar\"", "1\n28\n1\n29\n"},
        {"empty", ":", "0\nnone\n0\nnone\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string flag = "\"$R/C/ProgramData/Velmar/RestrictedAccessMode\"";
        const std::string size = "if [ -e " + flag + " ]; then wc -c < " + flag + "; else echo none; fi; ";
        const std::string out = VelmarTest::runShell(
            std::string("R=$(mktemp -d); ") + c.layout + "; " +
            "VELMAR_MACHINE_ROOT=$R '" SERVICE_PROGRAM "' /enableRestrictedAccessMode; echo $?; " + size +
            "VELMAR_MACHINE_ROOT=$R '" SERVICE_PROGRAM "' /disableRestrictedAccessMode; echo $?; " + size +
            "rm -rf \"$R\"");
        EXPECT_EQ(out, c.expected);
    }
}

// The core ini lies in the install folder, which root alone may change, and steers where the
// programs connect: the service program's switch either way leaves it root's, read by every
// account and written by none other; nobody cannot add a line to it.
TEST(RestrictedAccessServerCommand, TheCoreIniStaysTheAdministratorsInBothModes)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string install = root.at("C/Program Files (x86)/Velmar");
    ASSERT_TRUE(oslayer::CreateDirectories(install));
    const std::string coreIni = install + "/YarroCore.ini";
    for (const char* switchText : {"/disableRestrictedAccessMode", "/enableRestrictedAccessMode",
                                   "/disableRestrictedAccessMode"}) {
        SCOPED_TRACE(switchText);
        EXPECT_EQ(VelmarTest::runShell("VELMAR_MACHINE_ROOT='" + root.path() + "' '" SERVICE_PROGRAM "' " +
                                       switchText + "; echo $?"),
                  "1\n");
        EXPECT_EQ(VelmarTest::runShell("stat -c '%U %a' '" + coreIni + "'"), "root 644\n");
        const int appended = VelmarTest::runAsNobody([&] {
            const int fd = ::open(coreIni.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0)
                return 1;
            const bool wrote = ::write(fd, "[URLS]\n", 7) == 7;
            ::close(fd);
            return wrote ? 0 : 1;
        });
        EXPECT_EQ(appended, 1);
        EXPECT_EQ(contentOf(coreIni), "");
    }
}

// The elevated service program run on a machine root that an ordinary account made, whose
// machine hive lists a folder of root's as a game folder (the step sudo would take with the
// caller's VELMAR_MACHINE_ROOT, played here): it refuses that root, switches nothing and says so.
TEST(RestrictedAccessServerCommand, RefusesAMachineRootAnotherAccountMade)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string theirs = shared + "/theirs";
    const std::string victim = VelmarTest::makeTempDir();
    ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
    writeFile(victim + "/file", "x", 0644);
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  ::mkdir(theirs.c_str(), 0755);
                  ::setenv("VELMAR_MACHINE_ROOT", theirs.c_str(), 1);
                  oslayer::RegKey key;
                  if (oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE,
                                               u"Software\\Velmar Games\\Installation Folders", 0, 0,
                                               oslayer::KEY_ALL_ACCESS, key, nullptr) != oslayer::ERROR_SUCCESS)
                      return 1;
                  const std::u16string path = oslayer::Utf8ToUtf16(victim);
                  return oslayer::RegSetValueExW(key, u"G", 0, oslayer::REG_SZ, path.c_str(),
                                                 static_cast<oslayer::DWORD>(path.size() * sizeof(char16_t)))
                      == oslayer::ERROR_SUCCESS ? 0 : 2;
              }),
              0);
    EXPECT_EQ(VelmarTest::runShell("VELMAR_MACHINE_ROOT='" + theirs + "' '" SERVICE_PROGRAM
                                   "' /disableRestrictedAccessMode; echo $?"),
              "0\n");
    EXPECT_EQ(modeOf(victim), "755");
    EXPECT_EQ(modeOf(victim + "/file"), "644");
    EXPECT_EQ(VelmarTest::runShell("find '" + theirs + "' -uid 0 | wc -l"), "0\n") << "root made nothing there";
}

TEST(RestrictedAccessServerPrivilege, UnelevatedSwitchStopsAtTheTakeOwnershipPrivilege)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    const int result = VelmarTest::runAsNobody([&] {
        ::setenv("VELMAR_MACHINE_ROOT", (shared + "/root").c_str(), 1);
        RestrictedAccessModeServer role;
        LogRecorder recorder;
        const bool switched = role.enableRestrictedAccessMode();
        const Entries entries = recorder.take();
        const bool said = logged(entries, LogError, "The token does not have the specified privilege") &&
            logged(entries, LogError, "Failed to set TAKE_OWNERSHIP privilege to token. Error: 1300");
        return !switched && said ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// The result of an elevated start is what the program itself reported as root, never what its
// launcher exited with: a launcher that refuses (as sudo -n does, with 1, the switch's own success
// code), forges a report, is killed or runs the program unelevated gives ERROR_CANCELLED.
TEST(ElevatedStart, OnlyTheProgramsOwnReportAsRootIsItsResult)
{
    struct Case {
        const char* name;
        bool asNobody;
        std::vector<std::string> launcher;
        const char* programExit;
        oslayer::DWORD expected;
    };
    const std::string forge = "import os, socket, sys\n"
                              "s = socket.socket(socket.AF_UNIX)\n"
                              "s.connect('\\0velmar-elevation-' + os.environ['VELMAR_ELEVATION_RESULT'])\n"
                              "s.sendall(b'exit=1\\n')\n"
                              "sys.exit(1)\n";
    const Case cases[] = {
        {"root runs it", false, {"/usr/bin/env"}, "1", 1},
        {"root runs it, another code", false, {"/usr/bin/env"}, "7", 7},
        {"refused with 1", true, {"/bin/sh", "-c", "exit 1", "sh"}, "1", oslayer::ERROR_CANCELLED},
        {"forged report", true, {"/usr/bin/python3", "-c", forge}, "1", oslayer::ERROR_CANCELLED},
        {"launcher killed", true, {"/bin/sh", "-c", "kill -9 $$", "sh"}, "1", oslayer::ERROR_CANCELLED},
        {"ran without elevation", true, {"/usr/bin/env"}, "1", oslayer::ERROR_CANCELLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = [&] {
            ::setenv("VELMAR_TEST_SERVICE_EXIT", c.programExit, 1);
            oslayer::SetElevationLauncherForTest(c.launcher);
            oslayer::SHELLEXECUTEINFOW info;
            info.fMask = oslayer::SEE_MASK_NOCLOSEPROCESS;
            info.lpVerb = u"runas";
            info.lpFile = oslayer::Utf8ToUtf16(SERVICE_STUB);
            if (!oslayer::ShellExecuteExW(info) ||
                oslayer::WaitForSingleObject(info.hProcess, oslayer::INFINITE) != oslayer::WAIT_OBJECT_0)
                return 100;
            oslayer::DWORD code = 0;
            if (!oslayer::GetExitCodeProcess(info.hProcess, code))
                return 101;
            return code == c.expected ? 0 : 102;
        };
        EXPECT_EQ(c.asNobody ? VelmarTest::runAsNobody(body) : VelmarTest::runInChild(body), 0);
    }
}
