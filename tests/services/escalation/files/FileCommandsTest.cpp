// CreateDirectory, DeleteDirectory and DeleteFile as the service runs them, as root on a machine
// root of the test's own: access lists, the folder check with its folding and links, and the
// termination of processes that hold a file.

#include "CommandTestSupport.h"

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/Files.h"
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
const QString kRefused = QStringLiteral("11\n0x0000000\n");

} // namespace

TEST(CreateDirectory, CreatesWithParentsAndAppliesTheAccessList)
{
    ASSERT_EQ(::geteuid(), 0u) << "the service runs as root";
    struct Case {
        const char* name;
        QStringList extra; // the optional access-list field
        bool restricted;
        const char* ownerAndMode;
        const char* sddl; // empty: nothing kept, the text is built from the mode
    };
    const Case cases[] = {
        {"default", {}, false, "root 777", "O:SYD:P(A;OICI;GA;;;WD)"},
        {"everyone given", {QStringLiteral("D:(A;OICI;GA;;;WD)")}, false, "root 777", "O:SYD:P(A;OICI;GA;;;WD)"},
        {"empty list inherits", {QStringLiteral("D:")}, false, "root 755", ""},
        {"restricted default", {}, true, "root 755", ""},
    };
    for (const Case& c : cases) {
        Machine machine;
        setRestrictedAccessMode(c.restricted);
        const Outcome r = run(QStringList {QStringLiteral("CreateDirectory"), QStringLiteral("C:/Data/New")} + c.extra);
        EXPECT_EQ(r.reply, kDone + nul()) << c.name;
        const std::string folder = machine.at("C/Data/New");
        EXPECT_EQ(ownerAndMode(machine.at("C/Data")), "root 755") << c.name << ": a parent keeps its default";
        EXPECT_EQ(ownerAndMode(folder), c.ownerAndMode) << c.name;
        if (*c.sddl)
            EXPECT_EQ(sddlOf(folder), c.sddl) << c.name;
        // Asking again for a folder that exists answers the same and sets the list again.
        EXPECT_EQ(run(QStringList {QStringLiteral("CreateDirectory"), QStringLiteral("C:\\Data\\New")} + c.extra).reply,
                  kDone + nul())
            << c.name;
    }
    setRestrictedAccessMode(false);
}

TEST(CreateDirectory, AnswersFailuresInTheirLayouts)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    EXPECT_EQ(run({QStringLiteral("CreateDirectory")}).reply, QStringLiteral("3\n0\n") + nul());
    // A list that does not convert, or that has no DACL, leaves the folder made but reports 11.
    for (const QString& sddl : {QStringLiteral("D:(X;;;;;)"), QStringLiteral("O:BA")}) {
        const Outcome r = run({QStringLiteral("CreateDirectory"), QStringLiteral("C:\\Odd"), sddl});
        EXPECT_TRUE(r.reply.startsWith(QStringLiteral("11\n"))) << sddl.toStdString();
        EXPECT_NE(r.reply.section(QLatin1Char('\n'), 1, 1), QStringLiteral("0")) << sddl.toStdString();
        EXPECT_TRUE(r.reply.endsWith(nul())) << sddl.toStdString();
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

TEST(DeleteFile, KillsAHolderAndNamesIt)
{
    ASSERT_EQ(::geteuid(), 0u);
    // Releasing a holder that was killed writes to a pipe nobody reads any more (also when the
    // holder is released as the case ends, before this is undone).
    const VelmarTest::ScopedSignalIgnored ignoredSigpipe(SIGPIPE);
    Machine machine;
    const std::string file = machine.at("C/held.txt");
    writeFile(file, "x");
    VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
        oslayer::FileHandle held = oslayer::CreateFileW(u16(file), oslayer::GENERIC_READ, 0, oslayer::OPEN_EXISTING, 0);
        keep(held.valid());
    });
    ASSERT_TRUE(holder.holding());
    std::string fuserPid = VelmarTest::runShell("fuser '" + file + "' 2>/dev/null");
    fuserPid.erase(0, fuserPid.find_first_not_of(' '));
    ASSERT_FALSE(fuserPid.empty()) << "fuser must see the holder";

    Recorder log;
    const Outcome r = run({QStringLiteral("DeleteFile"), QStringLiteral("C:/held.txt")});
    EXPECT_EQ(r.reply, kDone + QStringLiteral("escalation_files\n") + nul());
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(log.contains(QStringLiteral("Killed process: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("PID: ") + QString::fromStdString(fuserPid) + QLatin1Char(']')));
    EXPECT_NE(holder.release(), 0) << "the holder was killed";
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
