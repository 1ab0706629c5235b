// CreateDirectory, DeleteDirectory and DeleteFile as the service runs them, as root on a machine
// root of the test's own: access lists, the folder check with its folding and links, and the
// termination of processes that hold a file.

#include "CommandTestSupport.h"

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/Files.h"
#include "oslayer/MachineRoot.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/ProcessState.h"
#include "tests/helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;

namespace {

std::u16string u16(const std::string& text)
{
    return QString::fromStdString(text).toStdU16String();
}

void setRestrictedAccessMode(bool on)
{
    RestrictedAccessModeService::createRestrictedAccessModeServer();
    RestrictedAccessModeService::instance()->setRestrictedAccessMode(on);
}

const QString kDone = QStringLiteral("0\n0\n");
// A path refusal, ended by its NUL as every reply of these commands.
const QString kRefused = QStringLiteral("11\n0x0000000\n") + QChar(0);

} // namespace

// Root makes a folder for a caller only inside the product's own folders, with an access list of
// the product's own, opened to every account only in the game library; elsewhere the caller's own
// rights make it. A folder given no list takes what its parent passes down.
TEST(CreateDirectory, CreatesWithParentsAndAppliesTheAccessList)
{
    ASSERT_EQ(::geteuid(), 0u) << "the service runs as root";
    const uid_t nobody = VelmarTest::nobodyUid();
    const QString open = QStringLiteral("D:(A;OICI;GA;;;WD)");
    const QString denied = QStringLiteral("11\n5\n") + nul();
    struct Case {
        const char* name;
        uid_t requester;
        const char* path;
        QStringList extra; // the optional access-list field
        bool restricted;
        QString reply;
        const char* ownerAndMode; // empty: nothing made
        const char* sddl;         // empty: nothing kept, the text is built from the mode
    };
    const Case cases[] = {
        {"default in the shared data folder", nobody, "C:/ProgramData/Velmar/New", {}, false, kDone + nul(),
         "root 755", ""},
        {"open in the game library", nobody, "C:/Program Files (x86)/Velmar Games/Game", {open}, false, kDone + nul(),
         "root 777", "O:SYD:P(A;OICI;GA;;;WD)"},
        {"open in the install folder", nobody, "C:/Program Files (x86)/Velmar/platforms", {open}, false, denied, "", ""},
        {"open elsewhere", nobody, "C:/Data/New", {open}, false, denied, "", ""},
        {"elsewhere without the requester's rights", nobody, "C:/Data/New", {}, false, denied, "", ""},
        {"an access list the product never sends", nobody, "C:/Program Files (x86)/Velmar Games/Game",
         {QStringLiteral("D:(A;OICI;GA;;;BU)")}, false, QStringLiteral("11\n53a\n") + nul(), "", ""},
        {"empty list inherits", 0, "C:/Data/New", {QStringLiteral("D:")}, false, kDone + nul(), "root 755", ""},
        {"an administrator may open any", 0, "C:/Data/New", {open}, false, kDone + nul(), "root 777",
         "O:SYD:P(A;OICI;GA;;;WD)"},
        {"restricted default", 0, "C:/Data/New", {}, true, kDone + nul(), "root 755", ""},
    };
    for (const Case& c : cases) {
        Machine machine;
        setRestrictedAccessMode(c.restricted);
        Recorder log;
        const QString path = QString::fromLatin1(c.path);
        const Outcome r = run(QStringList {QStringLiteral("CreateDirectory"), path} + c.extra, c.requester);
        EXPECT_EQ(r.reply, c.reply) << c.name;
        const std::string folder = oslayer::MapWindowsPath(c.path);
        if (!*c.ownerAndMode) {
            EXPECT_FALSE(exists(folder)) << c.name;
            EXPECT_TRUE(log.contains(QStringLiteral("Refusing")) ||
                        log.contains(QStringLiteral("The requester may not create")))
                << c.name;
            continue;
        }
        EXPECT_EQ(ownerAndMode(folder.substr(0, folder.rfind('/'))), "root 755") << c.name << ": a parent keeps its default";
        EXPECT_EQ(ownerAndMode(folder), c.ownerAndMode) << c.name;
        if (*c.sddl)
            EXPECT_EQ(sddlOf(folder), c.sddl) << c.name;
        // Asking again for a folder that exists answers the same and sets the list again.
        EXPECT_EQ(run(QStringList {QStringLiteral("CreateDirectory"), QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'))} +
                          c.extra,
                      c.requester)
                      .reply,
                  kDone + nul())
            << c.name;
    }
    setRestrictedAccessMode(false);
}

// Outside the product's folders the caller's own rights decide: a folder the caller may make is
// made as the caller's; an existing folder of another account keeps its access list.
TEST(CreateDirectory, OutsideTheProductsFoldersActsAsTheRequester)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const uid_t nobody = VelmarTest::nobodyUid();
    const std::string own = machine.at("C/Open");
    ::mkdir(own.c_str(), 0755);
    ASSERT_EQ(::chown(own.c_str(), nobody, VelmarTest::nobodyGid()), 0);
    EXPECT_EQ(run({QStringLiteral("CreateDirectory"), QStringLiteral("C:\\Open\\Mine")}, nobody).reply, kDone + nul());
    struct stat st {};
    ASSERT_EQ(::stat(machine.at("C/Open/Mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);

    // The install folder and another account's folder keep their lists.
    const std::string install = machine.at("C/Program Files (x86)/Velmar");
    VelmarTest::runShell("mkdir -p '" + install + "' && chmod 755 '" + install + "'");
    ::mkdir(machine.at("C/Data").c_str(), 0700);
    Recorder log;
    for (const char* path : {"C:\\Program Files (x86)\\Velmar", "C:\\Data"})
        EXPECT_EQ(run({QStringLiteral("CreateDirectory"), QLatin1String(path), QStringLiteral("D:(A;OICI;GA;;;WD)")}, nobody)
                      .reply,
                  QStringLiteral("11\n5\n") + nul())
            << path;
    EXPECT_EQ(ownerAndMode(install), "root 755");
    EXPECT_EQ(ownerAndMode(machine.at("C/Data")), "root 700");
    EXPECT_EQ(run({QStringLiteral("CreateDirectory"), QStringLiteral("C:\\Data")}, nobody).reply,
              QStringLiteral("11\n5\n") + nul());
    EXPECT_EQ(ownerAndMode(machine.at("C/Data")), "root 700");
}

TEST(CreateDirectory, AnswersFailuresInTheirLayouts)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    EXPECT_EQ(run({QStringLiteral("CreateDirectory")}).reply, QStringLiteral("3\n0\n") + nul());
    // A list that does not convert, or that has no DACL, is none of the product's: refused with
    // 11 before anything is made.
    for (const QString& sddl : {QStringLiteral("D:(X;;;;;)"), QStringLiteral("O:BA")}) {
        const Outcome r = run({QStringLiteral("CreateDirectory"), QStringLiteral("C:\\Odd"), sddl});
        EXPECT_TRUE(r.reply.startsWith(QStringLiteral("11\n"))) << sddl.toStdString();
        EXPECT_NE(r.reply.section(QLatin1Char('\n'), 1, 1), QStringLiteral("0")) << sddl.toStdString();
        EXPECT_TRUE(r.reply.endsWith(nul())) << sddl.toStdString();
        EXPECT_FALSE(exists(machine.at("C/Odd"))) << sddl.toStdString();
    }
    // A file in the way of a folder.
    writeFile(machine.at("C/plain"), "x");
    EXPECT_TRUE(run({QStringLiteral("CreateDirectory"), QStringLiteral("C:\\plain\\sub")}).reply.startsWith(
        QStringLiteral("11\n")));
}

// Paths are folded and kept below the machine's drives without following links; the Windows
// folder is refused in any letter case, and so is every name that merely begins like it.
TEST(FolderCommands, RefuseTheWindowsFolderEscapesAndLinks)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string outside = VelmarTest::makeSharedTempDir();
    ASSERT_EQ(::symlink(outside.c_str(), machine.at("C/Linked").c_str()), 0);
    ::mkdir(machine.at("C/Data").c_str(), 0755);
    ASSERT_EQ(::symlink(outside.c_str(), machine.at("C/Data/Last").c_str()), 0);
    const QString escape = QStringLiteral("C:/Data/../../..") + QString::fromStdString(outside) + QStringLiteral("/x");
    const QString paths[] = {
        QStringLiteral("C:\\Windows\\x"),
        QStringLiteral("c:/wINDOWS/System32/y"),
        QStringLiteral("C:\\WindowsApps"),
        QStringLiteral("C:\\Data\\..\\Windows\\z"),
        escape,
        QString::fromStdString(outside) + QStringLiteral("/direct"),
        QStringLiteral("C:\\"),
        QStringLiteral("relative\\path"),
        QStringLiteral("C:/Linked/sub"),
        QStringLiteral("C:/Data/Last"),
    };
    for (const QString& path : paths) {
        for (const char* word : {"CreateDirectory", "DeleteDirectory", "DeleteFile"}) {
            // A link at the end of DeleteFile's path is the entry to delete, as itself.
            if (path.endsWith(QLatin1String("Last")) && QLatin1String(word) == QLatin1String("DeleteFile"))
                continue;
            Recorder log;
            EXPECT_EQ(run({QLatin1String(word), path}).reply, kRefused) << word << " " << path.toStdString();
        }
    }
    EXPECT_EQ(VelmarTest::runShell("ls -A '" + outside + "'"), "");
    EXPECT_FALSE(exists(machine.at("C/Windows/x")));
}

TEST(DeleteDirectory, RemovesTheTreeAndOnlyTheLinksInIt)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string outside = VelmarTest::makeSharedTempDir();
    writeFile(outside + "/kept", "x", 0600);
    VelmarTest::runShell("mkdir -p '" + machine.at("C/Tree/a/b") + "'");
    writeFile(machine.at("C/Tree/a/b/file"), "x", 0444);
    ASSERT_EQ(::symlink(outside.c_str(), machine.at("C/Tree/a/out").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/kept").c_str(), machine.at("C/Tree/fileLink").c_str()), 0);

    EXPECT_EQ(run({QStringLiteral("DeleteDirectory"), QStringLiteral("C:/Tree")}).reply, kDone + nul());
    EXPECT_FALSE(exists(machine.at("C/Tree")));
    EXPECT_EQ(ownerAndMode(outside + "/kept"), "root 600");

    EXPECT_EQ(run({QStringLiteral("DeleteDirectory")}).reply, QStringLiteral("3\n0\n") + nul());
    const Outcome missing = run({QStringLiteral("DeleteDirectory"), QStringLiteral("C:/Nothing")});
    EXPECT_TRUE(missing.reply.startsWith(QStringLiteral("11\n"))) << missing.reply.toStdString();
    EXPECT_TRUE(missing.reply.endsWith(nul()));
    // Longer than the shell's delete buffer: refused, and the service goes on.
    const Outcome tooLong =
        run({QStringLiteral("DeleteDirectory"), QStringLiteral("C:\\") + QString(32763, QLatin1Char('a'))});
    EXPECT_EQ(tooLong.result, 11);
    EXPECT_EQ(tooLong.reply, QStringLiteral("11\nce\n") + nul());
}

// A holder is ended only for a requester who may end it, as TerminateProcess decides: nobody's own
// holder goes, root's stays, and so does the file it holds.
TEST(DeleteFile, EndsOnlyTheHoldersTheRequesterMayEnd)
{
    ASSERT_EQ(::geteuid(), 0u);
    // Releasing a holder that was killed writes to a pipe nobody reads any more (also when the
    // holder is released as the case ends, before this is undone).
    const VelmarTest::ScopedSignalIgnored ignoredSigpipe(SIGPIPE);
    struct Case {
        const char* name;
        bool holderIsNobodys;
        bool ended;
    };
    for (const Case& c : {Case {"the requester's own holder", true, true}, Case {"root's holder", false, false}}) {
        Machine machine;
        // The shared self-update folder, where the service deletes for every account.
        const std::string folder = machine.at("C/ProgramData/Velmar/SelfUpdate");
        VelmarTest::runShell("mkdir -p '" + folder + "'");
        const std::string file = folder + "/held.txt";
        writeFile(file, "x");
        VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
            if (c.holderIsNobodys && (::setgid(VelmarTest::nobodyGid()) != 0 || ::setuid(VelmarTest::nobodyUid()) != 0)) {
                keep(false);
                return;
            }
            oslayer::FileHandle held = oslayer::CreateFileW(u16(file), oslayer::GENERIC_READ, 0, oslayer::OPEN_EXISTING, 0);
            keep(held.valid());
        });
        ASSERT_TRUE(holder.holding()) << c.name;
        std::string fuserPid = VelmarTest::runShell("fuser '" + file + "' 2>/dev/null");
        fuserPid.erase(0, fuserPid.find_first_not_of(' '));
        ASSERT_FALSE(fuserPid.empty()) << "fuser must see the holder";

        Recorder log;
        const Outcome r =
            run({QStringLiteral("DeleteFile"), QStringLiteral("C:/ProgramData/Velmar/SelfUpdate/held.txt")}, VelmarTest::nobodyUid());
        EXPECT_EQ(exists(file), !c.ended) << c.name;
        EXPECT_EQ(log.contains(QStringLiteral("Killed process: ")), c.ended) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("PID: ") + QString::fromStdString(fuserPid) + QLatin1Char(']'))) << c.name;
        if (c.ended) {
            EXPECT_EQ(r.reply, kDone + QStringLiteral("escalation_files\n") + nul()) << c.name;
            EXPECT_NE(holder.release(), 0) << "the holder was killed";
        } else {
            EXPECT_TRUE(r.reply.startsWith(QStringLiteral("11\n"))) << r.reply.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("the requester may not end it"))) << c.name;
            EXPECT_EQ(holder.release(), 0) << "the holder was left alone";
        }
    }
}

// Outside the product's folders a file is deleted only when the requester could delete it itself.
TEST(DeleteFile, OutsideTheProductsFoldersOnlyWhatTheRequesterMayDelete)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const uid_t nobody = VelmarTest::nobodyUid();
    writeFile(machine.at("C/private.txt"), "x", 0600);
    const std::string sticky = machine.at("C/Shared");
    ::mkdir(sticky.c_str(), 01777);
    ::chmod(sticky.c_str(), 01777);
    writeFile(sticky + "/roots.txt", "x", 0644);
    writeFile(sticky + "/nobodys.txt", "x", 0644);
    ASSERT_EQ(::chown((sticky + "/nobodys.txt").c_str(), nobody, VelmarTest::nobodyGid()), 0);

    Recorder log;
    for (const char* path : {"C:/private.txt", "C:/Shared/roots.txt"})
        EXPECT_EQ(run({QStringLiteral("DeleteFile"), QLatin1String(path)}, nobody).reply, QStringLiteral("11\n5\n") + nul())
            << path;
    EXPECT_TRUE(exists(machine.at("C/private.txt")));
    EXPECT_TRUE(exists(sticky + "/roots.txt"));
    EXPECT_TRUE(log.contains(QStringLiteral("The requester may not delete")));
    EXPECT_EQ(run({QStringLiteral("DeleteFile"), QStringLiteral("C:/Shared/nobodys.txt")}, nobody).reply, kDone + nul());
    EXPECT_FALSE(exists(sticky + "/nobodys.txt"));
}

TEST(DeleteFile, CannotFreeAFileTheServiceHolds)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string file = machine.at("C/mine.txt");
    writeFile(file, "x");
    oslayer::FileHandle held = oslayer::CreateFileW(u16(file), oslayer::GENERIC_READ, 0, oslayer::OPEN_EXISTING, 0);
    ASSERT_TRUE(held.valid());
    Recorder log;
    const Outcome r = run({QStringLiteral("DeleteFile"), QStringLiteral("C:\\mine.txt")});
    EXPECT_EQ(r.reply, QStringLiteral("11\n20\nescalation_files\n") + nul());
    EXPECT_TRUE(exists(file));
    EXPECT_TRUE(log.contains(QStringLiteral("Can't kill self")));
    EXPECT_TRUE(log.has(Velmar::Services::LogWarning, QStringLiteral("Waiting and trying again. Attempt #10")));
}

TEST(DeleteFile, DeletesReadOnlyFilesLinksAndSpecialFiles)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    writeFile(machine.at("C/readonly.txt"), "x", 0444);
    const std::string outside = VelmarTest::makeSharedTempDir() + "/target";
    writeFile(outside, "x", 0600);
    ASSERT_EQ(::symlink(outside.c_str(), machine.at("C/link.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(machine.at("C/fifo").c_str(), 0644), 0);

    EXPECT_EQ(run({QStringLiteral("DeleteFile"), QStringLiteral("C:/readonly.txt")}).reply, kDone + nul());
    EXPECT_FALSE(exists(machine.at("C/readonly.txt")));
    EXPECT_EQ(run({QStringLiteral("DeleteFile"), QStringLiteral("C:/link.txt")}).reply, kDone + nul());
    EXPECT_FALSE(exists(machine.at("C/link.txt")));
    EXPECT_EQ(ownerAndMode(outside), "root 600") << "what the link named is untouched";
    // A FIFO never makes the service wait for a writer.
    const Outcome fifo = run({QStringLiteral("DeleteFile"), QStringLiteral("C:/fifo")});
    EXPECT_TRUE(fifo.reply.endsWith(nul()));

    const qint64 before = EscalationTest::monotonicMs();
    EXPECT_EQ(run({QStringLiteral("DeleteFile"), QStringLiteral("C:/missing.txt")}).reply,
              QStringLiteral("11\n2\n") + nul());
    EXPECT_LT(EscalationTest::monotonicMs() - before, 2000) << "a missing file is not retried";
    EXPECT_EQ(run({QStringLiteral("DeleteFile")}).reply, QStringLiteral("3\n0\n") + nul());
}
