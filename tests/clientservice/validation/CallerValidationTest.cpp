#include "ClientServiceTestSupport.h"

#include "EscalationClient/EscalationServiceWin.h"

#include "SigningFixtures.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ClientServiceTest::HeldProgram;
using ClientServiceTest::LogLines;
using ClientServiceTest::copyProgram;
using Velmar::Escalation::EscalationServiceWin;

class TestedService : public EscalationServiceWin {
public:
    using EscalationServiceWin::EscalationServiceWin;
    using EscalationServiceWin::addToMonitorListInternal;
    using EscalationServiceWin::removeFromMonitorListInternal;
    using EscalationServiceWin::validateCaller;
};

QStringList startArgumentsFor(pid_t caller)
{
    return {QStringLiteral("Velmar Client Service"),
            QStringLiteral("-args:") + QString::fromLatin1(QStringLiteral("-callerProcessId:%1").arg(caller).toUtf8().toBase64())};
}

class CallerValidation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VelmarTest::trustCertificate(mRoot.path(), VelmarTest::developmentSigner().certificate));
        mDir = VelmarTest::makeSharedTempDir();
        // The client program without its signature.
        ASSERT_TRUE(VelmarTest::splitSignedFile(CALLER_CLIENT, mDir + "/Unsigned.exe", mDir + "/signature.der"));
        ::chmod((mDir + "/Unsigned.exe").c_str(), 0755);
    }

    VelmarTest::ScopedMachineRoot mRoot;
    std::string mDir;
};

TEST_F(CallerValidation, JudgesTheRunningImageByItsVersionDataAndSignature)
{
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> environment;
        int expected;
        const char* logged; // a line that must be logged; null for none
    };
    const std::vector<Case> cases = {
        {"client", CALLER_CLIENT, {}, 0, "Successfully validated caller PID: "},
        {"renamed copy", copyProgram(CALLER_CLIENT, mDir + "/Renamed.bin"), {}, 0, "Successfully validated caller PID: "},
        {"unsigned", mDir + "/Unsigned.exe", {}, 4, "Failed to verify embedded signature or cert for process path: "},
        {"sleep named Velmar.exe", copyProgram("/bin/sleep", mDir + "/Velmar.exe"), {}, 4,
         "didn't embed expected Velmar application name."},
        {"other product name", CALLER_OTHER, {}, 4, "didn't include expected Velmar application name in its version data."},
        {"library path of its starter", CALLER_CLIENT, {"LD_LIBRARY_PATH=/nonexistent"}, 4,
         "may run code other than its image: LD_LIBRARY_PATH is set"},
        // Not only the loader's variables: whatever else makes a library load code of the
        // starter's choice, and any name not known to steer nothing.
        {"Qt's platform plug-ins of its starter", CALLER_CLIENT, {"QT_QPA_PLATFORM_PLUGIN_PATH=/tmp"}, 4,
         "may run code other than its image: QT_QPA_PLATFORM_PLUGIN_PATH is set"},
        {"the C library's converters of its starter", CALLER_CLIENT, {"LANG=C.UTF-8", "GCONV_PATH=/tmp"}, 4,
         "may run code other than its image: GCONV_PATH is set"},
        {"GTK modules of its starter", CALLER_CLIENT, {"GTK_MODULES=planted"}, 4,
         "may run code other than its image: GTK_MODULES is set"},
        {"a name not on the list", CALLER_CLIENT, {"SOME_NEW_SWITCH=1"}, 4,
         "may run code other than its image: SOME_NEW_SWITCH is set"},
        // The product's own names are listed one by one: a new one is not taken on its prefix.
        {"a product-like name not on the list", CALLER_CLIENT, {"VELMAR_X=1"}, 4,
         "may run code other than its image: VELMAR_X is set"},
        {"only names that steer nothing", CALLER_CLIENT,
         {"LANG=C.UTF-8", "HOME=/nonexistent", "VELMAR_INTERACTIVE_USER=nobody"}, 0,
         "Successfully validated caller PID: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool sleeps = c.program.find("Velmar.exe") != std::string::npos;
        HeldProgram caller(c.program, sleeps ? std::vector<std::string> {"1000"} : std::vector<std::string> {},
                           c.environment, true, {}, !sleeps);
        TestedService service(true, {});
        LogLines log;
        EXPECT_EQ(service.validateCaller(static_cast<unsigned>(caller.pid())), c.expected);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.take().join('\n').toStdString();
    }
}

// A plug-in that another account plants through the environment never runs inside a product
// program: the program clears such variables for itself before Qt loads anything (it starts
// itself again without them, under the name it had). The same program that skips that step
// loads it, which shows the plant would work.
TEST_F(CallerValidation, APlugInPlantedThroughTheEnvironmentNeverRunsInAProductProgram)
{
    const std::string planted = mDir + "/planted";
    ASSERT_EQ(::mkdir(planted.c_str(), 0755), 0);
    copyProgram(PLANTED_PLATFORM, planted + "/libqoffscreen.so");
    ASSERT_EQ(::chown(planted.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    ASSERT_EQ(::chown((planted + "/libqoffscreen.so").c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORM_PLUGIN_PATH=" + planted};
    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        bool loaded;
    };
    const Case cases[] = {
        {"a program that does not protect itself", {"unprotected"}, true},
        {"a product program", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink((planted + "/loaded").c_str());
        const std::string output = mDir + "/gui.out";
        HeldProgram program(GUI_CALLER, c.arguments, environment, true, output);
        ASSERT_TRUE(program.endedWithin(60000));
        const int status = program.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(VelmarTest::runShell("cat '" + output + "'"), "PLATFORM offscreen\nNAME clientservice_g\n");
        EXPECT_EQ(::access((planted + "/loaded").c_str(), F_OK) == 0, c.loaded);
    }
}

TEST_F(CallerValidation, RefusesATracedCaller)
{
    HeldProgram caller(CALLER_CLIENT, {}, {}, true, {}, true);
    TestedService service(true, {});
    ASSERT_EQ(service.validateCaller(static_cast<unsigned>(caller.pid())), 0);
    // A tracer can write into the process whatever its image says.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, caller.pid(), nullptr, nullptr), 0);
    LogLines log;
    EXPECT_EQ(service.validateCaller(static_cast<unsigned>(caller.pid())), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("may run code other than its image: it is being traced")));
}

TEST_F(CallerValidation, RefusesNoProcessAndAnEndedOne)
{
    TestedService service(true, {});
    LogLines log;
    EXPECT_EQ(service.validateCaller(0), 4);
    EXPECT_TRUE(log.take().isEmpty());

    HeldProgram ended(CALLER_CLIENT);
    ended.end();
    EXPECT_EQ(service.validateCaller(static_cast<unsigned>(ended.pid())), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open process [")));
}

TEST_F(CallerValidation, AFileReplacedAfterTheStartChangesNothing)
{
    TestedService service(true, {});
    // A signed client whose file is then replaced by an unsigned one is still the signed client.
    const std::string signedPath = copyProgram(CALLER_CLIENT, mDir + "/First.exe");
    // Judged once it runs: before its first instruction it has not yet made itself non-dumpable.
    HeldProgram signedCaller(signedPath, {}, {}, true, {}, true);
    copyProgram(mDir + "/Unsigned.exe", mDir + "/First.new");
    ASSERT_EQ(::rename((mDir + "/First.new").c_str(), signedPath.c_str()), 0);
    EXPECT_EQ(service.validateCaller(static_cast<unsigned>(signedCaller.pid())), 0);
    // And an unsigned one does not become valid when a signed file takes its name.
    const std::string unsignedPath = copyProgram(mDir + "/Unsigned.exe", mDir + "/Second.exe");
    HeldProgram unsignedCaller(unsignedPath);
    copyProgram(CALLER_CLIENT, mDir + "/Second.new");
    ASSERT_EQ(::rename((mDir + "/Second.new").c_str(), unsignedPath.c_str()), 0);
    EXPECT_EQ(service.validateCaller(static_cast<unsigned>(unsignedCaller.pid())), 4);
}

TEST(MonitorList, AddAndRemoveReplies)
{
    VelmarTest::ScopedMachineRoot root;
    EscalationServiceWin::clearMonitorList();
    TestedService service(true, {});
    struct Step {
        const char* reply;
        QMap<quint64, QString> expected;
        const char* error; // null when the reply is taken
    };
    const Step steps[] = {
        {"addMonitorList,1234,game.exe", {{1234, "game.exe"}}, nullptr},
        {"addMonitorList,1234,other.exe", {{1234, "other.exe"}}, nullptr},
        {"addMonitorList,55,a,b.exe", {{1234, "other.exe"}}, "addToMonitorListInternal -- incorrect response format"},
        {"addMonitorList,abc,game.exe", {{0, "game.exe"}, {1234, "other.exe"}}, nullptr},
        {"removeMonitorList,1234,other.exe", {{0, "game.exe"}, {1234, "other.exe"}},
         "removeFromMonitorListInternal -- incorrect response format"},
        {"removeMonitorList,1234", {{0, "game.exe"}}, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reply);
        LogLines log;
        const QString reply = QString::fromLatin1(step.reply);
        if (reply.startsWith(QLatin1String("add")))
            service.addToMonitorListInternal(reply);
        else
            service.removeFromMonitorListInternal(reply);
        QMap<quint64, QString> names;
        const auto list = EscalationServiceWin::monitorList();
        for (auto it = list.cbegin(); it != list.cend(); ++it)
            names.insert(it.key(), it->executable);
        EXPECT_EQ(names, step.expected);
        const QStringList lines = log.take();
        if (step.error)
            EXPECT_EQ(lines, QStringList(QString::fromLatin1(step.error)));
        else
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    }
    EscalationServiceWin::clearMonitorList();
}

class Watcher : public CallerValidation {
protected:
    void TearDown() override { EscalationServiceWin::clearMonitorList(); }
};

TEST_F(Watcher, EndsTheListedProcessesOfTheClientWhenItEnds)
{
    const std::string game = copyProgram("/bin/sleep", mDir + "/game.exe");
    const std::string other = copyProgram("/bin/sleep", mDir + "/xgame.exe");
    HeldProgram caller(CALLER_CLIENT);
    HeldProgram listed(game, {"1000"});
    HeldProgram otherName(other, {"1000"});
    HeldProgram otherAccount(game, {"1000"}, {}, false);
    TestedService service(true, startArgumentsFor(caller.pid()));
    LogLines log;
    // The name is compared whole and without case; the one of another account is never ended.
    service.addToMonitorListInternal(QStringLiteral("addMonitorList,%1,GAME.EXE").arg(listed.pid()));
    service.addToMonitorListInternal(QStringLiteral("addMonitorList,%1,game.exe").arg(otherName.pid()));
    service.addToMonitorListInternal(QStringLiteral("addMonitorList,%1,game.exe").arg(otherAccount.pid()));

    caller.end();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_TRUE(listed.endedWithin(10000));
    const int status = listed.end();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(otherName.endedWithin(0));
    EXPECT_FALSE(otherAccount.endedWithin(0));
    EXPECT_TRUE(log.contains(QStringLiteral("Velmar exited.  Shutting down.")));
    EXPECT_TRUE(log.contains(QStringLiteral("WATCHER: %1 PID: %2 SAVED EXE: GAME.EXE")
                                 .arg(QString::fromStdString(game))
                                 .arg(listed.pid())));
}

TEST_F(Watcher, WithoutItsCallerEndsNothing)
{
    const std::string game = copyProgram("/bin/sleep", mDir + "/game.exe");
    HeldProgram gone(CALLER_CLIENT);
    gone.end();
    HeldProgram listed(game, {"1000"});
    {
        TestedService service(true, startArgumentsFor(gone.pid()));
        service.addToMonitorListInternal(QStringLiteral("addMonitorList,%1,game.exe").arg(listed.pid()));
        // The object waits for its watcher when it goes.
    }
    EXPECT_FALSE(listed.endedWithin(0));
}

TEST_F(Watcher, AnObjectThatGoesFirstStopsItsWatcher)
{
    const std::string game = copyProgram("/bin/sleep", mDir + "/game.exe");
    HeldProgram caller(CALLER_CLIENT);
    HeldProgram listed(game, {"1000"});
    {
        TestedService service(true, startArgumentsFor(caller.pid()));
        service.addToMonitorListInternal(QStringLiteral("addMonitorList,%1,game.exe").arg(listed.pid()));
    }
    caller.end();
    EXPECT_FALSE(listed.endedWithin(0));
}

} // namespace
