// The setup's entry with real processes on a fresh machine root: one copy of each kind, the
// start and show-UI tripwires, the exit code without tear-down, and high-DPI scaling.
#include "helpers/ChildProcess.h"
#include "helpers/ProcessState.h"
#include "helpers/TestEnvironment.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include "oslayer/Events.h"
#include "oslayer/ExitCode.h"
#include "oslayer/RootVariable.h"
#include "oslayer/Sync.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace oslayer;

namespace {

constexpr int kProcessLimitMs = 60000;

class Entry : public ::testing::Test {
protected:
    // Per machine root: the report file and the events, held open by the test.
    void prepare()
    {
        mReport = QString::fromStdString(VelmarTest::makeTempDir() + "/report.txt");
        mRunning = CreateEventW(nullptr, true, false, u"VelmarEntryDoubleRunning");
        mRelease = CreateEventW(nullptr, true, false, u"VelmarEntryDoubleRelease");
        mStartTripwire = CreateEventW(nullptr, true, false, u"VelmarThinSetupTripwire");
        mShowUI = CreateEventW(nullptr, true, false, u"VelmarThinSetupShowUITripwire");
        ASSERT_TRUE(mRunning && mRelease && mStartTripwire && mShowUI);
    }

    // Starts the double with `arguments`; with "/hold" waits until it runs.
    void start(QProcess& process, const QStringList& arguments, const QString& exitCode = QStringLiteral("20"),
               QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels, const QString& requester = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!requester.isEmpty()) {
            // Root's start for that account, as the service makes it.
            environment.remove(QStringLiteral("SUDO_UID"));
            environment.remove(QStringLiteral("PKEXEC_UID"));
            environment.insert(QString::fromLatin1(kRequesterVariable), requester);
        }
        environment.insert(QStringLiteral("VELMAR_ENTRY_REPORT"), mReport);
        environment.insert(QStringLiteral("VELMAR_ENTRY_EXIT"), exitCode);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(channels);
        ResetEvent(mRunning);
        process.start(QStringLiteral(ENTRY_DOUBLE), arguments);
        ASSERT_TRUE(process.waitForStarted(kProcessLimitMs));
        if (arguments.contains(QStringLiteral("/hold")))
            ASSERT_EQ(WaitForSingleObject(mRunning, kProcessLimitMs), WAIT_OBJECT_0);
    }

    static int exitCodeOf(QProcess& process)
    {
        if (!process.waitForFinished(kProcessLimitMs) || process.exitStatus() != QProcess::NormalExit)
            return -1000;
        return process.exitCode();
    }

    // The text of the setup's log `name` of root's account in `root`; empty when there is none.
    static QString setupLog(const VelmarTest::ScopedMachineRoot& root, const QString& name)
    {
        QFile file(QString::fromStdString(root.at("C/Users/root/AppData/Local/Velmar/ThinSetup/")) + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QStringList reportLines() const
    {
        QFile file(mReport);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString mReport;
    EventHandle mRunning;
    EventHandle mRelease;
    EventHandle mStartTripwire;
    EventHandle mShowUI;
};

TEST_F(Entry, ASecondCopyWaitsFiveSecondsThenWakesTheFirstAndEndsWithMinusOne)
{
    VelmarTest::ScopedMachineRoot root;
    prepare();
    QProcess first;
    start(first, {QStringLiteral("/hold")});
    EXPECT_EQ(WaitForSingleObject(mStartTripwire, 0), WAIT_OBJECT_0) << "every start sets the start tripwire";
    ResetEvent(mStartTripwire);

    QProcess second;
    QElapsedTimer waited;
    waited.start();
    start(second, {}, QStringLiteral("20"), QProcess::ForwardedOutputChannel);
    EXPECT_TRUE(ExitCodeEquals(exitCodeOf(second), -1));
    EXPECT_GE(waited.elapsed(), 4900);
    EXPECT_EQ(WaitForSingleObject(mShowUI, 0), WAIT_OBJECT_0) << "the losing copy wakes a silent first copy";
    EXPECT_EQ(WaitForSingleObject(mStartTripwire, 0), WAIT_OBJECT_0) << "also a losing start sets the tripwire";
    // It says why, in the setup's log and to its starter.
    const QString why = QStringLiteral("nother copy of the setup is running: it held the singleton "
                                       "\"Velmar::ThinSetupSingleton\" for the whole wait of 5000 ms, and was "
                                       "asked to show its window.");
    EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardError()),
              QStringLiteral("Velmar setup: a") + why + QStringLiteral(" This copy ends with -1.\n"));
    const QString log = setupLog(root, QStringLiteral("ThinSetup_Log.txt"));
    const QRegularExpression row(QStringLiteral("^\\*\\*\\d+ .* Error .* A") + QRegularExpression::escape(why)
                                 + QStringLiteral("  This copy ends with -1.\r?$"),
                                 QRegularExpression::MultilineOption);
    EXPECT_TRUE(log.contains(row)) << log.toStdString();

    SetEvent(mRelease);
    EXPECT_EQ(exitCodeOf(first), 20);
    // The loser left through the runtime (static clean-up); the winner ran and ended at once.
    const QStringList lines = reportLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("run ")));
    EXPECT_EQ(lines[1], QStringLiteral("static clean-up"));
}

TEST_F(Entry, WaitForExitGoesOnOnceTheFirstCopyEndsOrIsKilled)
{
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "ended");
        VelmarTest::ScopedMachineRoot root;
        prepare();
        QProcess first;
        start(first, {QStringLiteral("/hold")});
        QProcess second;
        start(second, {QStringLiteral("/WaitForExit")}, QStringLiteral("7"));
        // The first copy holds the singleton: the second cannot have run yet.
        EXPECT_FALSE(second.waitForFinished(0));
        EXPECT_EQ(reportLines().size(), 1);
        if (kill)
            ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        else
            SetEvent(mRelease);
        first.waitForFinished(kProcessLimitMs);
        EXPECT_EQ(exitCodeOf(second), 7);
        const QStringList lines = reportLines();
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("run ")));
    }
}

TEST_F(Entry, AnElevatedCopyStartsBesideAnUnelevatedOne)
{
    VelmarTest::ScopedMachineRoot root;
    prepare();
    QProcess first;
    start(first, {QStringLiteral("/hold")});
    QProcess elevated;
    start(elevated, {QStringLiteral("/Elevated")}, QStringLiteral("3"));
    // It ran and ended while the first copy still held the singleton, and never took the losing
    // copy's way (which wakes the first copy and ends with -1).
    EXPECT_EQ(exitCodeOf(elevated), 3);
    EXPECT_EQ(WaitForSingleObject(mShowUI, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the elevated copy woke the first";
    SetEvent(mRelease);
    EXPECT_EQ(exitCodeOf(first), 20);
    const QStringList lines = reportLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("elevated=1"))) << lines[1].toStdString();
}

// Root's elevated copies for different accounts (as the service starts them, naming the account)
// run side by side: one account's waiting copy refuses no other account's elevation.
TEST_F(Entry, ElevatedCopiesForDifferentAccountsDoNotExcludeEachOther)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root, as the elevated side runs";
    VelmarTest::ScopedMachineRoot root;
    prepare();
    QProcess nobodys;
    start(nobodys, {QStringLiteral("/Elevated"), QStringLiteral("/hold")}, QStringLiteral("20"),
          QProcess::ForwardedChannels, QString::number(VelmarTest::nobodyUid()));
    QProcess daemons;
    start(daemons, {QStringLiteral("/Elevated")}, QStringLiteral("3"), QProcess::ForwardedChannels,
          QString::number(::getpwnam("daemon") ? ::getpwnam("daemon")->pw_uid : 1));
    EXPECT_EQ(exitCodeOf(daemons), 3);
    SetEvent(mRelease);
    EXPECT_EQ(exitCodeOf(nobodys), 20);
    EXPECT_EQ(reportLines().size(), 2);
}

// The seat's user reaches none of root's named objects. With nobody at the seat, nobody holding
// the name of root's singleton for daemon in its own folder refuses no elevation for daemon, and
// nobody's folder standing as a link to a folder of root's alone has root create nothing there.
TEST_F(Entry, TheSeatsUserReachesNoneOfRootsObjects)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root, as the elevated side runs";
    ThinSetupTest::ReachableMachineRoot root;
    prepare();
    const uid_t nobody = VelmarTest::nobodyUid();
    const QString daemon = QString::number(::getpwnam("daemon") ? ::getpwnam("daemon")->pw_uid : 1);
    const std::string singleton = "Velmar::ThinSetupSingleton_Elevated_" + daemon.toStdString();
    const std::string nobodys = root.at("objects/Local/" + std::to_string(nobody));
    VelmarTest::ScopedEnvironmentVariable seat("VELMAR_INTERACTIVE_USER", "nobody");
    {
        VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
            const bool dropped = ::setgid(VelmarTest::nobodyGid()) == 0 && ::setuid(nobody) == 0;
            HMUTEX held = dropped ? CreateMutexA(false, singleton.c_str()) : nullptr;
            keep(held && WaitForSingleObject(held, 0) == WAIT_OBJECT_0);
        });
        ASSERT_TRUE(holder.holding());
        ASSERT_EQ(::access((nobodys + "/Velmar%3A%3AThinSetupSingleton_Elevated_" + daemon.toStdString() + ".mutex").c_str(), F_OK), 0);
        QProcess daemons;
        start(daemons, {QStringLiteral("/Elevated")}, QStringLiteral("3"), QProcess::ForwardedChannels, daemon);
        EXPECT_EQ(exitCodeOf(daemons), 3) << "the seat's user refused root's copy for daemon";
    }
    const std::string rootsAlone = VelmarTest::makeTempDir("roots-alone");
    ASSERT_TRUE(QDir(QString::fromStdString(nobodys)).removeRecursively());
    ASSERT_EQ(::symlink(rootsAlone.c_str(), nobodys.c_str()), 0);
    ASSERT_EQ(::lchown(nobodys.c_str(), nobody, VelmarTest::nobodyGid()), 0);
    QProcess daemons;
    start(daemons, {QStringLiteral("/Elevated")}, QStringLiteral("3"), QProcess::ForwardedChannels, daemon);
    EXPECT_EQ(exitCodeOf(daemons), 3);
    EXPECT_TRUE(QDir(QString::fromStdString(rootsAlone)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "root created files through the seat's user's link";
    EXPECT_EQ(reportLines().size(), 2);
}

// A copy that runs as root takes no web-engine, Qt or loader variable from its starter, whether it
// is the elevated copy or was started as root in any other way; what steers nothing (the
// language) stays.
TEST_F(Entry, ACopyOfRootTakesNoSteeringVariableWhateverItsSwitches)
{
    for (const char* arguments : {"", "/Elevated"}) {
        SCOPED_TRACE(arguments);
        VelmarTest::ScopedMachineRoot root;
        prepare();
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--renderer-cmd-prefix=/tmp/theirs"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("VELMAR_ENTRY_REPORT"), mReport);
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::ForwardedChannels);
        copy.start(QStringLiteral(ENTRY_DOUBLE), QString::fromLatin1(arguments).split(' ', Qt::SkipEmptyParts));
        EXPECT_EQ(exitCodeOf(copy), 20);
        const QStringList lines = reportLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].contains(QStringLiteral(" flags= lang=C.UTF-8"))) << lines[0].toStdString();
    }
}

// A copy looks for plug-ins in its own folder only when no other account could have put anything
// there, whatever account runs it: run by an ordinary account from a folder that every account may
// write (as a hand-off folder is), its own folder is not searched; from a folder of root's it is.
TEST_F(Entry, ItsOwnFolderIsSearchedForPlugInsOnlyWhenNoOtherAccountCanWriteIt)
{
    VelmarTest::ScopedMachineRoot root;
    // The accounts reach the machine as on any machine.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string shared = VelmarTest::makeSharedTempDir();
    mReport = QString::fromStdString(shared + "/report.txt");
    struct Case {
        const char* name;
        mode_t mode;
        bool searched;
    };
    const Case cases[] = {{"a folder of root's", 0755, true}, {"a folder every account may write", 0777, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = shared + (c.searched ? "/roots" : "/open");
        ASSERT_EQ(::mkdir(folder.c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const std::string copy = folder + "/VelmarThinSetupInternal.exe";
        ASSERT_TRUE(QFile::copy(QStringLiteral(ENTRY_DOUBLE), QString::fromStdString(copy)));
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
        QFile::remove(mReport);
        const std::string report = "VELMAR_ENTRY_REPORT=" + mReport.toStdString();
        const std::string machine = "VELMAR_MACHINE_ROOT=" + root.path();
        EXPECT_EQ(VelmarTest::runAsNobody([&] {
                      const char* argv[] = {copy.c_str(), nullptr};
                      const char* envp[] = {report.c_str(), machine.c_str(), "PATH=/usr/bin:/bin", nullptr};
                      ::execve(copy.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
                      return 127;
                  }),
                  20);
        const QStringList lines = reportLines();
        ASSERT_FALSE(lines.isEmpty());
        const QStringList paths = lines[0].section(QStringLiteral(" paths="), 1).split(QLatin1Char(':'));
        EXPECT_EQ(paths.contains(QString::fromStdString(folder)), c.searched) << lines[0].toStdString();
    }
}

TEST_F(Entry, TheExitCodeIsTheApplicationsAndNoDestructorRuns)
{
    const struct {
        const char* code;
        int expected;
    } cases[] = {{"20", 20}, {"0", 0}, {"-1", -1}, {"24", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        VelmarTest::ScopedMachineRoot root;
        prepare();
        QProcess copy;
        start(copy, {}, QString::fromLatin1(c.code));
        EXPECT_TRUE(ExitCodeEquals(exitCodeOf(copy), c.expected)) << copy.exitCode();
        const QStringList lines = reportLines();
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("sharegl=1"))) << lines[0].toStdString();
    }
}

TEST_F(Entry, HighDpiScalingFromAPrimaryScreenOf2048By1440)
{
    ASSERT_TRUE(VelmarTest::haveProgram("Xvfb"));
    const struct {
        const char* screen;
        bool highDpi;
    } cases[] = {{"2048x1440x24", true}, {"2047x1440x24", false}, {"2048x1439x24", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        VelmarTest::ScopedMachineRoot root;
        prepare();
        // An X server of its own with the screen size of the case; it names its display on its
        // standard output once it accepts connections. Without -noreset it would reset after each
        // client, refusing the next one meanwhile (the width and the height are two queries). It listens
        // on its abstract socket only, leaving /tmp/.X11-unix to the servers that own its files.
        QProcess server;
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QLatin1String(c.screen), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp"), QStringLiteral("-nolisten"), QStringLiteral("unix"),
                                              QStringLiteral("-noreset")});
        ASSERT_TRUE(server.waitForStarted(kProcessLimitMs));
        QByteArray display;
        while (!display.contains('\n') && server.waitForReadyRead(kProcessLimitMs))
            display += server.readAllStandardOutput();
        ASSERT_TRUE(display.contains('\n'));
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMAR_ENTRY_REPORT"), mReport);
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display.trimmed()));
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::ForwardedChannels);
        copy.start(QStringLiteral(ENTRY_DOUBLE), QStringList());
        EXPECT_EQ(exitCodeOf(copy), 20);
        server.terminate();
        server.waitForFinished(kProcessLimitMs);
        const QStringList lines = reportLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QStringLiteral("highdpi=%1").arg(c.highDpi ? 1 : 0))) << lines[0].toStdString();
    }
}

} // namespace
