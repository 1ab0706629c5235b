// The setup's application object: the program run as it is started (its log rows, its exit code,
// the language it chooses, the runs that end before the event loop), and the object's own slots
// and the show-UI watcher in child processes of the test.

#include "ThinSetup/ShowUITripwire.h"
#include "ThinSetup/ThinSetupApplication.h"

#include "DynConfigTestSupport.h"
#include "RecorderFixture.h"
#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "helpers/CaseRunner.h"
#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/ProcessState.h"
#include "helpers/RawTcpServer.h"
#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"
#include "services/config/VelmarConfigService.h"
#include "services/exception/CrashDataRecord.h"
#include "services/platform/PlatformServiceRegistry.h"
#include "tests/TelemetryAPI/support/RecordingTelemetry.h"
#include "oslayer/ElevationResult.h"
#include "oslayer/Events.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/ExitCode.h"
#include "services/log/Logger.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace Velmar::ThinSetup;

namespace {

constexpr int kProcessLimitMs = 90000;
// A crashed run ends by itself: its watchdog ends a crash path that stands still, while one that
// moves on keeps going, and writing the report's call stacks takes the build's sanitized code
// longer than a normal run on a loaded machine. The case's own time-out stays the outer bound.
constexpr int kCrashRunLimitMs = 200000;

struct SetupRun {
    int exitCode = -1000; // the exit code; -1000 when the program did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    QStringList rows;     // the log file's lines
};

// The log rows of the run below `root` (the unelevated or the elevated copy's file).
QStringList logRows(const std::string& root)
{
    QDirIterator files(QString::fromStdString(root), {QStringLiteral("ThinSetup*_Log.txt")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (!files.hasNext())
        return {};
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

using RootStep = std::function<void(const VelmarTest::ScopedMachineRoot&)>;
// What a user does while the program runs; it returns once the program has ended or the deadline
// has passed.
using UserStep = std::function<void(QProcess&, const QDeadlineTimer&)>;

// Runs the setup program (or a copy of it at `program`) with `arguments` on a fresh machine root;
// `environment` changes its environment ("NAME=value", or "-NAME" to remove one). `prepare` fills
// the root first, `inspect` looks at it after the run, `user` acts on its windows meanwhile.
SetupRun runSetup(const QStringList& arguments, const QStringList& environment = {}, const RootStep& prepare = {},
                  const RootStep& inspect = {}, const QString& program = QStringLiteral(SETUP_PROGRAM),
                  const UserStep& user = {}, int limitMs = kProcessLimitMs)
{
    VelmarTest::ScopedMachineRoot root;
    // Telemetry goes to a loopback port that refuses it, never to a server looked up by name: the
    // core ini of the default client folder (root's, as the program trusts it) says so. The port
    // is held, bound and not listening, for the run.
    const oslayer::UniqueFd refusing(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = refusing.isValid() && ::bind(refusing.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       ::getsockname(refusing.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    EXPECT_TRUE(bound);
    const std::string telemetry = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string clientFolder = root.at("C/Program Files (x86)/Velmar");
    QDir().mkpath(QString::fromStdString(clientFolder));
    std::ofstream(clientFolder + "/YarroCore.ini")
        << "[Telemetry]\nTelemetryServer=" << telemetry << "\nTelemetrySorvelServer=" << telemetry << "/sorvelEvents\n";
    if (prepare)
        prepare(root);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // The display the test runs under, where Mesa gives the shared OpenGL context.
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& change : environment) {
        if (change.startsWith(QLatin1Char('-')))
            variables.remove(change.mid(1));
        else
            variables.insert(change.section(QLatin1Char('='), 0, 0), change.section(QLatin1Char('='), 1));
    }
    QProcess process;
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    const QDeadlineTimer deadline(limitMs);
    if (user && process.waitForStarted())
        user(process, deadline);
    SetupRun run;
    // waitForFinished() is false for a program that has already ended; one that never started has
    // no exit code.
    const bool ended = process.state() == QProcess::NotRunning
                           ? process.error() != QProcess::FailedToStart
                           : process.waitForFinished(int(deadline.remainingTime()));
    if (!ended) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    } else {
        run.signal = process.exitCode(); // QProcess reports the signal number as the code
    }
    run.rows = logRows(root.at(""));
    if (inspect)
        inspect(root);
    return run;
}

// The index of the first row at or after `from` that holds `text`; -1 when there is none.
int rowIndex(const QStringList& rows, const QString& text, int from = 0)
{
    for (int i = from; i < rows.size(); ++i)
        if (rows[i].contains(text))
            return i;
    return -1;
}

// Every text in order, each in a later row than the one before.
void expectRowsInOrder(const SetupRun& run, const QStringList& texts)
{
    int at = 0;
    for (const QString& text : texts) {
        const int found = rowIndex(run.rows, text, at);
        EXPECT_GE(found, 0) << "no row \"" << text.toStdString() << "\" after row " << at << ":\n"
                            << run.rows.join(QLatin1Char('\n')).toStdString();
        if (found >= 0)
            at = found + 1;
    }
}

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// A user answers the setup's alert with Return, and presses it again while the alert is still
// open: the press may come before the window takes keys, or go to another program's window that
// took the focus on the shared display in between. Returns whether the alert was seen.
bool answerAlertWithReturn(QProcess& setup, const QDeadlineTimer& deadline)
{
    constexpr int kAlertCloseMs = 2000; // how long the user watches a pressed alert go
    constexpr int kLookAgainMs = 250;   // how soon the user looks again for an alert not yet shown
    constexpr int kXdotoolLimitMs = 10000;
    bool seen = false;
    while (setup.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // The alert of this run: other programs on the display show windows of the same title.
        QByteArray found;
        VelmarTest::runProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(setup.processId()),
                                "--name", "^Velmar Installer$"},
                               &found, kXdotoolLimitMs);
        const QString window = QString::fromLatin1(found).section(QLatin1Char('\n'), 0, 0).trimmed();
        seen = seen || !window.isEmpty();
        // The key without the found window: xdotool then presses and releases through the X
        // server's test device. Given a window, it releases with an event sent to that window
        // once the window has lost the focus (as the alert has when the press closed it), which
        // leaves Return held on the display and typed into every window that takes the focus.
        const bool pressed = !window.isEmpty()
                             && VelmarTest::runProgram({"xdotool", "windowfocus", "--sync", window.toStdString(), "key",
                                                        "Return"},
                                                       nullptr, kXdotoolLimitMs)
                                    == 0;
        setup.waitForFinished(int(std::min<qint64>(pressed ? kAlertCloseMs : kLookAgainMs, deadline.remainingTime())));
    }
    return seen;
}

// The core ini of the default client folder (its telemetry section, written by runSetup) also
// asks for telemetry's own XML file.
void askForTelemetryFile(const VelmarTest::ScopedMachineRoot& root)
{
    std::ofstream(root.at("C/Program Files (x86)/Velmar/YarroCore.ini"), std::ios::app) << "TelemetryXML=true\n";
}

// Telemetry's own XML file of the run; empty when there is none.
QByteArray telemetryFile(const VelmarTest::ScopedMachineRoot& root)
{
    QDirIterator files(QString::fromStdString(root.at("C/Users")), {QStringLiteral("*telemetryFile.xml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (!files.hasNext())
        return {};
    QFile file(files.next());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An application object made from `arguments` after the program's name, as the entry makes it.
struct Application {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    int argc = 0;
    std::unique_ptr<ThinSetupApplication> object;

    explicit Application(const std::vector<std::string>& arguments)
        : texts(arguments)
    {
        texts.insert(texts.begin(), "VelmarThinSetupInternal");
        for (std::string& text : texts)
            argv.push_back(&text[0]);
        argv.push_back(nullptr);
        argc = static_cast<int>(texts.size());
        object = std::make_unique<ThinSetupApplication>(argc, argv.data());
    }
};

} // namespace

TEST(SetupProgram, SilentRunLogsItsStartAndEndsWithTheFlowsError)
{
    ASSERT_TRUE(haveDisplay()) << "runs under an X server (xvfb-run)";
    QByteArray events;
    const SetupRun run = runSetup({QStringLiteral("/Silent")}, {}, askForTelemetryFile,
                                  [&](const VelmarTest::ScopedMachineRoot& root) { events = telemetryFile(root); });
    // The machine has no update service: the flow ends with the failed query's error.
    EXPECT_EQ(run.exitCode, ThinSetupError::kUpdateServiceError);
    // The start event reached telemetry, whose file is complete when the run has ended.
    EXPECT_EQ(events.count("MGS=\"INST.THIN.STRT\""), 1) << events.toStdString();
    EXPECT_TRUE(events.trimmed().endsWith("</Telemetry_XML>")) << events.right(200).toStdString();
    expectRowsInOrder(run, {QStringLiteral("Logfile: "), QStringLiteral("Cmdline Param"),
                            QStringLiteral("Running from: " SETUP_PROGRAM " Version: 10.5.86.45038"),
                            QStringLiteral("Using UI locale: "), QStringLiteral("ThinSetup starting."),
                            QStringLiteral("Running in silent install mode, starting Show UI tripwire"),
                            QStringLiteral("Setting thinSetup return code to 14")});
    // Nothing asked for the window: the watcher still waits when the run ends.
    EXPECT_EQ(rowIndex(run.rows, QStringLiteral("Showing ThinSetup UI.")), -1);
}

TEST(SetupProgram, SilentMinimizedRunShowsTheWindowOnTheFlowsFirstSignal)
{
    ASSERT_TRUE(haveDisplay());
    const SetupRun run = runSetup({QStringLiteral("/Silent"), QStringLiteral("/ShowThinSetupMinimized")});
    EXPECT_EQ(run.exitCode, ThinSetupError::kUpdateServiceError);
    expectRowsInOrder(run, {QStringLiteral("ThinSetup starting."), QStringLiteral("Showing ThinSetup UI."),
                            QStringLiteral("Minimized mode.")});
    EXPECT_EQ(rowIndex(run.rows, QStringLiteral("starting Show UI tripwire")), -1);
}

// The simulator stands in for the flow; the elevated copy goes straight to the copy, whose
// injected error ends the run at once with its type.
TEST(SetupProgram, SimulatedElevatedCopyEndsWithTheInjectedError)
{
    ASSERT_TRUE(haveDisplay());
    const SetupRun run = runSetup(
        {QStringLiteral("/Simulate:update"), QStringLiteral("/Elevated"), QStringLiteral("/SimulateError:delete")});
    EXPECT_EQ(run.exitCode, ThinSetupError::kFileDeleteError);
    expectRowsInOrder(run, {QStringLiteral("Running in simulator mode: update"), QStringLiteral("ThinSetup starting."),
                            QStringLiteral("Setup Controller Ready."), QStringLiteral("Copy update data."),
                            QStringLiteral("Error when copying update data.")});
    EXPECT_EQ(rowIndex(run.rows, QStringLiteral("Querying update server.")), -1);
}

// The elevated folder operation ends before the event loop with 0, also when it failed.
TEST(SetupProgram, ElevatedCreateTempFoldersEndsWithZero)
{
    ASSERT_TRUE(haveDisplay());
    bool stagedFolderMade = false;
    // Started elevated, the copy tells the starting copy how it ended, although it ends quickly.
    oslayer::ElevationResultChannel channel;
    ASSERT_TRUE(channel.open());
    const QString reportTo =
        QStringLiteral("%1=%2").arg(oslayer::kElevationResultVariable, QString::fromStdString(channel.name()));
    const SetupRun made = runSetup({QStringLiteral("/Elevated"), QStringLiteral("/CreateTempFolders")}, {reportTo}, {},
                                   [&](const VelmarTest::ScopedMachineRoot& root) {
                                       stagedFolderMade = QDir(QString::fromStdString(
                                                                   root.at("C/ProgramData/Velmar/SelfUpdate/Staged")))
                                                              .exists();
                                   });
    EXPECT_EQ(made.exitCode, 0);
    EXPECT_EQ(channel.collect(), 0u);
    EXPECT_TRUE(stagedFolderMade);
    expectRowsInOrder(made, {QStringLiteral("Performing CreateTempFolders operation")});
    EXPECT_EQ(rowIndex(made.rows, QStringLiteral("ThinSetup starting.")), -1);
    EXPECT_EQ(rowIndex(made.rows, QStringLiteral("Unable to create/refresh")), -1);

    // A file where the product's data folder belongs.
    const SetupRun failed = runSetup({QStringLiteral("/Elevated"), QStringLiteral("/CreateTempFolders")}, {},
                                     [](const VelmarTest::ScopedMachineRoot& root) {
                                         QDir().mkpath(QString::fromStdString(root.at("C/ProgramData")));
                                         std::ofstream(root.at("C/ProgramData/Velmar")) << "in the way";
                                     });
    EXPECT_EQ(failed.exitCode, 0);
    expectRowsInOrder(failed, {QStringLiteral("Performing CreateTempFolders operation"),
                               QStringLiteral("Unable to create/refresh Velmar Temp Folders, error: ")});
}

TEST(SetupProgram, WithoutOpenGLTheRunAlertsAndEndsWithMinusOne)
{
    ASSERT_TRUE(haveDisplay()) << "runs under an X server (xvfb-run)";
    ASSERT_TRUE(VelmarTest::haveProgram("xdotool")) << "scripts/install-deps.sh installs it";
    ASSERT_TRUE(VelmarTest::haveProgram("Xvfb"));
    // A display without OpenGL: an X server of its own without the GLX extension and with an 8-bit
    // screen, for which Mesa's EGL has no configuration either; it names its display on its
    // standard output once it accepts connections. The run learns it from the display alone, as
    // on such a machine: root's copy takes no Qt or loader variable that could say it. Without
    // -noreset the server would reset after each client; it listens on its abstract socket only,
    // leaving /tmp/.X11-unix to the servers that own its files.
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1280x1024x8"), QStringLiteral("-extension"), QStringLiteral("GLX"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-nolisten"),
                  QStringLiteral("unix"), QStringLiteral("-noreset")});
    ASSERT_TRUE(server.waitForStarted(kProcessLimitMs));
    QByteArray display;
    while (!display.contains('\n') && server.waitForReadyRead(kProcessLimitMs))
        display += server.readAllStandardOutput();
    ASSERT_TRUE(display.contains('\n'));
    // The setup and the user's key presses both go to that display.
    const VelmarTest::ScopedEnvironmentVariable onDisplay("DISPLAY", ":" + display.trimmed().toStdString());
    // The alert is a real modal window: a user reads it and presses Return. Its title is the
    // translated installer name, so finding it by that name also checks the texts.
    QByteArray events;
    bool alertSeen = false;
    const SetupRun run = runSetup(
        {}, {}, askForTelemetryFile,
        [&](const VelmarTest::ScopedMachineRoot& root) { events = telemetryFile(root); },
        QStringLiteral(SETUP_PROGRAM),
        [&](QProcess& setup, const QDeadlineTimer& deadline) { alertSeen = answerAlertWithReturn(setup, deadline); });
    EXPECT_TRUE(alertSeen) << "the setup showed no window titled \"Velmar Installer\"";
    EXPECT_TRUE(oslayer::ExitCodeEquals(run.exitCode, -1)) << run.exitCode;
    EXPECT_EQ(events.count("MGS=\"INST.THIN.HRDW\""), 1) << events.toStdString();
    expectRowsInOrder(run, {QStringLiteral("Velmar thin installer failed to create the OpenGL display context - must exit")});
    EXPECT_EQ(rowIndex(run.rows, QStringLiteral("ThinSetup starting.")), -1);
    server.terminate();
    server.waitForFinished(kProcessLimitMs);
}

TEST(SetupProgram, LanguageFromTheSystemLocaleOrTheSwitch)
{
    ASSERT_TRUE(haveDisplay());
    const struct Case {
        const char* lang;
        const char* stored; // the machine store's Locale, if any
        const char* extraSwitch;
        const char* used;
        bool unsupported;
    } cases[] = {
        {"en_CA.UTF-8", nullptr, nullptr, "en_US", false},
        {"zh_CN.UTF-8", nullptr, nullptr, "zh_TW", false},
        {"nb_NO.UTF-8", nullptr, nullptr, "no_NO", false},
        {"nb_NO.UTF-8", "de_DE", nullptr, "de_DE", false},
        {"nb_NO.UTF-8", "de_DE", "/UseStagedUpdate", "no_NO", false},
        {"nb_NO.UTF-8", "de_DE", "/locale:zh_TW", "zh_TW", false},
        {"de_DE.UTF-8", nullptr, "/locale:xx_XX", "en_US", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + (c.stored ? c.stored : "") + " " + (c.extraSwitch ? c.extraSwitch : ""));
        QStringList arguments {QStringLiteral("/Elevated"), QStringLiteral("/CreateTempFolders")};
        if (c.extraSwitch)
            arguments << QString::fromLatin1(c.extraSwitch);
        const auto store = [&c](const VelmarTest::ScopedMachineRoot& root) {
            if (!c.stored)
                return;
            const std::string folder = root.at("C/ProgramData/Velmar");
            QDir().mkpath(QString::fromStdString(folder));
            std::ofstream(folder + "/local.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n"
                                                 << "  <Setting type=\"10\" value=\"" << c.stored
                                                 << "\" key=\"Locale\"/>\n</Settings>\n";
        };
        const SetupRun run = runSetup(arguments,
                                      {QStringLiteral("-LC_ALL"), QStringLiteral("-LC_MESSAGES"),
                                       QStringLiteral("LANG=") + QString::fromLatin1(c.lang)},
                                      store);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_GE(rowIndex(run.rows, QStringLiteral("Using UI locale: %1 ").arg(QLatin1String(c.used))), 0)
            << run.rows.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(rowIndex(run.rows, QStringLiteral("Unsupported locale: xx_XX ; Defaulting to en_US.")) >= 0,
                  c.unsupported);
    }
}

// The forced crash is an ordinary account's: root does not crash on request.
struct AsNobody {
    QString program = QStringLiteral("/usr/bin/setpriv");
    QStringList environment;

    // The account reaches the display through a copy of its access file.
    AsNobody()
    {
        const std::string access = VelmarTest::makeSharedTempDir() + "/Xauthority";
        QFile::copy(qEnvironmentVariable("XAUTHORITY"), QString::fromStdString(access));
        ::chmod(access.c_str(), 0644);
        environment << QStringLiteral("XAUTHORITY=") + QString::fromStdString(access);
    }

    // `setup` with `arguments`, run as nobody.
    QStringList arguments(const QString& setup, const QStringList& arguments) const
    {
        return QStringList {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), setup}
               + arguments;
    }

    // The machine as any machine is: every account reaches its root.
    static void reachable(const VelmarTest::ScopedMachineRoot& root) { ::chmod(root.path().c_str(), 0755); }
};

TEST(SetupProgram, ForcedCrashLogsItsRowThenDiesByTheNullWrite)
{
    // Without the crash handler and without the sanitizer's own handler, so that the write itself
    // ends the process.
    ASSERT_TRUE(haveDisplay());
    const AsNobody nobody;
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    const SetupRun run = runSetup(nobody.arguments(QStringLiteral(SETUP_PROGRAM),
                                                   {QStringLiteral("/ForceThinSetupCrash"), QStringLiteral("/DisableCrash")}),
                                  nobody.environment + QStringList {QStringLiteral("ASAN_OPTIONS=") + asan + QStringLiteral(":handle_segv=0")},
                                  AsNobody::reachable, {}, nobody.program);
    EXPECT_EQ(run.signal, SIGSEGV);
    expectRowsInOrder(run, {QStringLiteral("Crash with /ForceThinSetupCrash")});
}

// The setup forced to crash as nobody, from a copy in a folder of root's with `mode`, beside the
// crash reporter (a recorder); the record goes to `records`.
struct ForcedCrash {
    std::string folder = VelmarTest::makeTempDir("setup");
    std::string records = VelmarTest::makeTempDir("records");
    VelmarTest::RecorderCopy reporter;
    SetupRun run;

    explicit ForcedCrash(mode_t mode)
    {
        const AsNobody nobody;
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        EXPECT_EQ(::chmod(records.c_str(), 01777), 0);
        const QString program = QString::fromStdString(folder + "/VelmarThinSetupInternal.exe");
        // Without its debug data, whose reading for the report's call stacks takes the build's
        // sanitized program tens of seconds.
        int stripped = -1;
        VelmarTest::runShell("objcopy --strip-debug '" SETUP_PROGRAM "' '" + program.toStdString() + "'", &stripped);
        EXPECT_EQ(stripped, 0);
        reporter = VelmarTest::RecorderCopy::place(folder + "/VelmarCrashReporter.exe");
        EXPECT_TRUE(reporter.valid());
        // The reporter runs as the account too: its record is open to it.
        std::ofstream(folder + "/VelmarCrashReporter.exe.record");
        EXPECT_EQ(::chmod((folder + "/VelmarCrashReporter.exe.record").c_str(), 0666), 0);
        run = runSetup(nobody.arguments(program, {QStringLiteral("/ForceThinSetupCrash")}),
                       nobody.environment + QStringList {QStringLiteral("TMPDIR=") + QString::fromStdString(records)},
                       AsNobody::reachable, {}, nobody.program, {}, kCrashRunLimitMs);
    }
};

// A crash reporter that another account could have put or changed beside the program is not
// started: the run that crashed says so and the program there never runs.
TEST(SetupProgram, AReporterInAFolderOthersMayWriteIsNotStarted)
{
    ASSERT_TRUE(haveDisplay());
    ASSERT_TRUE(VelmarTest::haveProgram("objcopy"));
    const ForcedCrash crash(0777);
    EXPECT_EQ(crash.run.exitCode, 255);
    expectRowsInOrder(crash.run,
                      {QStringLiteral("Crash handler called"), QStringLiteral("Crash reporter not started: the folder ")});
    EXPECT_EQ(rowIndex(crash.run.rows, QStringLiteral("Launching crash helper")), -1);
    EXPECT_TRUE(crash.reporter.runs().empty());
}

// Another account made root's profile folder first: root's copy never uses that folder. It takes
// its name back, moving the other account's folder aside as it is with nothing written in it, and
// logs in a profile of its own inside its machine root.
TEST(SetupProgram, WithoutAProfileOfItsOwnRootLogsInsideItsMachineRoot)
{
    ASSERT_TRUE(haveDisplay());
    QString logFolder;
    const SetupRun run = runSetup(
        {QStringLiteral("/Elevated"), QStringLiteral("/CreateTempFolders")}, {},
        [](const VelmarTest::ScopedMachineRoot& root) {
            AsNobody::reachable(root);
            const std::string profile = root.at("C/Users/root");
            EXPECT_EQ(VelmarTest::runAsNobody([&] { return ::mkdir(profile.c_str(), 0777); }), 0);
        },
        [&](const VelmarTest::ScopedMachineRoot& root) {
            QDirIterator files(QString::fromStdString(root.at("")), {QStringLiteral("ThinSetup*_Log.txt")}, QDir::Files,
                               QDirIterator::Subdirectories);
            if (files.hasNext())
                logFolder = QFileInfo(files.next()).path();
            EXPECT_EQ(VelmarTest::runShell("cd '" + root.at("C/Users") + "' && stat -c '%U %a' root .root.taken-* && "
                                           "find .root.taken-* -mindepth 1"),
                      "root 700\nnobody 755\n")
                << "root wrote nothing in the other account's folder";
        });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(logFolder.endsWith(QStringLiteral("/C/Users/root/AppData/Local/Velmar/ThinSetup"))) << logFolder.toStdString();
    expectRowsInOrder(run, {QStringLiteral("Performing CreateTempFolders operation")});
}

// A caller may name any switch for root's copy: root's run goes on without crashing and says why.
TEST(SetupProgram, AsRootTheForcedCrashIsIgnored)
{
    ASSERT_TRUE(haveDisplay());
    const SetupRun run = runSetup({QStringLiteral("/Elevated"), QStringLiteral("/CreateTempFolders"),
                                   QStringLiteral("/ForceThinSetupCrash"), QStringLiteral("/DisableCrash")});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    expectRowsInOrder(run, {QStringLiteral("/ForceThinSetupCrash ignored: this copy runs elevated."),
                            QStringLiteral("Performing CreateTempFolders operation")});
    EXPECT_EQ(rowIndex(run.rows, QStringLiteral("Crash with /ForceThinSetupCrash")), -1);
}

// With its crash handling, the forced crash leaves a record of the installer's own and hands it
// to the crash reporter beside the program, as an install has it.
TEST(SetupProgram, ForcedCrashWritesTheInstallersRecordAndStartsTheReporter)
{
    ASSERT_TRUE(haveDisplay());
    ASSERT_TRUE(VelmarTest::haveProgram("objcopy"));
    const ForcedCrash crash(0755);
    const SetupRun& run = crash.run;
    const std::string& folder = crash.folder;
    const std::string& records = crash.records;
    const VelmarTest::RecorderCopy& reporter = crash.reporter;
    EXPECT_EQ(run.exitCode, 255);
    expectRowsInOrder(run, {QStringLiteral("Crash with /ForceThinSetupCrash"), QStringLiteral("Crash handler called"),
                            QStringLiteral("Launching crash helper: ") + QString::fromStdString(folder)
                                + QStringLiteral("/VelmarCrashReporter.exe")});

    const QDir recordFolder(QString::fromStdString(records));
    const QStringList recordFiles = recordFolder.entryList(QDir::Files);
    ASSERT_EQ(recordFiles.size(), 1);
    const QString recordPath = recordFolder.filePath(recordFiles[0]);
    struct stat recordStatus {};
    ASSERT_EQ(::stat(recordPath.toUtf8().constData(), &recordStatus), 0);
    EXPECT_EQ(recordStatus.st_mode & 0777, 0600u);
    ASSERT_TRUE(reporter.waitForRuns(1));
    const std::vector<VelmarTest::RecorderRun> runs = reporter.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string> {recordPath.toStdString()});

    QFile file(recordPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDataStream stream(&file);
    Velmar::Services::Exception::CrashDataRecord record;
    stream >> record;
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    EXPECT_EQ(record.productId, QStringLiteral("yarro.vesk.velmar_installer.Windows_on_X86"));
    EXPECT_TRUE(record.faqUrl.endsWith(QStringLiteral("/ThinSetup/ThinSetup_Log.txt"))) << record.faqUrl.toStdString();
    EXPECT_EQ(record.crashCode.size(), 4);
    EXPECT_TRUE(record.report.contains("ACCESS_VIOLATION writing address ")) << record.report.left(2000).constData();
    EXPECT_TRUE(record.report.contains("[MinidumpStart]"));
}

// The application object's own slots, in a child process with an application of its own.
TEST(SetupApplication, ErrorLevelAndTheWindowRequestedOnce)
{
    VelmarTest::ScopedMachineRoot root;
    VelmarTest::expectPassInChild([] {
        // Not the elevated copy: it ends the process at the flow's first error, which this build's
        // flow reaches at once now that the web engine gives the application its OpenGL context.
        Application made({"/DisableCrash", "/LogRequiredHandoffFiles"});
        ThinSetupApplication& application = *made.object;

        // A user cancel never replaces an earlier error; anything else does, -1 included.
        const struct Step {
            int type;
            int level;
        } steps[] = {{24, 24}, {5, 5}, {24, 5}, {20, 20}, {24, 20}, {-1, -1}, {24, -1}, {0, 0}};
        for (const Step& step : steps) {
            application.setErrorLevel(ThinSetupError(static_cast<qint64>(step.type)));
            EXPECT_EQ(application.errorLevel(), step.level) << step.type;
        }

        ThinSetupTest::LogRecorder log;
        QElapsedTimer shown;
        shown.start();
        QMetaObject::invokeMethod(&application, "onUIRequired");
        QMetaObject::invokeMethod(&application, "onUIRequired");
        EXPECT_EQ(log.count(Velmar::Services::LogEvent, "Showing ThinSetup UI."), 1);

        // The hand-off lists follow the window once, about 4 s later.
        const QString lastBanner =
            QStringLiteral("========================= REQUIRED HANDOFF FOLDERS END =========================");
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &application, &QCoreApplication::quit);
        QObject::connect(Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry, &application,
                         [&](Velmar::Services::LogMsgType, const QString&, const QString& message) {
                             if (message == lastBanner)
                                 limit.start(500); // room for a second set, which must not come
                         });
        QTimer::singleShot(15000, &application, &QCoreApplication::quit);
        application.exec();
        EXPECT_GE(shown.elapsed(), 3800);
        const auto banners = log.matching({QStringLiteral("========")});
        ASSERT_EQ(banners.size(), 4u);
        EXPECT_EQ(banners[0], "========================= REQUIRED HANDOFF FILES BEGIN =========================");
        EXPECT_EQ(banners[3], lastBanner);
    });
}

namespace {

// The telemetry interface as the application configures it. Five of the texts go to setters of
// the interface's own that store them in telemetry's configuration, where the recorder reads
// them when the sixth arrives through its virtual setter; then the two further virtual calls.
class ConfigurationRecorder : public TelemetryTest::RecordingTelemetry {
public:
    std::vector<std::string> calls;

    static std::string storedTexts()
    {
        return std::string(TelemetryConfig::getTelemetryServer().c_str()) + " | "
            + TelemetryConfig::getHooksBlacklist().c_str() + " | " + TelemetryConfig::getCountriesBlacklist().c_str()
            + " | " + TelemetryConfig::getSorvelDataPercentage().c_str() + " | "
            + TelemetryConfig::getSorvelServer().c_str();
    }

    void setSorvelFilter(const YarroSTL::string8& filter) override
    {
        calls.push_back("texts " + storedTexts() + " | " + filter.c_str());
    }
    void setReleaseFlag(bool release) override { calls.push_back(release ? "release 1" : "release 0"); }
    std::int32_t startSending() override
    {
        calls.push_back("start sending");
        return 0;
    }
};

// The telemetry record of the configuration the cases store or serve.
const QString kTelemetryRecord = QStringLiteral(
    "<TelemetryConfig>"
    "<TelemetrySDK14><endPoint>https://collector.example.test/v1</endPoint></TelemetrySDK14>"
    "<HookBlacklist><hooks>hookA;hookB</hooks></HookBlacklist>"
    "<CountryBlacklist><countries>KP</countries></CountryBlacklist>"
    "<SorvelPercentage><percentage>25</percentage></SorvelPercentage>"
    "<SorvelServer><url>https://sorvel.example.test</url></SorvelServer>"
    "<SorvelFilter><filter>crit</filter></SorvelFilter>"
    "</TelemetryConfig>");

} // namespace

// Telemetry is configured once: with the loaded configuration's six texts in their order, and in
// any case with the beta flag and the notice that its configuration is complete.
TEST(SetupApplication, ConfigureTelemetryOnceWithTheConfigurationsTexts)
{
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "stored configuration" : "production without a stored file");
        VelmarTest::ScopedMachineRoot root;
        VelmarTest::expectPassInChild([loaded] {
            if (loaded) {
                // The application's name is part of the folder; the application is made later.
                QCoreApplication::setApplicationName(QStringLiteral("VelmarThinSetupInternal"));
                DynConfigTest::writeFile(DynConfigTest::configurationFile(QStringLiteral("integration.wad")),
                                         DynConfigTest::encrypted(DynConfigTest::document({}, kTelemetryRecord), false));
            }
            Application made(loaded ? std::vector<std::string> {"/Elevated", "/DisableCrash", "-EnvironmentName:integration"}
                                    : std::vector<std::string> {"/Elevated", "/DisableCrash"});
            ASSERT_EQ(Velmar::Services::VelmarConfigService::instance()->configurationSuccessful(), loaded);
            const std::string before = ConfigurationRecorder::storedTexts();
            ConfigurationRecorder recorder;
            SetTelemetryInterfaceForTest(&recorder);
            // The flow's install choices arrive twice.
            QMetaObject::invokeMethod(made.object.get(), "onReceivedInputInstallArguments");
            QMetaObject::invokeMethod(made.object.get(), "onReceivedInputInstallArguments");
            SetTelemetryInterfaceForTest(nullptr);

            const std::string release =
                Velmar::Services::PlatformService::isBeta() ? "release 1" : "release 0";
            std::vector<std::string> expected {release, "start sending"};
            if (loaded) {
                expected.insert(expected.begin(), "texts https://collector.example.test/v1 | hookA;hookB | KP | 25 | "
                                                  "https://sorvel.example.test | crit");
                EXPECT_NE(before, ConfigurationRecorder::storedTexts());
            } else {
                EXPECT_EQ(before, ConfigurationRecorder::storedTexts());
            }
            EXPECT_EQ(recorder.calls, expected);
        });
    }
}

// Outside production a missing stored configuration is fetched once, synchronously, while the
// application starts; the download goes to a local server in place of the configuration host.
TEST(SetupApplication, MissingConfigurationIsDownloadedOnceAtStart)
{
    if (!VelmarTest::inFreshProcess()) {
        VelmarTest::ScopedMachineRoot root;
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    using Velmar::Services::VelmarConfigService;
    // A server of plain sockets: the download runs while the application is being made, before
    // any Qt event loop could serve it.
    const QByteArray served = DynConfigTest::encrypted(DynConfigTest::document({}, kTelemetryRecord), true);
    VelmarTest::RawTcpServer server([served](VelmarTest::RawConnection& connection) {
        if (connection.readRequest().empty())
            return;
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(served.size())
                        + "\r\nConnection: close\r\n\r\n" + served.toStdString());
        connection.waitForClose(5000);
    });
    std::mutex lock;
    QStringList requested;
    VelmarConfigService::setDownloadUrlRewriteForTest([&](const QUrl& url) {
        std::lock_guard<std::mutex> guard(lock);
        requested.append(url.toString());
        QUrl target(QString::fromStdString(server.url()));
        target.setPath(url.path());
        target.setQuery(url.query());
        return target;
    });
    ThinSetupTest::LogRecorder log;
    {
        Application made({"/Elevated", "/DisableCrash", "-EnvironmentName:integration"});
        EXPECT_EQ(log.count(Velmar::Services::LogWarning,
                            "VelmarConfigService initialization failed, refreshing config file from server"),
                  1);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].rfind("GET /autopatch/2/init/", 0), 0u) << server.requests()[0];
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(requested.size(), 1);
        EXPECT_TRUE(requested[0].startsWith(QStringLiteral("https://integration.clientconfig.velmar.com/autopatch/2/init/")))
            << requested[0].toStdString();
        // The second init took the downloaded file.
        EXPECT_TRUE(VelmarConfigService::instance()->configurationSuccessful());
        EXPECT_EQ(VelmarConfigService::instance()->telemetryConfig().filter, QStringLiteral("crit"));
    }
    VelmarConfigService::setDownloadUrlRewriteForTest({});
}

// The show-UI watcher on its own thread: another start of the setup sets the event, or the
// application cancels the wait.
TEST(SetupApplication, ShowUITripwireFiresOnceOrEndsOnCancel)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "show");
        // The named event lives in the machine root: each case has its own.
        VelmarTest::ScopedMachineRoot root;
        VelmarTest::expectPassInChild([cancel] {
            int argc = 1;
            char name[] = "thinsetup_app";
            char* argv[] = {name, nullptr};
            QCoreApplication application(argc, argv);
            ThinSetupTest::LogRecorder log;
            oslayer::EventHandle cancelEvent = oslayer::CreateEventW(nullptr, true, false, std::u16string());
            QThread thread;
            auto* tripwire = new ShowUITripwire(cancelEvent);
            tripwire->moveToThread(&thread);
            int triggered = 0;
            QObject::connect(&thread, &QThread::started, tripwire, &ShowUITripwire::run);
            QObject::connect(tripwire, &ShowUITripwire::showUITriggered, &application, [&] { ++triggered; },
                             Qt::QueuedConnection);
            QObject::connect(tripwire, &QObject::destroyed, &application, [&] { application.quit(); },
                             Qt::QueuedConnection);
            thread.start();
            // A named event ends with its last handle, so the setter holds its own until the
            // tripwire has answered, as a losing copy of the setup does while it waits.
            oslayer::EventHandle showUI;
            if (cancel) {
                oslayer::SetEvent(cancelEvent);
            } else {
                showUI = oslayer::CreateEventW(nullptr, true, false, u"VelmarThinSetupShowUITripwire");
                oslayer::SetEvent(showUI);
            }
            application.exec();
            thread.quit();
            thread.wait();
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(triggered, cancel ? 0 : 1);
            EXPECT_EQ(log.count(Velmar::Services::LogEvent, "Show UI tripwire activated."), cancel ? 0 : 1);
            EXPECT_EQ(log.count(Velmar::Services::LogEvent, "Show UI Tripwire canceled."), cancel ? 1 : 0);
        });
    }
}

int main(int argc, char** argv)
{
    // No application object here: the cases make their own, in child processes.
    ::testing::InitGoogleTest(&argc, argv);
    return VelmarTest::runAllTests();
}
