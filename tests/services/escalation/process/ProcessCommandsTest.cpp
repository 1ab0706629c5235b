// The process commands as the service runs them, as root on a machine root of the test's own:
// ExecuteProcess's checks and its start in plain-program mode, the environment of one start,
// the exit code that an ordinary caller reads, and who may terminate or inject into a process.

#include "CommandTestSupport.h"
#include "process/LaunchProbeArguments.h"

#include "services/escalation/CommandProcessorWin.h"

#include "oslayer/Files.h"
#include "oslayer/Processes.h"
#include "oslayer/UserProcess.h"
#include "oslayer/Windows.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/ProcessState.h"
#include "tests/helpers/ScopedCgroup.h"
#include "tests/helpers/TestEnvironment.h"
#include "SigningFixtures.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;

namespace {

const QString kDone = QStringLiteral("0\n0\n");

// A machine root that trusts the build's signer, with a folder every account may use.
class SignedMachine : public Machine {
public:
    SignedMachine() : dir(VelmarTest::makeSharedTempDir())
    {
        VelmarTest::trustCertificate(path(), VelmarTest::developmentSigner().certificate);
    }
    std::string dir;
};

unsigned int startedPid(const QString& reply)
{
    return reply.section(QLatin1Char('\n'), 2, 2).toUInt(nullptr, 16);
}

QStringList execute(const QString& exe, const QString& args, const QString& environment = QString(),
                    const QString& folder = QString())
{
    return {QStringLiteral("ExecuteProcess"), exe, args, folder, environment};
}

} // namespace

TEST(ExecuteProcess, AnswersEachOutcomeInItsLayout)
{
    ASSERT_EQ(::geteuid(), 0u) << "the service runs as root";
    SignedMachine machine;
    const QString probe = QStringLiteral(LAUNCH_PROBE);
    const std::string unsignedCopy = machine.dir + "/unsigned";
    VelmarTest::runShell("cp /bin/true '" + unsignedCopy + "'");
    const std::string held = machine.dir + "/held";
    VelmarTest::runShell("cp '" + probe.toStdString() + "' '" + held + "'");
    VelmarTest::ForkedHolder writer([&](const VelmarTest::ForkedHolder::Keep& keep) {
        oslayer::FileHandle file = oslayer::CreateFileW(QString::fromStdString(held).toStdU16String(),
                                                        oslayer::GENERIC_WRITE, oslayer::FILE_SHARE_READ,
                                                        oslayer::OPEN_EXISTING, 0);
        keep(file.valid());
    });
    ASSERT_TRUE(writer.holding());
    // A writer outside the layer's share mode keeps nobody from starting root's copy of the program.
    const std::string written = machine.dir + "/written";
    VelmarTest::runShell("cp '" + probe.toStdString() + "' '" + written + "'");
    VelmarTest::ForkedHolder plainWriter([&](const VelmarTest::ForkedHolder::Keep& keep) {
        const int fd = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
        keep(fd >= 0);
    });
    ASSERT_TRUE(plainWriter.holding());
    const QString record = QString::fromStdString(machine.dir + "/record");
    // A program in a folder others may write starts only as root's copy, which cannot be made
    // where a file stands at the copies' folder.
    const std::string shared = machine.dir + "/shared";
    VelmarTest::runShell("cp '" + probe.toStdString() + "' '" + shared + "'");
    const std::string copies = machine.path() + "/system/ElevatedStarts";

    struct Case {
        const char* name;
        QStringList request;
        QString reply; // of the layout; the process id follows
        bool copiesBlocked = false; // a file stands at the copies' folder from this case on
    };
    const Case cases[] = {
        {"too few fields", {QStringLiteral("ExecuteProcess")}, QStringLiteral("3\n0x0000000\n")},
        {"proxy installer", execute(QStringLiteral("C:\\Tools\\yarroproxyinstaller.EXE"), QString()),
         QStringLiteral("11\n0x0000000\n")},
        {"proxy installer anywhere in the path",
         execute(QStringLiteral("/opt/YarroProxyInstaller.exe/real"), QString()), QStringLiteral("11\n0x0000000\n")},
        {"missing", execute(QString::fromStdString(machine.dir + "/none"), QString()), QStringLiteral("11\n0\n")},
        {"held for writing", execute(QString::fromStdString(held), QString()), QStringLiteral("11\n0\n")},
        {"not the maker's", execute(QString::fromStdString(unsignedCopy), QString()), QStringLiteral("5\n0x0000000\n")},
        {"open for writing elsewhere", execute(QString::fromStdString(written), QString()), QStringLiteral("11\n5\n"),
         true},
        {"no copy for root", execute(QString::fromStdString(shared), record + QStringLiteral(" 0")),
         QStringLiteral("11\n5\n"), true},
    };
    for (const Case& c : cases) {
        if (c.copiesBlocked && (::rmdir(copies.c_str()) == 0 || errno == ENOENT))
            std::ofstream(copies) << "in the way\n";
        const Outcome r = run(c.request);
        EXPECT_EQ(r.reply, c.reply + QStringLiteral("0\n")) << c.name;
    }
    ::unlink(copies.c_str());
    writer.release();
    plainWriter.release();

    // Started: a signed program, given with backslashes and in quotes, runs as root.
    const QString quoted = QLatin1Char('"') + QString(probe).replace(QLatin1Char('/'), QLatin1Char('\\')) +
                           QLatin1Char('"');
    Recorder log;
    const Gate gate(machine.dir);
    const Outcome r = run(execute(quoted, record + QStringLiteral(" 7 ") + QString::fromStdString(gate.path)));
    ASSERT_TRUE(r.reply.startsWith(kDone)) << r.reply.toStdString();
    const unsigned int pid = startedPid(r.reply);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(exitCodeOf(pid, gate), 7);
    const std::string recorded = readText(record.toStdString());
    EXPECT_NE(recorded.find("uid=0\n"), std::string::npos);
    EXPECT_NE(recorded.find("arg=" + record.toStdString() + "\narg=7\narg=" + gate.path + "\n"), std::string::npos);
    EXPECT_TRUE(log.contains(QStringLiteral("(ShellExecuteExW)")));
}

// The program is opened with the requester's rights and through no link: what lies in another
// account's private folder, or what a link names, answers an ordinary caller as a missing file
// does, so that the answer tells no account what it could not learn itself. The requester's own
// program, and one every account may read, are taken as before.
TEST(ExecuteProcess, OpensTheProgramOnlyAsTheRequesterCould)
{
    ASSERT_EQ(::geteuid(), 0u);
    SignedMachine machine;
    const uid_t daemon = 1;
    // daemon's private folder with a program in it; nobody's folder with links into it.
    const std::string privateFolder = machine.dir + "/daemon";
    const std::string nobodys = machine.dir + "/nobody";
    VelmarTest::runShell("mkdir '" + privateFolder + "' '" + nobodys + "' && cp /bin/true '" + privateFolder +
                         "/program.exe' && cp /bin/true '" + nobodys + "/own.exe' && chown -R 1:1 '" +
                         privateFolder + "' && chmod 700 '" + privateFolder + "' && chown -R nobody '" + nobodys + "'");
    ASSERT_EQ(::symlink((privateFolder + "/program.exe").c_str(), (nobodys + "/file-link.exe").c_str()), 0);
    ASSERT_EQ(::symlink(privateFolder.c_str(), (nobodys + "/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("/usr/bin/true", (nobodys + "/public-link.exe").c_str()), 0);
    ASSERT_EQ(::mkfifo((nobodys + "/fifo.exe").c_str(), 0666), 0);

    const QString missing = QStringLiteral("11\n0\n0\n");
    const QString unsignedFile = QStringLiteral("5\n0x0000000\n0\n");
    struct Case {
        const char* name;
        std::string path;
        uid_t requester;
        QString reply;
    };
    const Case cases[] = {
        {"a missing file", nobodys + "/none.exe", VelmarTest::nobodyUid(), missing},
        {"another account's private file", privateFolder + "/program.exe", VelmarTest::nobodyUid(), missing},
        {"a link to it", nobodys + "/file-link.exe", VelmarTest::nobodyUid(), missing},
        {"a path through a link to its folder", nobodys + "/folder-link/program.exe", VelmarTest::nobodyUid(),
         missing},
        {"a link to a file every account may read", nobodys + "/public-link.exe", VelmarTest::nobodyUid(), missing},
        {"a FIFO", nobodys + "/fifo.exe", VelmarTest::nobodyUid(), missing},
        {"the requester's own file", nobodys + "/own.exe", VelmarTest::nobodyUid(), unsignedFile},
        {"the owner's own file", privateFolder + "/program.exe", daemon, unsignedFile},
        {"a file every account may read", "/usr/bin/true", VelmarTest::nobodyUid(), unsignedFile},
        {"a path through a link every account may follow", "/bin/true", VelmarTest::nobodyUid(), missing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(execute(QString::fromStdString(c.path), QString()), c.requester).reply.toStdString(),
                  c.reply.toStdString())
            << c.name;
}

// For an ordinary account root starts the setup alone, and only with the command line of its
// elevated copy: "/Elevated" first, then the switches that copy reads back, once each, each with a
// value of its form, split as the start splits the text.
TEST(ExecuteProcess, AnOrdinaryAccountHasRootStartOnlyTheSetupsElevatedCommandLine)
{
    ASSERT_EQ(::geteuid(), 0u);
    SignedMachine machine;
    const QString probe = QStringLiteral(LAUNCH_PROBE);
    const QString digest(64, QLatin1Char('f'));

    // Started: every switch (an install folder with blanks, quoted as the setup quotes it), and none.
    const std::string spaced = machine.dir + "/with space";
    ASSERT_EQ(::mkdir(spaced.c_str(), 0755), 0);
    const QString allSwitches = QStringLiteral(" /DesktopShortcut:true /StartShortcut:false /Autostart:true "
                                               "/Autopatch:false /Autoupdate:true /TelemOO:false /Beta:true "
                                               "/IsBetaBuild:false /UIPort:65535");
    for (const QString& record :
         {QString::fromStdString(spaced + "/record"), QString::fromStdString(machine.dir + "/r")}) {
        SCOPED_TRACE(record.toStdString());
        const Gate gate(machine.dir);
        QString arguments = QStringLiteral("/Elevated \"/InstallPath:%1\" /Version:5 /StagedFiles:%2:%3")
                                .arg(record, digest, QString::fromStdString(gate.path));
        if (!record.contains(QLatin1Char(' ')))
            arguments += QStringLiteral(" /locale:") + allSwitches;
        const Outcome r = run(execute(probe, arguments), VelmarTest::nobodyUid());
        ASSERT_TRUE(r.reply.startsWith(kDone)) << r.reply.toStdString();
        EXPECT_EQ(exitCodeOf(startedPid(r.reply), gate), 5);
        EXPECT_NE(readText(record.toStdString()).find("uid=0\n"), std::string::npos);
    }

    const QString overlay = probe.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/lumo32.dll");
    const QString record = QString::fromStdString(machine.dir + "/refused");
    struct Case {
        const char* name;
        QString program;
        QString arguments;
    };
    const Case cases[] = {
        {"a signed program that names no program", overlay, EscalationTest::elevatedProbeArguments(record, 0)},
        {"no arguments", probe, QString()},
        {"its switch written otherwise", probe, QStringLiteral("/elevated")},
        {"its switch with a value", probe, QStringLiteral("/Elevated:true")},
        {"a switch led by '-'", probe, QStringLiteral("/Elevated -locale:en_US")},
        {"a switch without its value", probe, QStringLiteral("/Elevated /Version")},
        {"a switch of the setup its elevated copy is not given", probe, QStringLiteral("/Elevated /Silent:true")},
        {"a switch twice", probe, QStringLiteral("/Elevated /Beta:true /Beta:false")},
        {"port 0", probe, QStringLiteral("/Elevated /UIPort:0")},
        {"port 65536", probe, QStringLiteral("/Elevated /UIPort:65536")},
        {"a signed port", probe, QStringLiteral("/Elevated /UIPort:+80")},
        {"a flag of another word", probe, QStringLiteral("/Elevated /Beta:yes")},
        {"a locale that names a folder", probe, QStringLiteral("/Elevated /locale:../../x")},
        {"a list without its digest", probe, QStringLiteral("/Elevated /StagedFiles:/home/u/list")},
        {"a list with a short digest", probe,
         QStringLiteral("/Elevated /StagedFiles:") + digest.left(63) + QStringLiteral(":/home/u/list")},
        {"a second switch hidden in a quoted value", probe,
         QStringLiteral("/Elevated \"/Version:1 /SetupConfig:x\"")},
    };
    for (const Case& c : cases) {
        Recorder log;
        EXPECT_EQ(run(execute(c.program, c.arguments), VelmarTest::nobodyUid()).reply.toStdString(), "11\n5\n0\n")
            << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("Refusing to start "))) << c.name;
    }
    EXPECT_FALSE(exists(record.toStdString()));
}

// The asked-for variables reach the one process started with them: never the service, never a
// later process. A process of root takes of them only the language's, and of the service's own
// environment only what its allow-list names.
TEST(ExecuteProcess, EnvironmentBelongsToOneStart)
{
    ASSERT_EQ(::geteuid(), 0u);
    SignedMachine machine;
    const QString probe = QStringLiteral(LAUNCH_PROBE);
    const QString first = QString::fromStdString(machine.dir + "/first");
    const QString second = QString::fromStdString(machine.dir + "/second");
    const QChar separator(0x1F);
    const Gate gate(machine.dir);
    const QString gated = QStringLiteral(" 0 ") + QString::fromStdString(gate.path);
    // The service's own environment may carry what root's processes must not take.
    const VelmarTest::ScopedEnvironmentVariable own("GTK_MODULES", "/tmp/own.so");
    QString environment = QStringLiteral("LC_MESSAGES=fr_FR.UTF-8") + separator + QStringLiteral("A=B=C");
    for (const char* refused : {"FOO", "LD_PRELOAD", "GTK_MODULES", "GCONV_PATH", "PYTHONPATH",
                                "QTWEBENGINE_CHROMIUM_FLAGS", "QT_QPA_PLATFORM_PLUGIN_PATH", "LANG"})
        environment += separator + QLatin1String(refused) + QStringLiteral("=/tmp/evil");
    Recorder log;
    const Outcome r = run(execute(probe, first + gated, environment));
    ASSERT_TRUE(r.reply.startsWith(kDone)) << r.reply.toStdString();
    ASSERT_EQ(exitCodeOf(startedPid(r.reply), gate), 0);
    const std::string recorded = readText(first.toStdString());
    EXPECT_NE(recorded.find("env=LC_MESSAGES=fr_FR.UTF-8\n"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("env=A="), std::string::npos);
    EXPECT_EQ(recorded.find("/tmp/evil"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("GTK_MODULES"), std::string::npos) << recorded;
    EXPECT_TRUE(log.contains(QStringLiteral("Couldn't split environment key/value pair of the variable: A")));
    EXPECT_FALSE(log.contains(QStringLiteral("B=C"))) << "an item's value never reaches the log";
    EXPECT_TRUE(log.contains(QStringLiteral("does not take from its caller: PYTHONPATH")));
    EXPECT_EQ(std::getenv("LC_MESSAGES"), nullptr) << "the service's own environment is unchanged";

    const Outcome later = run(execute(probe, second + gated));
    ASSERT_EQ(exitCodeOf(startedPid(later.reply), gate), 0);
    EXPECT_EQ(readText(second.toStdString()).find("env=LC_MESSAGES="), std::string::npos);
}

// An ordinary account that may not wait for root's child still learns how it ended.
TEST(ExecuteProcess, AnOrdinaryCallerReadsTheExitCode)
{
    ASSERT_EQ(::geteuid(), 0u);
    SignedMachine machine;
    const Gate gate(machine.dir);
    const Outcome r = run(execute(QStringLiteral(LAUNCH_PROBE), QString::fromStdString(machine.dir + "/record") +
                                                                    QStringLiteral(" 7 ") +
                                                                    QString::fromStdString(gate.path)));
    ASSERT_TRUE(r.reply.startsWith(kDone)) << r.reply.toStdString();
    const unsigned int pid = startedPid(r.reply);
    VelmarTest::expectPassInChild([pid, &gate] { EXPECT_EQ(exitCodeOf(pid, gate), 7); }, VelmarTest::nobodyUid(),
                                  VelmarTest::nobodyGid());
}

TEST(ProcessControl, TerminatesOnlyWhatTheRequesterMayEnd)
{
    ASSERT_EQ(::geteuid(), 0u);
    SignedMachine machine;
    EXPECT_EQ(run({QStringLiteral("TerminateProcess"), QStringLiteral("999999999")}).reply, QStringLiteral("0\n"));
    EXPECT_EQ(run({QStringLiteral("TerminateProcess")}).reply, QString());

    // nobody's process: another ordinary account may not end it, nobody itself and root may.
    const pid_t victim = VelmarTest::startInChild([] { ::pause(); return 0; }, VelmarTest::nobodyUid(),
                                                  VelmarTest::nobodyGid());
    ASSERT_GT(victim, 0);
    const QString pid = QString::number(victim);
    const uid_t other = VelmarTest::nobodyUid() - 1;
    EXPECT_EQ(run({QStringLiteral("TerminateProcess"), pid}, other).reply, QStringLiteral("0\n"));
    EXPECT_EQ(::kill(victim, 0), 0) << "still running";
    EXPECT_EQ(run({QStringLiteral("TerminateProcess"), pid}, VelmarTest::nobodyUid()).reply, QStringLiteral("1\n"));
    EXPECT_EQ(VelmarTest::waitForChild(victim), -1) << "killed";
}

TEST(ProcessControl, InjectsTheSignedOverlayIntoPermittedProcesses)
{
    ASSERT_EQ(::geteuid(), 0u);
    SignedMachine machine;
    const std::string record = machine.dir + "/overlay";
    ::setenv("VELMAR_TEST_OVERLAY_RECORD", record.c_str(), 1);
    const pid_t target = VelmarTest::startInChild([] { ::pause(); return 0; }, VelmarTest::nobodyUid(),
                                                  VelmarTest::nobodyGid());
    ASSERT_GT(target, 0);
    const QString pid = QString::number(target);

    struct Case {
        const char* name;
        QStringList request;
        uid_t requester;
        const char* result; // what the overlay answers
        QString reply;
        std::string recorded; // empty: the overlay is not called
    };
    const std::string pidText = std::to_string(target);
    const Case cases[] = {
        {"no thread", {QStringLiteral("InjectLumoIntoProcess"), pid}, 0, "1", QStringLiteral("0\n"),
         "pid=" + pidText + " thread=0\n"},
        {"with thread", {QStringLiteral("InjectLumoIntoProcess"), pid, QStringLiteral("4242")},
         VelmarTest::nobodyUid(), "1", QStringLiteral("0\n"), "pid=" + pidText + " thread=4242\n"},
        {"refused by the overlay", {QStringLiteral("InjectLumoIntoProcess"), pid}, 0, "0",
         QStringLiteral("fffffffffffffffe\n"), "pid=" + pidText + " thread=0\n"},
        {"another account's process", {QStringLiteral("InjectLumoIntoProcess"), pid}, VelmarTest::nobodyUid() - 1,
         "1", QStringLiteral("fffffffffffffffe\n"), ""},
        {"no such process", {QStringLiteral("InjectLumoIntoProcess"), QStringLiteral("999999999")}, 0, "1",
         QStringLiteral("fffffffffffffffe\n"), ""},
        {"too few fields", {QStringLiteral("InjectLumoIntoProcess")}, 0, "1", QString(), ""},
    };
    for (const Case& c : cases) {
        ::unlink(record.c_str());
        ::setenv("VELMAR_TEST_OVERLAY_RESULT", c.result, 1);
        EXPECT_EQ(run(c.request, c.requester).reply, c.reply) << c.name;
        EXPECT_EQ(readText(record), c.recorded) << c.name;
    }
    ::kill(target, SIGKILL);
    VelmarTest::waitForChild(target);
    ::unsetenv("VELMAR_TEST_OVERLAY_RECORD");
    ::unsetenv("VELMAR_TEST_OVERLAY_RESULT");
}

TEST(ProcessControl, CloseProcessAsksTheWindowAndAnswersItsResult)
{
    oslayer::ResetWindowsForTesting();
    oslayer::WindowDescription description;
    description.processId = static_cast<oslayer::DWORD>(::getpid());
    const oslayer::HWND window = oslayer::AddWindowForTesting(description);
    const QString handle = QString::number(reinterpret_cast<quintptr>(window));
    // Root's window is closed for no ordinary account.
    EXPECT_EQ(run({QStringLiteral("CloseProcess"), handle}, VelmarTest::nobodyUid()).reply, QStringLiteral("0\n"));
    EXPECT_TRUE(oslayer::IsWindow(window)) << "still open";
    EXPECT_EQ(run({QStringLiteral("CloseProcess"), handle}).reply, QStringLiteral("1\n"));
    EXPECT_EQ(run({QStringLiteral("CloseProcess"), handle}).reply, QStringLiteral("0\n")) << "the window is gone";
    EXPECT_EQ(run({QStringLiteral("CloseProcess")}).reply, QString());
    oslayer::ResetWindowsForTesting();
}

TEST(ProcessControl, UnsupportedCommandsAnswerInvalid)
{
    for (const char* word : {"RunScript", "EnableAssistiveDevices"}) {
        const Outcome r = run({QLatin1String(word), QStringLiteral("ignored")});
        EXPECT_EQ(r.result, 3) << word;
        EXPECT_EQ(r.reply, QStringLiteral("3\n0x0000000\n") + nul()) << word;
    }
}

// A started process joins the job its caller names, a group of the service's own cgroup v2 tree
// that goes with its last member; where the service may not make the job, the start still
// answers success and the service warns.
TEST(ExecuteProcess, PutsTheProcessIntoTheNamedJob)
{
    ASSERT_EQ(::geteuid(), 0u);
    SignedMachine machine;
    VelmarTest::ScopedCgroup cgroup;
    ASSERT_TRUE(cgroup.entered());
    const QString record = QString::fromStdString(machine.dir + "/record");
    {
        const Gate gate(machine.dir);
        const Outcome r = run(execute(QStringLiteral(LAUNCH_PROBE), record + QStringLiteral(" 3 ") +
                                                                        QString::fromStdString(gate.path))
                              << QStringLiteral("GameJob"));
        ASSERT_TRUE(r.reply.startsWith(kDone)) << r.reply.toStdString();
        const unsigned int pid = startedPid(r.reply);
        const std::string group = VelmarTest::cgroupOf(static_cast<pid_t>(pid));
        EXPECT_EQ(group.substr(group.rfind('/', group.rfind('/') - 1)), "/VelmarJobs/GameJob") << group;
        EXPECT_EQ(exitCodeOf(pid, gate), 3);
        EXPECT_TRUE(VelmarTest::waitUntilRemoved(cgroup.jobs(), "GameJob"));
    }

    // The subtree is another account's: no job, a warning, and the process runs all the same.
    ASSERT_EQ(::chown(cgroup.jobs().c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const Gate gate(machine.dir);
    Recorder log;
    const Outcome r = run(execute(QStringLiteral(LAUNCH_PROBE), record + QStringLiteral(" 4 ") +
                                                                    QString::fromStdString(gate.path))
                          << QStringLiteral("GameJob"));
    ASSERT_TRUE(r.reply.startsWith(kDone)) << r.reply.toStdString();
    EXPECT_TRUE(log.has(Velmar::Services::LogWarning, QStringLiteral("Unable to open job GameJob")));
    EXPECT_EQ(exitCodeOf(startedPid(r.reply), gate), 4);
    struct stat info {};
    EXPECT_NE(::lstat((cgroup.jobs() + "/GameJob").c_str(), &info), 0);
}
