// Starts on a user's session as the Windows service makes them, as root on a machine root of
// the test's own: whose account a process gets, the environment it starts with, and the refusals.

#include "CommandTestSupport.h"
#include "process/LaunchProbeArguments.h"

#include "services/escalation/CommandProcessorWin.h"

#include "oslayer/Processes.h"
#include "oslayer/UserProcess.h"
#include "oslayer/Utf.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "SigningFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;
using Velmar::Escalation::CommandProcessorWin;

namespace {

// The service's mode, a machine root that trusts the build's signer, a copy of the probe that
// every account may run, and the interactive user as the case names it.
class ServiceMachine : public Machine {
public:
    explicit ServiceMachine(const char* interactiveUser) : dir(VelmarTest::makeSharedTempDir())
    {
        VelmarTest::trustCertificate(path(), VelmarTest::developmentSigner().certificate);
        probe = dir + "/probe";
        VelmarTest::runShell("cp '" LAUNCH_PROBE "' '" + probe + "' && chmod 755 '" + probe + "'");
        ::setenv("VELMAR_INTERACTIVE_USER", interactiveUser, 1);
        CommandProcessorWin::setProcessExecutionMode(true);
    }
    ~ServiceMachine()
    {
        CommandProcessorWin::setProcessExecutionMode(false);
        ::unsetenv("VELMAR_INTERACTIVE_USER");
    }
    // Runs `word` for the probe, which records to `record` and ends with code 0 at its gate (as the
    // setup's elevated copy, the one start of root an ordinary account may ask for); the
    // recorded text once it has ended, or empty when nothing started.
    std::string start(const char* word, const std::string& record, const QString& environment, uid_t uid, pid_t pid,
                      QString* reply = nullptr)
    {
        const QString recordPath = QString::fromStdString(dir + "/" + record);
        const Gate gate(dir);
        const Outcome r = run({QLatin1String(word), QString::fromStdString(probe),
                               EscalationTest::elevatedProbeArguments(recordPath, 0, QString::fromStdString(gate.path)),
                               QString(), environment},
                              uid, pid);
        if (reply)
            *reply = r.reply;
        const unsigned int started = r.reply.section(QLatin1Char('\n'), 2, 2).toUInt(nullptr, 16);
        if (!r.reply.startsWith(QStringLiteral("0\n0\n")) || started == 0)
            return "<not started: " + r.reply.toStdString() + ">";
        return exitCodeOf(started, gate) == 0 ? readText(recordPath.toStdString()) : std::string("<no exit>");
    }
    std::string dir;
    std::string probe;
};

bool has(const std::string& recorded, const std::string& line)
{
    return recorded.find(line + "\n") != std::string::npos;
}

const std::string kNobodyUid = "uid=" + std::to_string(VelmarTest::nobodyUid());

} // namespace

// An administrator's process and an ordinary account's both run as root, each with root's base
// environment and of the asked-for variables only the language's: nothing that steers a
// program's code (loader, toolkit, converter, interpreter, web engine) and no search path.
TEST(ServiceLaunch, ElevatedStartsRunAsRootWithRootsEnvironment)
{
    ASSERT_EQ(::geteuid(), 0u) << "the service runs as root";
    ServiceMachine machine("nobody");
    const pid_t caller = VelmarTest::startInChild([] { ::pause(); return 0; }, VelmarTest::nobodyUid(),
                                                  VelmarTest::nobodyGid());
    const QChar separator(0x1F);
    QString environment = QStringLiteral("LANG=de_DE.UTF-8") + separator + QStringLiteral("LC_TIME=/tmp/locale") +
                          separator + QStringLiteral("LC_PAPER=de_DE.UTF-8") + separator +
                          QStringLiteral("LC_FOO=de_DE.UTF-8");
    const char* const refused[] = {"FOO", "LD_LIBRARY_PATH", "PATH", "GTK_MODULES", "GCONV_PATH", "PYTHONPATH",
                                   "QTWEBENGINE_CHROMIUM_FLAGS", "QT_PLUGIN_PATH"};
    for (const char* name : refused)
        environment += separator + QLatin1String(name) + QStringLiteral("=/tmp/evil");
    struct Case {
        const char* name;
        uid_t uid;
        pid_t pid;
    };
    const Case cases[] = {{"administrator", 0, ::getpid()}, {"ordinary", VelmarTest::nobodyUid(), caller}};
    for (const Case& c : cases) {
        Recorder log;
        const std::string recorded = machine.start("ExecuteProcess", c.name, environment, c.uid, c.pid);
        EXPECT_TRUE(has(recorded, "uid=0")) << c.name << "\n" << recorded;
        EXPECT_TRUE(has(recorded, "env=LANG=de_DE.UTF-8")) << c.name;
        EXPECT_TRUE(has(recorded, "env=LC_PAPER=de_DE.UTF-8")) << c.name;
        EXPECT_EQ(recorded.find("LC_FOO"), std::string::npos) << c.name << ": only the locale's categories by name";
        EXPECT_TRUE(has(recorded, "env=HOME=/root")) << c.name;
        EXPECT_TRUE(has(recorded, "env=USER=root")) << c.name;
        EXPECT_EQ(recorded.find("/tmp/evil"), std::string::npos) << c.name << "\n" << recorded;
        EXPECT_EQ(recorded.find("/tmp/locale"), std::string::npos) << c.name << ": a language names no file";
        EXPECT_TRUE(log.contains(QStringLiteral("(CreateProcessAsUserW)"))) << c.name;
    }
    ::kill(caller, SIGKILL);
    VelmarTest::waitForChild(caller);
}

// A launch's log names the program, its folder and the environment's variables, never an argument
// or a variable's value: the caller's may carry tokens or private paths.
TEST(ServiceLaunch, LaunchesLogNamesButNoArgumentOrEnvironmentValue)
{
    ServiceMachine machine("nobody");
    const QChar separator(0x1F);
    // A variable that root's processes take from their caller, so that it reaches both kinds of start.
    const QString environment = QStringLiteral("LC_MESSAGES=envsecret-1") + separator
                                + QStringLiteral("envsecret-2") + separator + QStringLiteral("envsecret-3");
    for (const char* word : {"ExecuteProcess", "ExecuteNonElevatedInteractiveProcess"}) {
        SCOPED_TRACE(word);
        Recorder log;
        const std::string recorded = machine.start(word, std::string("argsecret-") + word, environment, 0, ::getpid());
        EXPECT_TRUE(has(recorded, "env=LC_MESSAGES=envsecret-1")) << recorded;
        EXPECT_TRUE(log.contains(QStringLiteral("Launching: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("Environment names: LC_MESSAGES")));
        for (const auto& entry : log.entries) {
            EXPECT_FALSE(entry.second.contains(QLatin1String("argsecret"))) << entry.second.toStdString();
            EXPECT_FALSE(entry.second.contains(QLatin1String("envsecret"))) << entry.second.toStdString();
        }
    }
}

// The elevated process shows on the caller's desktop: the caller's display when it is one of this
// machine, never another host's, and never the caller's cookie file.
TEST(ServiceLaunch, ElevatedStartTakesTheCallersLocalDisplay)
{
    ServiceMachine machine("nobody");
    struct Case {
        const char* display;
        const char* expected; // the recorded item, or null for none
    };
    const Case cases[] = {{":7", "env=DISPLAY=:7"}, {":12.1", "env=DISPLAY=:12.1"}, {"elsewhere.example:0", nullptr},
                          {":7/../x", nullptr}, {"", nullptr}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        const std::string display = std::string("DISPLAY=") + c.display;
        // The caller's environment is what it was started with; the pipe ends with the exec.
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        const pid_t caller = VelmarTest::startInChild(
            [&] {
                ::close(started[0]);
                char* const argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
                char* const envp[] = {const_cast<char*>(display.c_str()), const_cast<char*>("XAUTHORITY=/etc/shadow"),
                                      nullptr};
                ::execve(argv[0], argv, envp);
                return 127;
            },
            VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
        ::close(started[1]);
        char none = 0;
        while (::read(started[0], &none, 1) < 0 && errno == EINTR) {
        }
        ::close(started[0]);
        const std::string recorded =
            machine.start("ExecuteProcess", "display" + std::to_string(n++), QString(), VelmarTest::nobodyUid(), caller);
        ::kill(caller, SIGKILL);
        VelmarTest::waitForChild(caller);
        EXPECT_TRUE(has(recorded, "uid=0")) << recorded;
        if (c.expected)
            EXPECT_TRUE(has(recorded, c.expected)) << recorded;
        else
            EXPECT_EQ(recorded.find("env=DISPLAY="), std::string::npos) << recorded;
        EXPECT_EQ(recorded.find("XAUTHORITY"), std::string::npos) << recorded;
    }
}

TEST(ServiceLaunch, NonElevatedStartsRunAsTheUserTheRequestIsFor)
{
    ASSERT_EQ(::geteuid(), 0u);
    // An administrator's request goes to the interactive user.
    {
        ServiceMachine machine("nobody");
        const std::string recorded =
            machine.start("ExecuteNonElevatedInteractiveProcess", "interactive", QStringLiteral("FOO=2"), 0, ::getpid());
        EXPECT_TRUE(has(recorded, kNobodyUid)) << recorded;
        EXPECT_TRUE(has(recorded, "env=FOO=2"));
    }
    // An ordinary account's request starts a process of its own, whoever is interactive.
    {
        ServiceMachine machine("root");
        const pid_t caller = VelmarTest::startInChild([] { ::pause(); return 0; }, VelmarTest::nobodyUid(),
                                                      VelmarTest::nobodyGid());
        const std::string recorded = machine.start("ExecuteNonElevatedInteractiveProcess", "own", QString(),
                                                   VelmarTest::nobodyUid(), caller);
        EXPECT_TRUE(has(recorded, kNobodyUid)) << recorded;
        ::kill(caller, SIGKILL);
        VelmarTest::waitForChild(caller);
    }
}

TEST(ServiceLaunch, RefusesWithoutASessionOrWithTooLongACommandLine)
{
    ASSERT_EQ(::geteuid(), 0u);
    ServiceMachine machine("no-such-account-here");
    Recorder log;
    QString reply;
    EXPECT_EQ(machine.start("ExecuteNonElevatedInteractiveProcess", "none", QString(), 0, ::getpid(), &reply).rfind(
                  "<not started", 0),
              0u);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("11\n"))) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith(QStringLiteral("\n0\n"))) << reply.toStdString();
    EXPECT_TRUE(log.has(Velmar::Services::LogWarning, QStringLiteral("No interactive session found, can't spawn process.")));

    // A command line that does not fit its buffer is refused, and the next start still works.
    const QString longArguments = QString::fromStdString(machine.dir + "/long ") + QString(1000, QLatin1Char('1'));
    const Outcome tooLong = run({QStringLiteral("ExecuteProcess"), QString::fromStdString(machine.probe), longArguments},
                                0, ::getpid());
    EXPECT_EQ(tooLong.reply, QStringLiteral("11\nce\n0\n"));
    EXPECT_TRUE(has(machine.start("ExecuteProcess", "after", QString(), 0, ::getpid()), "uid=0"));
}
