#include "ClientServiceTestSupport.h"
#include "ServiceMachine.h"

#include "SigningFixtures.h"
#include "helpers/ChildProcess.h"
#include "process/LaunchProbeArguments.h"
#include "helpers/TestEnvironment.h"

#include "services/escalation/EscalationProtocol.h"

#include "oslayer/ServiceControl.h"

#include <QDir>
#include <QFile>

#include "oslayer/Files.h"
#include "oslayer/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ClientServiceTest::HeldProgram;
using ClientServiceTest::ServiceMachine;

QString readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The launch probe's arguments as the setup's elevated copy's: it records to `record` and ends with 0.
std::string probeArguments(const std::string& record)
{
    return EscalationTest::elevatedProbeArguments(QString::fromStdString(record), 0).toStdString();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
        mDir = VelmarTest::makeSharedTempDir();
        mEnvironment = {"VELMAR_MACHINE_ROOT=" + mMachine.root().path()};
    }

    // Another account's ask of the installed service: the signed setup, run as nobody, starts the
    // service through the manager and sends one request of `fields`; the decoded reply, once the
    // service has stopped again (it ends with its caller).
    QString askAsNobody(const std::vector<std::string>& fields)
    {
        std::vector<std::string> arguments {"request"};
        arguments.insert(arguments.end(), fields.begin(), fields.end());
        const std::string output = mDir + "/reply" + std::to_string(++mAsked);
        HeldProgram caller(SETUP_CALLER, arguments, mEnvironment, true, output);
        EXPECT_TRUE(mMachine.startFor(caller.pid()));
        const oslayer::DWORD servicePid = mMachine.status().dwProcessId;
        caller.sendLine();
        EXPECT_TRUE(caller.endedWithin(60000));
        const int status = caller.end();
        mLastReplyWhole = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
        return readAll(output);
    }

    std::string modeOf(const std::string& path) { return VelmarTest::runShell("stat -c '%U %a' '" + path + "'"); }

    // Lists `paths` as game folders in the machine hive as root, past the service.
    bool listGameFoldersAsRoot(const std::vector<std::string>& paths)
    {
        oslayer::RegKey written;
        if (oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar Games\\Installation Folders", 0, 0,
                                     oslayer::KEY_ALL_ACCESS, written, nullptr) != oslayer::ERROR_SUCCESS)
            return false;
        bool listed = true;
        int index = 0;
        for (const std::string& path : paths) {
            const std::u16string value = QString::fromStdString(path).toStdU16String();
            listed = listed &&
                oslayer::RegSetValueExW(written, u"Planted" + QString::number(++index).toStdU16String(), 0,
                                        oslayer::REG_SZ, value.c_str(),
                                        static_cast<oslayer::DWORD>(value.size() * sizeof(char16_t))) ==
                    oslayer::ERROR_SUCCESS;
        }
        oslayer::RegCloseKey(written);
        return listed;
    }

    int mAsked = 0;
    // Whether the last reply came whole (ended by its NUL) while the caller read, which it does
    // for up to 30 s, as the client waits.
    bool mLastReplyWhole = false;

    ServiceMachine mMachine;
    std::string mDir;
    std::vector<std::string> mEnvironment;
};

TEST_F(EndToEnd, ASignedSetupIsServedAndItsProcessesEndWithIt)
{
    HeldProgram sleeper("/bin/sleep", {"1000"});
    const std::string output = mDir + "/signed.out";
    HeldProgram caller(SETUP_CALLER, {"client", "C:\\ProgramData\\Velmar\\E2E", std::to_string(sleeper.pid())},
                       mEnvironment, true, output);
    ASSERT_TRUE(caller.endedWithin(120000));
    const int status = caller.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAll(output), QStringLiteral("ELEVATED 0\nCREATE 0 0\nMONITOR 0\n"));

    // Made by the service, as root.
    struct stat st {};
    ASSERT_EQ(::stat(mMachine.root().at("C/ProgramData/Velmar/E2E").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);

    // The setup has ended: the service ends the listed process and stops (it may have by now).
    ASSERT_TRUE(sleeper.endedWithin(20000));
    const int slept = sleeper.end();
    EXPECT_TRUE(WIFSIGNALED(slept) && WTERMSIG(slept) == SIGKILL);
    ASSERT_TRUE(mMachine.waitForState(oslayer::SERVICE_STOPPED));
    const oslayer::SERVICE_STATUS_PROCESS stopped = mMachine.status();
    EXPECT_EQ(stopped.dwCheckPoint, 3u);
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);

    // What is checked below is in the log once the service has said it shut down.
    ASSERT_TRUE(mMachine.waitForLog(QStringLiteral("Escalation service shutdown.")));
    const QString log = mMachine.log();
    EXPECT_EQ(log.count(QLatin1String("Found escalation args")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully determined caller process ID: %1").arg(caller.pid())));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully validated caller PID: %1").arg(caller.pid())));
    EXPECT_TRUE(log.contains(QLatin1String("Velmar exited.  Shutting down.")));
    EXPECT_TRUE(log.contains(QLatin1String("Velmar Client Service: Running as service.")));
}

// A refused request is refused alone: the service serves on for the client that uses it.
TEST_F(EndToEnd, AnUnsignedSetupIsRefusedAndTheServiceServesItsClientOn)
{
    const std::string output = mDir + "/signed.out";
    HeldProgram client(SETUP_CALLER, {"request", "CreateDirectory", "C:\\ProgramData\\Velmar\\E2E"}, mEnvironment,
                       true, output);
    const std::string unsignedSetup = mDir + "/VelmarThinSetupInternal.exe";
    ASSERT_TRUE(VelmarTest::splitSignedFile(SETUP_CALLER, unsignedSetup, mDir + "/signature.der"));
    ::chmod(unsignedSetup.c_str(), 0755);
    const std::string refusedOutput = mDir + "/unsigned.out";
    HeldProgram refused(unsignedSetup, {"raw", "C:\\ProgramData\\Velmar\\Refused"}, mEnvironment, true,
                        refusedOutput);

    ASSERT_TRUE(mMachine.startFor(client.pid()));
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;

    refused.sendLine();
    ASSERT_TRUE(refused.endedWithin(60000));
    EXPECT_EQ(readAll(refusedOutput), QStringLiteral("4\n0x0000000\n"));
    EXPECT_EQ(mMachine.status().dwCurrentState, oslayer::SERVICE_RUNNING);

    client.sendLine();
    ASSERT_TRUE(client.endedWithin(60000));
    EXPECT_EQ(readAll(output), QStringLiteral("0\n0\n"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(mMachine.root().at("C/ProgramData/Velmar/E2E"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mMachine.root().at("C/ProgramData/Velmar/Refused"))));
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
    const QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QLatin1String("Failed to verify embedded signature or cert for process path: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Closed the connection of process %1 after its refused request; serving on.")
                                 .arg(refused.pid())));
    EXPECT_FALSE(log.contains(QLatin1String("Shutting down Escalation Service due to IPC server failure.")));
}

// An account's own copy of a signed program, grown to 1 TiB of hole (a few KiB of disk), is its
// to run: validating it as a caller costs the service no more than a program would, the request
// is refused alone, and the service answers the next caller.
TEST_F(EndToEnd, ACallerImageOfATebibyteOfHoleIsRefusedAndTheServiceServesOn)
{
    const std::string output = mDir + "/signed.out";
    HeldProgram client(SETUP_CALLER, {"request", "Ping"}, mEnvironment, true, output);
    const std::string grown = ClientServiceTest::copyProgram(SETUP_CALLER, mDir + "/VelmarThinSetupInternal.exe");
    ASSERT_EQ(::truncate(grown.c_str(), 1LL << 40), 0);
    const std::string grownOutput = mDir + "/grown.out";
    HeldProgram refused(grown, {"request", "Ping"}, mEnvironment, true, grownOutput);

    ASSERT_TRUE(mMachine.startFor(client.pid()));
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;
    refused.sendLine();
    ASSERT_TRUE(refused.endedWithin(60000));
    EXPECT_EQ(readAll(grownOutput), QStringLiteral("4\n0x0000000\n"));

    client.sendLine();
    ASSERT_TRUE(client.endedWithin(60000));
    EXPECT_EQ(readAll(output), QStringLiteral("ADMIN\n"));
    EXPECT_EQ(mMachine.status().dwProcessId, servicePid);
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Closed the connection of process %1 after its refused request; serving on.")
                                            .arg(refused.pid())));
}

// ---- the caller of a request is the process that wrote it ----

// How an account tries to have a request taken for a signed program's: the process that
// connected (nobody) becomes the signed caller through an execve while its request waits or
// while another process writes it on the shared connection.
enum class Attack {
    SharedSocket,       // connects, is greeted, forks; it execs the signed caller and is stopped,
                        // its child writes the request on the shared socket
    ExecAfterGreeting,  // connects, is greeted, writes the request, execs the signed caller
    ExecBeforeGreeting, // connects, writes the request at once, execs the signed caller, all
                        // before the service (held stopped) has accepted the connection
    SameImageAgain,     // starts a signed program with a library preloaded that connects, is
                        // greeted and writes the request before the program starts itself again
                        // (the same image) without it
};

// Puts `from` at descriptor `to` in a child about to exec, whatever descriptors they are now.
bool placeDescriptor(int from, int to)
{
    const int high = ::fcntl(from, F_DUPFD, 20);
    return high >= 0 && ::dup2(high, to) == to && ::close(high) == 0;
}

struct Channel {
    int read = -1;
    int write = -1;
    Channel()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Channel()
    {
        for (int fd : {read, write})
            if (fd >= 0)
                ::close(fd);
    }
    // One byte within `timeoutMs`.
    bool await(int timeoutMs = 30000) const
    {
        pollfd wait {read, POLLIN, 0};
        char byte = 0;
        return ::poll(&wait, 1, timeoutMs) == 1 && ::read(read, &byte, 1) == 1;
    }
};

// Sends SIGSTOP to `pid` and waits (bounded) until every thread of it has stopped: the signal is
// queued at once but reaches a thread running elsewhere only later.
bool stopProcess(pid_t pid)
{
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        bool all = true;
        for (const QString& task : QDir(QString::fromStdString(tasks)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString stat = readAll(tasks + "/" + task.toStdString() + "/stat");
            const int state = stat.lastIndexOf(QLatin1Char(')')) + 2;
            all = all && state > 1 && state < stat.size() && (stat.at(state) == QLatin1Char('T') || stat.at(state) == QLatin1Char('t'));
        }
        if (all)
            return true;
        ::poll(nullptr, 0, 1);
    }
    return false;
}

// The service's pipe as a plain socket, connected; -1 when it does not listen.
int connectTo(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

class CallerOfARequest : public EndToEnd {
protected:
    // Starts the service for `caller` through the manager and waits until its pipe listens.
    pid_t startService(pid_t caller)
    {
        if (!mMachine.startFor(caller))
            return -1;
        // The pipe comes up on the service's own thread after it reports running.
        for (int attempt = 0; attempt < 1500; ++attempt) {
            const int probe = connectTo(mPipe);
            if (probe >= 0) {
                ::close(probe);
                return static_cast<pid_t>(mMachine.status().dwProcessId);
            }
            ::poll(nullptr, 0, 20);
        }
        return -1;
    }

    const std::string mPipe = mMachine.root().socketPath();
    const std::string mTarget = mMachine.root().at("C/Program Files (x86)/Velmar/Opened");
};

TEST_F(CallerOfARequest, OnlyTheProcessThatConnectedAndWasGreetedIsHeardWithTheImageItRanThen)
{
    // Everyone's full control over a new folder beside the service's program: served, it would
    // let the account replace what the manager runs as root.
    const QByteArray request = Velmar::Escalation::encodePipeMessage(EscalationTest::request(
        {QStringLiteral("CreateDirectory"), QStringLiteral("C:\\Program Files (x86)\\Velmar\\Opened"),
         QStringLiteral("D:(A;OICI;GA;;;WD)")}));
    struct Case {
        const char* what;
        Attack attack;
        const char* refusal; // after "Request on the connection of process <pid> refused: "
        bool validated;      // whether the program passes the check of its image meanwhile
    };
    const Case cases[] = {
        {"a child writes on the shared socket", Attack::SharedSocket, "sent by process ", false},
        {"the same process after an execve", Attack::ExecAfterGreeting,
         "sent by process %1 whose image changed since it connected, or which has ended", false},
        {"written before the greeting, then an execve", Attack::ExecBeforeGreeting,
         "written before the service greeted it", false},
        {"written by a preloaded library, then the same image again", Attack::SameImageAgain,
         "when it connected, it may have run code other than its image: LD_PRELOAD is set", true},
    };
    const std::string preload = std::string("LD_PRELOAD=") + PRELOADED_REQUEST;
    const std::string pipeVariable = "VELMAR_TEST_PIPE=" + mPipe;
    const std::string requestVariable = "VELMAR_TEST_REQUEST=" + request.toStdString();
    const char* preloadedArgv[] = {GUI_CALLER, "hold", nullptr};
    const char* preloadedEnvp[] = {preload.c_str(), pipeVariable.c_str(), requestVariable.c_str(),
                                   "QT_QPA_PLATFORM=offscreen", nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Channel gate, input, ready, greeted, go, result;
        const char* argv[] = {CALLER_CLIENT, nullptr};
        const char* envp[] = {nullptr};
        const Attack attack = c.attack;
        const std::string pipe = mPipe;
        const auto sendRequest = [&request](int fd) {
            return ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL)
                   == static_cast<ssize_t>(request.size());
        };
        const pid_t attacker = VelmarTest::startInChild(
            [&] {
                char byte = 0;
                if (::read(gate.read, &byte, 1) != 1)
                    return 1;
                if (attack == Attack::SameImageAgain) {
                    if (!placeDescriptor(input.read, 0) || !placeDescriptor(ready.write, 3)
                        || !placeDescriptor(greeted.write, 4) || !placeDescriptor(go.read, 5))
                        return 10;
                    ::execve(GUI_CALLER, const_cast<char**>(preloadedArgv), const_cast<char**>(preloadedEnvp));
                    return 11;
                }
                const int fd = connectTo(pipe);
                if (fd < 0)
                    return 2;
                if (attack == Attack::ExecBeforeGreeting) {
                    if (!sendRequest(fd))
                        return 3;
                } else if (!Velmar::Escalation::awaitPipeGreeting(fd, 30000)) {
                    return 4;
                }
                if (attack == Attack::ExecAfterGreeting) {
                    (void)!::write(greeted.write, "g", 1);
                    if (::read(go.read, &byte, 1) != 1 || !sendRequest(fd))
                        return 5;
                }
                if (attack == Attack::SharedSocket && ::fork() == 0) {
                    // Once the parent runs the signed program (out of its account's reach by then),
                    // it is stopped and this process speaks on its connection.
                    pollfd wait {ready.read, POLLIN, 0};
                    if (::poll(&wait, 1, 30000) != 1 || ::read(ready.read, &byte, 1) != 1)
                        ::_exit(6);
                    ::kill(::getppid(), SIGSTOP);
                    if (!sendRequest(fd))
                        ::_exit(7);
                    char reply[256];
                    pollfd answer {fd, POLLIN, 0};
                    const ssize_t got = ::poll(&answer, 1, 30000) == 1 ? ::read(fd, reply, sizeof reply) : -1;
                    if (got > 0)
                        (void)!::write(result.write, reply, static_cast<size_t>(got));
                    ::_exit(0);
                }
                // The signed caller, with a clean environment, its input held by the test; it
                // says on descriptor 3 when it runs.
                if (::dup2(input.read, 0) != 0 || ::dup2(ready.write, 3) != 3)
                    return 8;
                ::execve(CALLER_CLIENT, const_cast<char**>(argv), const_cast<char**>(envp));
                return 9;
            },
            VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
        ASSERT_GT(attacker, 0);
        const pid_t servicePid = startService(attacker);
        ASSERT_GT(servicePid, 0);
        if (c.attack == Attack::ExecBeforeGreeting)
            ASSERT_TRUE(stopProcess(servicePid));
        ASSERT_EQ(::write(gate.write, "g", 1), 1);
        if (c.attack == Attack::ExecAfterGreeting || c.attack == Attack::SameImageAgain) {
            ASSERT_TRUE(greeted.await());
            // The request waits unread until the process that wrote it runs the signed program.
            ASSERT_TRUE(stopProcess(servicePid));
            ASSERT_EQ(::write(go.write, "g", 1), 1);
        }
        if (c.attack != Attack::SharedSocket) {
            ASSERT_TRUE(ready.await());
            ASSERT_EQ(::kill(servicePid, SIGCONT), 0);
        } else {
            // What the process that wrote the request was told.
            pollfd wait {result.read, POLLIN, 0};
            ASSERT_EQ(::poll(&wait, 1, 60000), 1);
            char reply[256];
            const ssize_t got = ::read(result.read, reply, sizeof reply);
            ASSERT_GT(got, 0);
            EXPECT_EQ(Velmar::Escalation::decodePipeReply(QByteArray(reply, static_cast<int>(got))),
                      QStringLiteral("4\n0x0000000\n"));
        }
        // Refused, nothing made; the service serves on until its caller ends.
        const QString refusal = QStringLiteral("Request on the connection of process %1 refused: ").arg(attacker)
                                + QString::fromLatin1(c.refusal).replace(QLatin1String("%1"), QString::number(attacker));
        EXPECT_TRUE(mMachine.waitForLog(refusal)) << mMachine.log().toStdString();
        EXPECT_EQ(::kill(servicePid, 0), 0) << "the service still runs";
        ::kill(attacker, SIGKILL);
        VelmarTest::waitForChild(attacker);
        EXPECT_TRUE(ClientServiceTest::waitForProcessEnd(servicePid, 30000));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(mTarget)));
        const QString log = mMachine.log();
        EXPECT_FALSE(log.contains(QLatin1String("Received data:")));
        EXPECT_EQ(log.contains(QLatin1String("Successfully validated caller")), c.validated);
    }
}

} // namespace

namespace {

// ExecuteProcess: a signed program that its user left in a folder every account may write is not
// started from there. Root starts a copy made in a folder of its own, and none of the caller's
// variables that steer a program's code reach it.
TEST_F(EndToEnd, AnotherAccountsProgramRunsAsRootOnlyFromARootOnlyCopy)
{
    const std::string userCopy = mDir + "/VelmarThinSetupInternal.exe";
    ClientServiceTest::copyProgram(LAUNCH_PROBE, userCopy);
    ASSERT_EQ(::chown(userCopy.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    ASSERT_EQ(::mkdir((mDir + "/platforms").c_str(), 0777), 0);
    const std::string record = mDir + "/record";
    std::string environment = "LANG=C.UTF-8";
    for (const char* name : {"GTK_MODULES", "GCONV_PATH", "PYTHONPATH", "QTWEBENGINE_CHROMIUM_FLAGS", "LD_PRELOAD",
                             "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
        environment += std::string("\x1f") + name + "=" + mDir + "/evil";
    const QString reply = askAsNobody({"ExecuteProcess", userCopy, probeArguments(record), mDir, environment});
    ASSERT_TRUE(reply.startsWith(QStringLiteral("0\n0\n"))) << reply.toStdString();

    const std::string recorded = readAll(record).toStdString();
    EXPECT_NE(recorded.find("uid=0\n"), std::string::npos) << recorded;
    const std::string copies = mMachine.root().at("system/ElevatedStarts/");
    const size_t at = recorded.find("arg=" + copies);
    ASSERT_NE(at, std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("arg=" + userCopy), std::string::npos) << "not started where its user left it";
    const std::string started = recorded.substr(at + 4, recorded.find('\n', at) - at - 4);
    EXPECT_EQ(modeOf(started.substr(0, started.rfind('/'))), "root 700\n");
    EXPECT_EQ(modeOf(copies), "root 700\n");
    EXPECT_EQ(recorded.find(mDir + "/evil"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("env=LANG=C.UTF-8\n"), std::string::npos);
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Starting a copy of ") + QString::fromStdString(userCopy)));
}

// ExecuteProcess: root writes nothing of another account's file before the maker's signature is
// checked on that file itself: a program whose body was changed after its signing, and one of
// several GiB that is nearly all hole with the signed probe at its end, are refused with no copy
// begun. What a killed run of the service left of its copies is gone once the service starts
// again, with nothing that a link there names.
TEST_F(EndToEnd, AnotherAccountsUnsignedFileIsRefusedBeforeRootCopiesIt)
{
    const std::string copies = mMachine.root().at("system/ElevatedStarts");
    const std::string kept = mDir + "/kept";
    ASSERT_EQ(VelmarTest::runShell("mkdir -p '" + copies + "/left' '" + kept + "' && echo x > '" + kept +
                                   "/file' && echo x > '" + copies + "/left/VelmarThinSetupInternal.exe' && ln -s '" +
                                   kept + "' '" + copies + "/link' && echo ok"),
              "ok\n");
    struct Case {
        const char* name;
        const char* before; // what comes before the signed probe's bytes, made by this shell command
    };
    const Case cases[] = {
        {"a changed body", "printf x >"},
        {"several GiB of hole", "truncate -s 3G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = mDir + "/" + std::to_string(++mAsked) + "/VelmarThinSetupInternal.exe";
        ASSERT_EQ(VelmarTest::runShell("mkdir '" + mDir + "/" + std::to_string(mAsked) + "' && " + c.before + " '" +
                                       program + "' && cat '" + LAUNCH_PROBE + "' >> '" + program +
                                       "' && chown nobody '" + program + "' && echo ok"),
                  "ok\n");
        const QString reply = askAsNobody({"ExecuteProcess", program, probeArguments(mDir + "/record"), mDir, ""});
        EXPECT_EQ(reply.toStdString(), "5\n0x0000000\n0\n");
        const QString log = mMachine.log();
        EXPECT_TRUE(log.contains(QStringLiteral("Unable to execute non-Yarro signed file: ") +
                                 QString::fromStdString(program)));
        EXPECT_FALSE(log.contains(QStringLiteral("Starting a copy of ") + QString::fromStdString(program)))
            << "copied before its check";
        EXPECT_EQ(VelmarTest::runShell("ls -A '" + copies + "' 2>/dev/null"), "");
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mDir + "/record")));
    EXPECT_EQ(readAll(kept + "/file"), QStringLiteral("x\n"));
}

// CreateDirectory: another account gets no new folder in the install folder, where it would take a
// name the next install may need; a folder that stands there still gets the product's list.
TEST_F(EndToEnd, AnotherAccountMakesNoNewFolderInTheInstallFolder)
{
    const std::string install = mMachine.root().at("C/Program Files (x86)/Velmar");
    ASSERT_EQ(::mkdir((install + "/data").c_str(), 0755), 0);
    for (const char* folder : {"C:\\Program Files (x86)\\Velmar\\Velmar.exe",
                               "C:\\Program Files (x86)\\Velmar\\Leftover\\deeper",
                               "C:\\Program Files (x86)\\Velmar\\data\\a.txt"})
        EXPECT_EQ(askAsNobody({"CreateDirectory", folder}), QStringLiteral("11\n5\n")) << folder;
    EXPECT_EQ(VelmarTest::runShell("find '" + install + "' -mindepth 1 -type d"), install + "/data\n");
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Refusing to make a new folder in the install folder")));
    EXPECT_EQ(askAsNobody({"CreateDirectory", "C:\\Program Files (x86)\\Velmar\\data"}), QStringLiteral("0\n0\n"));
}

// ExecuteProcess: root's program starts in the working folder a caller names only when no other
// account could change that folder (else in its own folder, where an override the caller left
// beside its working folder is not found), and it is told by root alone whom it acts for, so a
// caller's variable cannot name another account.
TEST_F(EndToEnd, RootsProgramStartsOnlyInARootOnlyFolderAndKnowsItsRequester)
{
    const std::string nobodys = mDir + "/own";
    ASSERT_EQ(::mkdir(nobodys.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((nobodys + "/Resources").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((nobodys + "/Resources/lang").c_str(), 0755), 0);
    std::ofstream(nobodys + "/Resources/lang/ThinSetupStrings_en_US.xml") << "<strings/>\n";
    // Cleaned as text, "s" and the folders above it fold away into "/usr"; the kernel follows "s"
    // first, deep into nobody's folder, and climbs back to nobody's "usr".
    const int depth = static_cast<int>(std::count(nobodys.begin(), nobodys.end(), '/'));
    std::string deep = nobodys;
    std::string throughLink = nobodys + "/s";
    for (int i = 0; i <= depth; ++i) {
        deep += "/d";
        throughLink += "/..";
    }
    throughLink += "/usr";
    ASSERT_EQ(VelmarTest::runShell("mkdir -p '" + deep + "' '" + nobodys + "/usr' && ln -s '" + deep + "' '" +
                                   nobodys + "/s' && echo ok"),
              "ok\n");
    ASSERT_EQ(VelmarTest::runShell("chown -R nobody '" + nobodys + "' && echo ok"), "ok\n");
    const std::string userCopy = nobodys + "/VelmarThinSetupInternal.exe";
    ClientServiceTest::copyProgram(LAUNCH_PROBE, userCopy);
    ASSERT_EQ(::chown(userCopy.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const std::string claimed = "VELMAR_REQUESTER_UID=" + std::to_string(daemon->pw_uid);
    const std::string claimedLine = "env=" + claimed + "\n";
    const std::string named = "env=VELMAR_REQUESTER_UID=" + std::to_string(VelmarTest::nobodyUid()) + "\n";

    struct Case {
        const char* name;
        std::string workDir;
        std::string expected; // empty: the started program's own folder
    };
    const Case cases[] = {
        {"the caller's own folder", nobodys, ""},
        {"a folder every account may write", mDir, ""},
        {"a folder of root's alone", "/usr", "/usr"},
        {"a folder of root's alone named through a link before \"..\"", throughLink, "/usr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record = mDir + "/record";
        ::unlink(record.c_str());
        const QString reply = askAsNobody({"ExecuteProcess", userCopy, probeArguments(record), c.workDir, claimed});
        ASSERT_TRUE(reply.startsWith(QStringLiteral("0\n0\n"))) << reply.toStdString();
        const std::string recorded = readAll(record).toStdString();
        const size_t at = recorded.find("arg=" + mMachine.root().at("system/ElevatedStarts/"));
        ASSERT_NE(at, std::string::npos) << recorded;
        const std::string started = recorded.substr(at + 4, recorded.find('\n', at) - at - 4);
        const std::string expected = c.expected.empty() ? started.substr(0, started.rfind('/')) : c.expected;
        EXPECT_NE(recorded.find("cwd=" + expected + "\n"), std::string::npos) << recorded;
        EXPECT_NE(recorded.find(named), std::string::npos) << recorded;
        EXPECT_EQ(recorded.find(claimedLine), std::string::npos) << recorded;
    }
}

// ExecuteProcess: for another account root starts only the setup restarting itself elevated, in the
// form the setup sends. The service's own program with its removal, install and access-mode
// switches, any other program of the maker and any other form of the setup's command line are
// refused with a reply and a log line that says why, and the service stays installed.
TEST_F(EndToEnd, AnotherAccountHasRootStartOnlyTheSetupsElevatedRestart)
{
    const std::string service = mMachine.program();
    const std::string setup = mDir + "/VelmarThinSetupInternal.exe";
    ClientServiceTest::copyProgram(LAUNCH_PROBE, setup);
    const std::string client = mDir + "/Velmar.exe";
    ClientServiceTest::copyProgram(CALLER_CLIENT, client);
    ASSERT_EQ(VelmarTest::runShell("chown nobody '" + setup + "' '" + client + "' && echo ok"), "ok\n");
    const std::string record = mDir + "/record";
    const std::string elevated = probeArguments(record);

    struct Case {
        const char* name;
        std::string program;
        std::string arguments;
        const char* why; // in the log line
    };
    const Case refused[] = {
        {"the service's removal", service, "/uninstall", "its version data names VelmarClientService.exe"},
        {"its install", service, "/install", "VelmarClientService.exe"},
        {"its configuration", service, "/config", "VelmarClientService.exe"},
        {"its installer's switch", service, "/nsisinstall", "VelmarClientService.exe"},
        {"its self-install", service, "/selfinstall", "VelmarClientService.exe"},
        {"its access mode off", service, "/disableRestrictedAccessMode", "VelmarClientService.exe"},
        {"its access mode on", service, "/enableRestrictedAccessMode", "VelmarClientService.exe"},
        {"the service in the setup's form", service, elevated, "VelmarClientService.exe"},
        {"another program of the maker", client, elevated, "its version data names VELMAR.EXE"},
        {"the setup not elevated", setup, "/Silent " + record + " 0", "its first argument is not /Elevated"},
        {"the setup with a switch its elevated copy is not given", setup, elevated + " /SetupConfig:" + mDir + "/x",
         "its argument 5 is not a switch of the elevated setup"},
        {"the setup with a switch given twice", setup, elevated + " /InstallPath:" + mDir + "/other",
         "its switch /InstallPath is given twice"},
        {"the setup with a value of another form", setup, elevated + " /UIPort:80x", "its switch /UIPort has a value"},
        {"the setup with a switch hidden in a quoted value", setup, elevated + " \"/Beta:true /SetupConfig:x\"",
         "its switch /Beta has a value"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(askAsNobody({"ExecuteProcess", c.program, c.arguments, mDir, ""}).toStdString(), "11\n5\n0\n");
        EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Refusing to start %1 for account %2: ")
                                                .arg(QString::fromStdString(c.program))
                                                .arg(VelmarTest::nobodyUid())));
        EXPECT_TRUE(mMachine.log().contains(QLatin1String(c.why)));
    }
    oslayer::QUERY_SERVICE_CONFIGW config;
    std::u16string sddl;
    EXPECT_TRUE(mMachine.config(config, sddl)) << "still installed";
    EXPECT_FALSE(mMachine.logExists(QStringLiteral("VelmarClientService_RestrictedAccessMode_Log")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(record)));

    // The setup's own form, every switch its elevated copy reads back, runs as root. Its list's path
    // is the probe's gate: once the probe opened it, its record is written.
    const std::string honestRecord = mDir + "/honest";
    const std::string list = mDir + "/list";
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    const std::string honestArguments =
        EscalationTest::elevatedProbeArguments(QString::fromStdString(honestRecord), 0).toStdString() +
        " /DesktopShortcut:true /StartShortcut:false /Autostart:true /Autopatch:true /Autoupdate:true" +
        " /TelemOO:false /Beta:false /IsBetaBuild:false /UIPort:3216 /StagedFiles:" + std::string(64, 'a') + ":" + list;
    const QString reply = askAsNobody({"ExecuteProcess", setup, honestArguments, mDir, ""});
    ASSERT_TRUE(reply.startsWith(QStringLiteral("0\n0\n"))) << reply.toStdString();
    ::close(::open(list.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_NE(readAll(honestRecord).indexOf(QLatin1String("uid=0\n")), -1);
}

// CreateDirectory: another account cannot open the install folder, or any folder it does not
// own, to everyone.
TEST_F(EndToEnd, AnotherAccountCannotOpenTheInstallFolder)
{
    const std::string install = mMachine.root().at("C/Program Files (x86)/Velmar");
    const std::string before = modeOf(install);
    ASSERT_EQ(before, "root 755\n");
    for (const char* folder : {"C:\\Program Files (x86)\\Velmar", "C:\\Program Files (x86)\\Velmar\\platforms",
                               "C:\\Program Files (x86)", "C:\\ProgramData"}) {
        const QString reply = askAsNobody({"CreateDirectory", folder, "D:(A;OICI;GA;;;WD)"});
        EXPECT_EQ(reply, QStringLiteral("11\n5\n")) << folder;
    }
    EXPECT_EQ(modeOf(install), before);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(install + "/platforms")));
    EXPECT_EQ(modeOf(mMachine.root().at("C/Program Files (x86)")), "root 755\n");
    EXPECT_EQ(modeOf(mMachine.root().at("C/ProgramData")), "root 755\n");
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Refusing to open")));
}

// DeleteFile: another account's private file stays, and so does that account's process that holds
// a file of the product's shared folder.
TEST_F(EndToEnd, AnotherAccountsFilesAndProcessesAreLeftAlone)
{
    const uid_t daemon = 1;
    const std::string privateFolder = mMachine.root().at("C/Private");
    ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
    const std::string secret = privateFolder + "/secret.txt";
    std::ofstream(secret) << "secret";
    const std::string shared = mMachine.root().at("C/ProgramData/Velmar/SelfUpdate");
    VelmarTest::runShell("mkdir -p '" + shared + "'");
    const std::string held = shared + "/held.txt";
    std::ofstream(held) << "held";
    for (const std::string& path : {privateFolder, secret, held})
        ASSERT_EQ(::chown(path.c_str(), daemon, daemon), 0);
    ::chmod(secret.c_str(), 0600);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = VelmarTest::startInChild(
        [&] {
            oslayer::FileHandle file = oslayer::CreateFileW(QString::fromStdString(held).toStdU16String(),
                                                            oslayer::GENERIC_READ, 0, oslayer::OPEN_EXISTING, 0);
            (void)!::write(ready[1], file.valid() ? "1" : "0", 1);
            ::pause();
            return 0;
        },
        daemon, daemon);
    char took = 0;
    ASSERT_EQ(::read(ready[0], &took, 1), 1);
    ASSERT_EQ(took, '1');

    EXPECT_EQ(askAsNobody({"DeleteFile", "C:\\Private\\secret.txt"}), QStringLiteral("11\n5\n"));
    EXPECT_TRUE(askAsNobody({"DeleteFile", "C:\\ProgramData\\Velmar\\SelfUpdate\\held.txt"}).startsWith(QStringLiteral("11\n")));
    EXPECT_EQ(::kill(holder, 0), 0) << "the holder still runs";
    EXPECT_EQ(readAll(secret), QStringLiteral("secret"));
    EXPECT_EQ(readAll(held), QStringLiteral("held"));
    const QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QStringLiteral("The requester may not delete")));
    EXPECT_TRUE(log.contains(QStringLiteral("the requester may not end it")));
    ::kill(holder, SIGKILL);
    VelmarTest::waitForChild(holder);
    ::close(ready[0]);
    ::close(ready[1]);
}

// CreateDirectory: another account's private folder in the shared data folder, and one below it,
// stay as their owner made them: a folder of another account on the way is passed, and changed,
// only with the requester's rights, and what the open folder above passes down never widens a
// folder that stands. The requester's own folder there still takes the list, and a new one is
// made.
TEST_F(EndToEnd, AnotherAccountsFolderInTheSharedDataFolderStaysClosed)
{
    const std::string data = mMachine.root().at("C/ProgramData/Velmar");
    const std::string privateFolder = data + "/Daemon";
    const std::string secret = privateFolder + "/secret.txt";
    const std::string own = data + "/Nobody";
    VelmarTest::runShell("mkdir -p '" + privateFolder + "/inner' '" + own + "' && chmod 777 '" + data + "'");
    std::ofstream(secret) << "secret";
    VelmarTest::runShell("chown -R 1:1 '" + privateFolder + "' && chmod 700 '" + privateFolder + "' '" +
                         privateFolder + "/inner' && chmod 600 '" + secret + "' && chown nobody '" + own +
                         "' && chmod 700 '" + own + "'");

    for (const char* folder : {"C:\\ProgramData\\Velmar\\Daemon", "C:\\ProgramData\\Velmar\\Daemon\\inner",
                               "C:\\ProgramData\\Velmar\\Daemon\\new"})
        EXPECT_EQ(askAsNobody({"CreateDirectory", folder}), QStringLiteral("11\n5\n")) << folder;
    EXPECT_EQ(VelmarTest::runShell("ls -A '" + privateFolder + "'"), "inner\nsecret.txt\n") << "nothing made in it";
    EXPECT_EQ(modeOf(privateFolder), "daemon 700\n");
    EXPECT_EQ(modeOf(privateFolder + "/inner"), "daemon 700\n");
    // What the attack was for: nobody puts a file of its own in place of daemon's.
    const std::string planted = data + "/planted.txt";
    const int replaced = VelmarTest::runAsNobody([&] {
        std::ofstream(planted) << "planted";
        return ::rename(planted.c_str(), secret.c_str()) == 0 ? 0 : 1;
    });
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(readAll(secret), QStringLiteral("secret"));

    EXPECT_EQ(askAsNobody({"CreateDirectory", "C:\\ProgramData\\Velmar\\Nobody"}), QStringLiteral("0\n0\n"));
    EXPECT_EQ(modeOf(own), "nobody 700\n");
    EXPECT_EQ(askAsNobody({"CreateDirectory", "C:\\ProgramData\\Velmar\\New"}), QStringLiteral("0\n0\n"));
    EXPECT_EQ(modeOf(data + "/New").substr(0, 5), "root ");
}

// Registered game folders: the registry command registers none outside the machine's drives (and
// keeps its allow-list to whole keys), and switching the restricted access mode off as root opens
// no folder outside them, nor the install folder, whatever the registry holds.
TEST_F(EndToEnd, RegisteredGameFoldersStayBelowTheDrives)
{
    const std::string outside = VelmarTest::makeSharedTempDir() + "/etc";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/shadow") << "x";
    ::chmod((outside + "/shadow").c_str(), 0600);
    const std::string escape = "C:\\..\\..\\.." + outside;
    const char* const key = "SOFTWARE\\Velmar Games\\Installation Folders";
    for (const std::string& path : {escape, outside, std::string("C:\\Program Files (x86)\\Velmar")})
        EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", key, "Game", path, "REG_SZ"}),
                  QStringLiteral("11\n5\n"))
            << path;
    EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", "SOFTWARE\\VelmarX\\Run", "Game", "x", "REG_SZ"}),
              QStringLiteral("11\n5\n"));
    oslayer::RegKey games;
    EXPECT_NE(oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmar Games\\Installation Folders", 0,
                                     oslayer::KEY_READ, games),
              oslayer::ERROR_SUCCESS)
        << "nothing registered";
    VelmarTest::runShell("mkdir -p '" + mMachine.root().at("C/Games/Mine") + "' && chown nobody '" +
                         mMachine.root().at("C/Games/Mine") + "'");
    EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", key, "Game", "C:\\Games\\Mine", "REG_SZ"}),
              QStringLiteral("0\n0\n"));

    // Values written otherwise (earlier, by another road) are believed no further.
    ASSERT_TRUE(listGameFoldersAsRoot({escape, outside, "C:\\Program Files (x86)\\Velmar"}));
    mMachine.run({QStringLiteral("/disableRestrictedAccessMode")});
    EXPECT_EQ(modeOf(outside), "root 700\n");
    EXPECT_EQ(modeOf(outside + "/shadow"), "root 600\n");
    EXPECT_EQ(modeOf(mMachine.root().at("C/Program Files (x86)/Velmar")), "root 755\n");
    EXPECT_EQ(modeOf(mMachine.program()), "root 755\n");
}

// The restricted access mode resets every listed game folder's tree as root. Another account
// lists only a folder that it owns (reached without a link, not a profile or a folder of the
// system), and whatever the list holds, the switch both ways changes a folder of another account
// only as that account could, and never another account's entries in it: nobody's list reaches
// neither daemon's home and secret nor root's profile nor the shared data folder.
TEST_F(EndToEnd, AGameFolderListReachesOnlyWhatItsOwnerCouldChange)
{
    const std::string daemonHome = mMachine.root().at("C/Users/daemon");
    const std::string daemonGames = mMachine.root().at("C/Data/DaemonGames");
    const std::string rootHome = mMachine.root().at("C/Users/root");
    const std::string mine = mMachine.root().at("C/Games/Mine");
    const std::string files[] = {daemonHome + "/inner/secret", mine + "/sub/daemons", mine + "/roots",
                                 mine + "/sub/own"};
    VelmarTest::runShell("mkdir -p '" + daemonHome + "/inner' '" + daemonGames + "' '" + rootHome + "' '" + mine +
                         "/sub'");
    for (const std::string& file : files) {
        std::ofstream(file) << "secret";
        ::chmod(file.c_str(), 0600);
    }
    VelmarTest::runShell("chown nobody '" + mine + "' '" + mine + "/sub' '" + mine + "/sub/own' && chown -R 1:1 '" +
                         daemonHome + "' '" + daemonGames + "' '" + mine + "/sub/daemons' && chmod 700 '" + daemonHome +
                         "' '" + daemonHome + "/inner' '" + rootHome + "' && chmod 755 '" + mine + "' '" + mine +
                         "/sub'");
    const char* const key = "SOFTWARE\\Velmar Games\\Installation Folders";
    struct Ask {
        const char* key;
        const char* folder;
        const char* reply;
    };
    const Ask asks[] = {
        {key, "C:\\Users\\daemon", "11\n5\n"},
        {"SOFTWARE\\Velmar Games\\\\Installation Folders\\", "C:\\Users\\daemon", "11\n5\n"},
        {key, "C:\\Users\\daemon\\inner", "11\n5\n"},
        {key, "C:\\Data\\DaemonGames", "11\n5\n"},
        {key, "C:\\Users\\root", "11\n5\n"},
        {key, "C:\\Users\\nobody", "11\n5\n"},
        {key, "C:\\ProgramData", "11\n5\n"},
        {key, "C:\\ProgramData\\Velmar\\SelfUpdate", "11\n5\n"},
        {key, "C:\\Program Files (x86)\\Velmar Games", "11\n5\n"},
        {key, "C:\\Games\\Missing", "11\n5\n"},
        {key, "C:\\Games\\Mine", "0\n0\n"},
    };
    for (const Ask& ask : asks)
        EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", ask.key, ask.folder, ask.folder, "REG_SZ"}),
                  QString::fromLatin1(ask.reply))
            << ask.key << " " << ask.folder;
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Refusing to list ")));

    // Values that came by another road name the same folders: the switch takes none of them.
    ASSERT_TRUE(listGameFoldersAsRoot({"C:\\Users\\daemon", "C:\\Users\\root", "C:\\ProgramData", "C:\\Users"}));
    const std::string programData = mMachine.root().at("C/ProgramData");
    const std::string programDataMode = modeOf(programData);
    const std::string users = mMachine.root().at("C/Users");
    const std::string usersMode = modeOf(users);
    struct Phase {
        const char* switchText;
        const char* mineMode; // nobody's own folder, changed with nobody's rights
        const char* ownMode;
    };
    for (const Phase& phase : {Phase {"/disableRestrictedAccessMode", "nobody 777\n", "nobody 666\n"},
                               Phase {"/enableRestrictedAccessMode", "nobody 755\n", "nobody 644\n"}}) {
        SCOPED_TRACE(phase.switchText);
        EXPECT_EQ(mMachine.run({QString::fromLatin1(phase.switchText)}), 1);
        EXPECT_EQ(modeOf(daemonHome), "daemon 700\n");
        EXPECT_EQ(modeOf(daemonHome + "/inner"), "daemon 700\n");
        EXPECT_EQ(modeOf(daemonHome + "/inner/secret"), "daemon 600\n");
        EXPECT_EQ(modeOf(rootHome), "root 700\n");
        EXPECT_EQ(modeOf(programData), programDataMode);
        EXPECT_EQ(modeOf(users), usersMode);
        EXPECT_EQ(modeOf(mine), phase.mineMode);
        EXPECT_EQ(modeOf(mine + "/sub/own"), phase.ownMode);
        EXPECT_EQ(modeOf(mine + "/sub/daemons"), "daemon 600\n");
        EXPECT_EQ(modeOf(mine + "/roots"), "root 600\n");
    }
    const int read = VelmarTest::runAsNobody([&] {
        std::ifstream secret(daemonHome + "/inner/secret");
        std::ifstream theirs(mine + "/sub/daemons");
        return secret.is_open() || theirs.is_open() ? 1 : 0;
    });
    EXPECT_EQ(read, 0) << "nobody reads none of daemon's files";
}

// DeleteFile and DeleteDirectory reach for any account only what the setup's and the client's
// flows clear: the shared self-update data and the game library. The installed client, the
// service's own files and another account's folder stay; anything else goes with the requester's
// own rights.
TEST_F(EndToEnd, DeletesReachOnlyTheSharedDataForAnotherAccount)
{
    const std::string data = mMachine.root().at("C/ProgramData/Velmar");
    VelmarTest::runShell("mkdir -p '" + data + "/Daemon/inner' '" + data + "/SelfUpdate/Staged/sub' '" + data +
                         "/ServiceLogs' '" + mMachine.root().at("C/Temp/Mine/sub") + "'");
    std::ofstream(data + "/Daemon/inner/secret.txt") << "secret";
    std::ofstream(data + "/SelfUpdate/selfupdate.json") << "{}";
    std::ofstream(data + "/SelfUpdate/Staged/sub/file.bin") << "staged";
    std::ofstream(data + "/ServiceLogs/VelmarClientService_Log.txt") << "log";
    std::ofstream(mMachine.root().at("C/Temp/Mine/sub/own.txt")) << "own";
    VelmarTest::runShell("chown -R 1:1 '" + data + "/Daemon' '" + data + "/SelfUpdate/Staged' '" + data +
                         "/SelfUpdate/selfupdate.json' && chmod 700 '" + data + "/Daemon' && chown -R nobody '" +
                         mMachine.root().at("C/Temp/Mine") + "'");
    ::chmod(mMachine.root().at("C/Temp").c_str(), 01777);

    struct Case {
        std::vector<std::string> request;
        bool deleted;
        std::string path;
    };
    const Case cases[] = {
        {{"DeleteFile", "C:\\Program Files (x86)\\Velmar\\VelmarClientService.exe"}, false, mMachine.program()},
        {{"DeleteDirectory", "C:\\Program Files (x86)\\Velmar"}, false, mMachine.program()},
        {{"DeleteDirectory", "C:\\ProgramData\\Velmar\\Daemon"}, false, data + "/Daemon/inner/secret.txt"},
        {{"DeleteFile", "C:\\ProgramData\\Velmar\\Daemon\\inner\\secret.txt"}, false,
         data + "/Daemon/inner/secret.txt"},
        {{"DeleteDirectory", "C:\\ProgramData\\Velmar\\ServiceLogs"}, false,
         data + "/ServiceLogs/VelmarClientService_Log.txt"},
        {{"DeleteDirectory", "C:\\ProgramData\\Velmar\\SelfUpdate"}, false, data + "/SelfUpdate"},
        // The flows: another account's staged data and hand-off files, and the requester's own folder.
        {{"DeleteFile", "C:\\ProgramData\\Velmar\\SelfUpdate\\selfupdate.json"}, true,
         data + "/SelfUpdate/selfupdate.json"},
        {{"DeleteDirectory", "C:\\ProgramData\\Velmar\\SelfUpdate\\Staged"}, true, data + "/SelfUpdate/Staged"},
        {{"DeleteDirectory", "C:\\Temp\\Mine"}, true, mMachine.root().at("C/Temp/Mine")},
    };
    for (const Case& c : cases) {
        const QString reply = askAsNobody(c.request);
        EXPECT_EQ(reply.startsWith(QStringLiteral("0\n0\n")), c.deleted) << c.request[1] << ": " << reply.toStdString();
        if (!c.deleted)
            EXPECT_TRUE(reply.startsWith(QStringLiteral("11\n"))) << c.request[1];
        EXPECT_EQ(QFile::exists(QString::fromStdString(c.path)), !c.deleted) << c.request[1];
    }
    EXPECT_EQ(readAll(data + "/Daemon/inner/secret.txt"), QStringLiteral("secret"));
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("The requester may not delete")));
}

// The values that say where the product is installed, whether it is, which release it is, how it
// updates, and what its links run and that they are links, are root's to set: another account
// cannot make every account's next run take the client as missing, as another release, or as one
// that updates itself or not.
TEST_F(EndToEnd, OnlyRootSetsWhereTheProductIsInstalled)
{
    auto installed = [] {
        oslayer::RegKey key;
        std::u16string text(16, u'\0');
        oslayer::DWORD size = static_cast<oslayer::DWORD>(text.size() * 2);
        if (oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmar", 0, oslayer::KEY_READ, key) !=
            oslayer::ERROR_SUCCESS)
            return std::u16string(u"(no key)");
        const oslayer::DWORD read = oslayer::RegQueryValueExW(key, u"InstallSuccesfull", nullptr,
                                                              &text[0], &size);
        oslayer::RegCloseKey(key);
        return read == oslayer::ERROR_SUCCESS ? std::u16string(text.c_str()) : std::u16string(u"(no value)");
    };
    {
        oslayer::RegKey key;
        ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmar", 0, 0,
                                           oslayer::KEY_ALL_ACCESS, key, nullptr),
                  oslayer::ERROR_SUCCESS);
        const char16_t done[] = u"true";
        ASSERT_EQ(oslayer::RegSetValueExW(key, u"InstallSuccesfull", 0, oslayer::REG_SZ, done, sizeof done),
                  oslayer::ERROR_SUCCESS);
        oslayer::RegCloseKey(key);
    }
    const std::string planted = "C:\\Temp\\Planted\\Velmar.exe";
    const std::vector<std::vector<std::string>> refused = {
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "VelmarPath", planted, "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "clientpath", planted, "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Dravenholt\\Yarro Core", "Mirrek6InstallDir", planted,
         "REG_SZ"},
        {"setRegistryStringValue", "80000000", "velmar\\shell\\open\\command", "", planted, "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "InstallSuccesfull", "false", "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "IsBeta", "true", "REG_SZ"},
        {"setRegistryStringValue", "80000000", "velmar\\DefaultIcon", "", planted, "REG_SZ"},
        {"setRegistryStringValue", "80000000", "velmar2\\\\defaulticon", "", planted, "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "ClientVersion", "10.5.86.100", "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Dravenholt\\Mirrek", "clientversion", "10.5.86.100",
         "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "DisplayVersion", "10.5.86.100", "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmar",
         "DisplayVersion", "10.5.86.100", "REG_SZ"},
        {"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "Autoupdate", "false", "REG_SZ"},
        {"setRegistryIntValue", "80000002", "SOFTWARE\\Velmar", "AutopatchGlobal", "0", "REG_DWORD"},
        {"setRegistryStringValue", "80000000", "velmar", "", "URL:Planted", "REG_SZ"},
        {"setRegistryStringValue", "80000000", "link2yarro\\", "url protocol", "", "REG_SZ"},
    };
    for (const auto& request : refused)
        EXPECT_EQ(askAsNobody(request), QStringLiteral("11\n5\n")) << request[3];
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmar", 0, oslayer::KEY_READ, key) ==
        oslayer::ERROR_SUCCESS) {
        oslayer::DWORD size = 0;
        EXPECT_NE(oslayer::RegQueryValueExW(key, u"VelmarPath", nullptr, nullptr, &size), oslayer::ERROR_SUCCESS);
        oslayer::RegCloseKey(key);
    }
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Refusing to set velmar\\shell\\open\\command\\ for the requester")));
    EXPECT_TRUE(installed() == u"true") << "the administrator's install stays complete for every account";
    // Other values of the product's keys still go.
    EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", "SOFTWARE\\Velmar", "TelemOO", "true", "REG_SZ"}),
              QStringLiteral("0\n0\n"));
    EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000000", "velmar\\Other", "", "x", "REG_SZ"}),
              QStringLiteral("0\n0\n"));
}

// setFilePermissions: root opens to every account only its own machine settings file in the
// product's folder, and changes any other settings file only with the requester's rights, when it
// is the requester's own. Daemon's file in the shared data folder, and one of root's that nobody
// moved into its own profile, stay as they were.
TEST_F(EndToEnd, SettingsFilesAreChangedOnlyForTheirOwner)
{
    const std::string data = mMachine.root().at("C/ProgramData/Velmar");
    const passwd* pw = ::getpwuid(VelmarTest::nobodyUid());
    ASSERT_NE(pw, nullptr);
    const std::string profile = mMachine.root().at(std::string("C/Users/") + pw->pw_name);
    const std::string roaming = profile + "/AppData/Roaming/Velmar";
    VelmarTest::runShell("mkdir -p '" + data + "' '" + roaming + "' && chown -R nobody '" + profile + "'");
    const std::string nobody = pw->pw_name;
    struct Case {
        const char* knownFile;
        std::string file;
        std::string owner;
        const char* mode;
        QString reply;
        std::string after;
    };
    const Case cases[] = {
        {"0", data + "/local.xml", "daemon", "600", QStringLiteral("11\n5\n"), "daemon 600\n"},
        // A private file of root's that nobody renamed to the machine file's name stays private.
        {"0", data + "/local.xml", "root", "600", QStringLiteral("11\n5\n"), "root 600\n"},
        {"2", roaming + "/local_moved.xml", "root", "600", QStringLiteral("11\n5\n"), "root 600\n"},
        {"1", roaming + "/local.xml", "root", "600", QStringLiteral("11\n5\n"), "root 600\n"},
        // The flows: the machine file root made, and the requester's own files.
        {"0", data + "/local.xml", "root", "644", QStringLiteral("0\n0\n"), "root 666\n"},
        {"2", roaming + "/local_own.xml", nobody, "600", QStringLiteral("0\n0\n"), nobody + " 644\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(c.file) << "<secret/>";
        VelmarTest::runShell("chown " + c.owner + " '" + c.file + "' && chmod " + c.mode + " '" + c.file + "'");
        EXPECT_EQ(askAsNobody({"setFilePermissions", c.knownFile}), c.reply) << c.file;
        EXPECT_TRUE(mLastReplyWhole) << c.file;
        EXPECT_EQ(modeOf(c.file), c.after) << c.file;
        const QString refusal = QStringLiteral("neither the requester's own nor the service's shared machine file");
        if (c.reply.startsWith(QStringLiteral("11\n")))
            EXPECT_TRUE(mMachine.log().contains(refusal)) << c.file;
        ::unlink(c.file.c_str());
    }
}

// A folder of the product's that root made keeps its mode whatever list another account sends
// for it: nobody neither narrows the shared data folder (locking the other accounts' clients out
// of it) nor opens or narrows a game folder of root's. The answer is the one for a folder that
// stands.
TEST_F(EndToEnd, AnotherAccountLeavesTheProductsFoldersAsRootMadeThem)
{
    const std::string data = mMachine.root().at("C/ProgramData/Velmar");
    const std::string games = mMachine.root().at("C/Program Files (x86)/Velmar Games");
    VelmarTest::runShell("mkdir -p '" + data + "' '" + games + "/Open' '" + games + "/Closed' && chmod 777 '" + data +
                         "' '" + games + "/Open' && chmod 755 '" + games + "/Closed'");
    struct Case {
        const char* folder;
        const char* list;
        std::string path;
        const char* mode;
    };
    const Case cases[] = {
        {"C:\\ProgramData\\Velmar", "D:", data, "root 777\n"},
        {"C:\\Program Files (x86)\\Velmar Games\\Open", "D:", games + "/Open", "root 777\n"},
        {"C:\\Program Files (x86)\\Velmar Games\\Closed", "D:(A;OICI;GA;;;WD)", games + "/Closed", "root 755\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(askAsNobody({"CreateDirectory", c.folder, c.list}), QStringLiteral("0\n0\n")) << c.folder;
        EXPECT_EQ(modeOf(c.path), c.mode) << c.folder;
    }
}

// The refusals of the folder commands, the import's failures and every answer of setFilePermissions
// end with their NUL, as the commands' other replies do: a caller that reads up to it has the whole
// reply at once instead of waiting out its read.
TEST_F(EndToEnd, RepliesOfTheFolderImportAndSettingsCommandsArriveWhole)
{
    struct Case {
        std::vector<std::string> request;
        QString reply;
    };
    const Case cases[] = {
        {{"CreateDirectory", "C:\\Windows\\x"}, QStringLiteral("11\n0x0000000\n")},
        {{"DeleteDirectory", "C:\\..\\..\\x"}, QStringLiteral("11\n0x0000000\n")},
        {{"DeleteFile", "C:\\Windows\\x"}, QStringLiteral("11\n0x0000000\n")},
        {{"importHKCURegistryFile", "C:\\Temp\\settings.txt"}, QStringLiteral("11\n0\n")},
        {{"setFilePermissions", "3"}, QStringLiteral("3\n0x0000000\n")},
        {{"setFilePermissions", "2"}, QStringLiteral("0\n0\n")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(askAsNobody(c.request), c.reply) << c.request[0];
        EXPECT_TRUE(mLastReplyWhole) << c.request[0];
    }
}

// The access list's step logs its outcome: changed, or refused on a folder that exists.
TEST_F(EndToEnd, CreateDirectoryLogsTheAccessListStep)
{
    const std::string theirs = mMachine.root().at("C/Temp/Theirs");
    VelmarTest::runShell("mkdir -p '" + theirs + "' && chown 1:1 '" + theirs + "'");
    ::chmod(mMachine.root().at("C/Temp").c_str(), 01777);
    EXPECT_EQ(askAsNobody({"CreateDirectory", "C:\\Temp\\Theirs"}), QStringLiteral("11\n5\n"));
    QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QStringLiteral("SetNamedSecurityInfo failed: 5")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("CommandProcessorWin::createDirectory: Folder exists but can't set requisite permissions for folder.")));
    EXPECT_FALSE(log.contains(QStringLiteral("Successfully changed DACL")));
    EXPECT_EQ(askAsNobody({"CreateDirectory", "C:\\Temp\\Mine"}), QStringLiteral("0\n0\n"));
    log = mMachine.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully changed DACL")));
}

// DeleteDirectory walks the tree by descriptor: a sub-folder that the requester swaps for a link
// to a folder of root's while root empties its sibling is removed as the link, never entered.
// The service is held inside the walk by a permission event on the first sub-folder it opens.
TEST_F(EndToEnd, AFolderSwappedForALinkDuringTheDeleteIsNotEntered)
{
    const std::string selfUpdate = mMachine.root().at("C/ProgramData/Velmar/SelfUpdate");
    const std::string staged = selfUpdate + "/Staged";
    const std::string rootOnly = mMachine.root().at("C/RootOnly");
    VelmarTest::runShell("mkdir -p '" + staged + "/a' '" + staged + "/b' '" + rootOnly + "' && chmod 1777 '" +
                         selfUpdate + "' && chmod 700 '" + rootOnly + "'");
    for (const char* name : {"a", "b"})
        std::ofstream(staged + "/" + name + "/file.bin") << name;
    std::ofstream(rootOnly + "/keep") << "keep";
    VelmarTest::runShell("chown -R nobody '" + staged + "'");

    const int notify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(notify, 0) << std::strerror(errno);
    for (const char* name : {"a", "b"})
        ASSERT_EQ(::fanotify_mark(notify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                                  (staged + "/" + name).c_str()),
                  0);
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    std::string swapped;
    int swapStatus = -1;
    std::thread responder([&] {
        for (;;) {
            pollfd waits[2] = {{notify, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(waits, 2, 120000) <= 0 || waits[1].revents)
                return;
            fanotify_event_metadata event {};
            while (::read(notify, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
                if (swapped.empty() && event.fd >= 0) {
                    // The first sub-folder the service entered; its sibling is swapped now, as its
                    // owner, while the service waits.
                    char target[4096] = {};
                    const std::string link = "/proc/self/fd/" + std::to_string(event.fd);
                    (void)!::readlink(link.c_str(), target, sizeof target - 1);
                    swapped = std::string(target).substr(std::string(target).rfind('/') + 1) == "a" ? "b" : "a";
                    const std::string folder = staged + "/" + swapped;
                    const std::string aside = selfUpdate + "/aside";
                    swapStatus = VelmarTest::runInChild(
                        [&] {
                            return ::rename(folder.c_str(), aside.c_str()) == 0 &&
                                           ::symlink(rootOnly.c_str(), folder.c_str()) == 0
                                       ? 0
                                       : 1;
                        },
                        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
                }
                const fanotify_response allow {event.fd, FAN_ALLOW};
                (void)!::write(notify, &allow, sizeof allow);
                if (event.fd >= 0)
                    ::close(event.fd);
            }
        }
    });
    const QString reply = askAsNobody({"DeleteDirectory", "C:\\ProgramData\\Velmar\\SelfUpdate\\Staged"});
    (void)!::write(stop[1], "s", 1);
    responder.join();
    ::close(stop[0]);
    ::close(stop[1]);
    ::close(notify);

    ASSERT_FALSE(swapped.empty()) << "the service entered a sub-folder";
    EXPECT_EQ(swapStatus, 0);
    EXPECT_EQ(reply, QStringLiteral("0\n0\n"));
    EXPECT_EQ(readAll(rootOnly + "/keep"), QStringLiteral("keep"));
    EXPECT_EQ(modeOf(rootOnly), "root 700\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(staged)));
    EXPECT_EQ(readAll(selfUpdate + "/aside/file.bin"), QString::fromStdString(swapped)) << "the folder swapped aside is whole";
}

// A process that the service started for one account is ended for that account, never for
// another: nobody cannot end the program that root had the service start.
TEST_F(EndToEnd, AProcessStartedForAnotherAccountIsNotEndedForThisOne)
{
    HeldProgram client("/bin/sleep", {"1000"}, {}, false);
    ASSERT_TRUE(mMachine.startFor(client.pid()));
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;

    // Root's start of a program that waits on a FIFO nobody writes: it runs until it is ended.
    const std::string fifo = mDir + "/hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto ask = [&](const std::vector<std::string>& fields, bool asNobody) {
        std::vector<std::string> arguments {"request"};
        arguments.insert(arguments.end(), fields.begin(), fields.end());
        const std::string output = mDir + "/reply" + std::to_string(++mAsked);
        HeldProgram caller(SETUP_CALLER, arguments, mEnvironment, asNobody, output);
        caller.sendLine();
        EXPECT_TRUE(caller.endedWithin(60000));
        return readAll(output);
    };
    const QString started = ask({"ExecuteProcess", LAUNCH_PROBE, mDir + "/record 0 " + fifo, mDir, ""}, false);
    ASSERT_TRUE(started.startsWith(QStringLiteral("0\n0\n"))) << started.toStdString();
    const pid_t probe = static_cast<pid_t>(started.section(QLatin1Char('\n'), 2, 2).toUInt(nullptr, 16));
    ASSERT_GT(probe, 0);

    EXPECT_EQ(ask({"TerminateProcess", std::to_string(probe)}, true), QStringLiteral("0\n"));
    EXPECT_EQ(::kill(probe, 0), 0) << "still runs";
    EXPECT_EQ(ask({"TerminateProcess", std::to_string(probe)}, false), QStringLiteral("1\n"));
    EXPECT_TRUE(ClientServiceTest::waitForProcessEnd(probe, 20000));

    client.end();
    EXPECT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Refusing to act on process %1 of another account").arg(probe)));
}

// ExecuteProcess: a FIFO that an account names as the program is refused at once, before any
// open that could wait for a writer, and the service serves its other callers meanwhile.
TEST_F(EndToEnd, AFifoNamedAsTheProgramHoldsNoOtherCaller)
{
    HeldProgram client("/bin/sleep", {"1000"}, {}, false);
    ASSERT_TRUE(mMachine.startFor(client.pid()));
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;
    const std::string fifo = mDir + "/VelmarThinSetupInternal.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    // A service held in an open of the FIFO is let go as the case ends, whatever it showed.
    struct Release {
        std::string fifo;
        ~Release()
        {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    } release {fifo};

    const std::string heldOutput = mDir + "/fifo.reply";
    HeldProgram held(SETUP_CALLER, {"request", "ExecuteProcess", fifo, "", mDir, ""}, mEnvironment, true, heldOutput);
    held.sendLine();
    ASSERT_TRUE(mMachine.waitForLog(QStringLiteral("Received data: ExecuteProcess")));
    const std::string servedOutput = mDir + "/served.reply";
    HeldProgram served(SETUP_CALLER, {"request", "CreateDirectory", "C:\\ProgramData\\Velmar\\Served"}, mEnvironment,
                       true, servedOutput);
    served.sendLine();
    EXPECT_TRUE(served.endedWithin(60000));
    EXPECT_EQ(readAll(servedOutput), QStringLiteral("0\n0\n"));
    EXPECT_TRUE(held.endedWithin(60000));
    EXPECT_EQ(readAll(heldOutput), QStringLiteral("11\n0\n0\n"));

    client.end();
    EXPECT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
}

// ExecuteProcess: the account that names its own program may open that file for writing while root
// checks it (any open for writing breaks a lease on the file, which signals the lease's holder);
// the service lives on and serves another account's next request.
TEST_F(EndToEnd, OpeningTheProgramForWritingDuringItsCheckLeavesTheServiceRunning)
{
    HeldProgram client("/bin/sleep", {"1000"}, {}, false);
    ASSERT_TRUE(mMachine.startFor(client.pid()));
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;
    const std::string userCopy = mDir + "/VelmarThinSetupInternal.exe";
    ClientServiceTest::copyProgram(LAUNCH_PROBE, userCopy);
    ASSERT_EQ(::chown(userCopy.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);

    // nobody opens its program for writing, without waiting, whenever the kernel lists a lease on
    // it, until it is ended (an open at any other time would only keep a lease from being taken).
    struct stat program {};
    ASSERT_EQ(::stat(userCopy.c_str(), &program), 0);
    const std::string leased = ":" + std::to_string(program.st_ino) + " ";
    const pid_t opener = ::fork();
    ASSERT_GE(opener, 0);
    if (opener == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(VelmarTest::nobodyGid()) != 0 ||
            ::setuid(VelmarTest::nobodyUid()) != 0)
            ::_exit(2);
        char locks[65536];
        for (;;) {
            const int list = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
            const ssize_t got = list >= 0 ? ::read(list, locks, sizeof locks - 1) : -1;
            if (list >= 0)
                ::close(list);
            locks[got > 0 ? got : 0] = '\0';
            for (const char* line = locks; (line = std::strstr(line, "LEASE")) != nullptr; ++line) {
                const char* end = std::strchr(line, '\n');
                const char* at = std::strstr(line, leased.c_str());
                if (at != nullptr && (end == nullptr || at < end)) {
                    const int fd = ::open(userCopy.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                    break;
                }
            }
        }
    }
    const std::string record = mDir + "/record";
    const std::string askedOutput = mDir + "/execute.reply";
    HeldProgram asked(SETUP_CALLER, {"request", "ExecuteProcess", userCopy, probeArguments(record), mDir, ""},
                      mEnvironment, true, askedOutput);
    asked.sendLine();
    EXPECT_TRUE(asked.endedWithin(60000));
    ::kill(opener, SIGKILL);
    ::waitpid(opener, nullptr, 0);
    EXPECT_TRUE(readAll(askedOutput).startsWith(QStringLiteral("0\n0\n"))) << readAll(askedOutput).toStdString();

    const std::string pingOutput = mDir + "/ping.reply";
    HeldProgram ping(SETUP_CALLER, {"request", "Ping"}, mEnvironment, false, pingOutput);
    ping.sendLine();
    EXPECT_TRUE(ping.endedWithin(60000));
    EXPECT_EQ(readAll(pingOutput), QStringLiteral("ADMIN\n"));
    EXPECT_EQ(mMachine.status().dwProcessId, servicePid);

    client.end();
    EXPECT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
}

} // namespace
