// The service core as the service program runs it (its test host, as root), with callers as
// processes of an ordinary user: the start arguments, the caller check tied to the connection,
// the refusal of a caller that failed the check or is gone, and the stop request.

#include "EscalationHostSupport.h"

#include "services/escalation/EscalationProtocol.h"
#include "services/escalation/IPCClient.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/Pipes.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

#include <thread>
#include <vector>

using namespace EscalationTest;

namespace {

const QString kCallerRejected = QStringLiteral("Command received from invalid caller, closing the connection.  "
                                               "ValidateCaller Result = 4");
const QString kShutdown = QStringLiteral("Shutting down Escalation Service due to IPC server failure.");

QString ping()
{
    return request({QStringLiteral("Ping")});
}

class EscalationService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the service core runs as root";
    }
    ReachableRoot root;
};

} // namespace

TEST_F(EscalationService, RunsOnlyWithACallerProcessIdInItsArguments)
{
    const auto args = [](const char* text) {
        return QStringLiteral("-args:") + QString::fromLatin1(QByteArray(text).toBase64());
    };
    struct Case {
        const char* name;
        QStringList arguments;
        bool running;
        const char* logged; // at Event, or empty
    };
    const Case cases[] = {
        {"no arguments", {}, false, ""},
        {"id 0", {args("-callerProcessId:0")}, false, "Found escalation args"},
        {"words before the id", {args("-x -y:1 -callerProcessId:4242")}, true,
         "Successfully determined caller process ID: 4242"},
        {"an id no process can have", {args("-callerProcessId:4294971538")}, false, "Found escalation args"},
    };
    for (const Case& c : cases) {
        Host host(root, c.arguments, false);
        ASSERT_TRUE(host.waitForLine(QStringLiteral("RUNNING "))) << c.name;
        EXPECT_EQ(host.lines().contains(QStringLiteral("RUNNING 1")), c.running) << c.name;
        if (*c.logged)
            EXPECT_TRUE(host.logged(5, QLatin1String(c.logged))) << c.name;
        EXPECT_EQ(host.logged(kError, QStringLiteral("Failed to determine caller process ID.")), !c.running) << c.name;
        // The processors learn the caller, and that this is no Windows service, only from a found id.
        EXPECT_TRUE(host.lines().contains(c.running ? QStringLiteral("PROCESSOR 4242 0") : QStringLiteral("PROCESSOR 0 0")))
            << c.name;
        if (!c.running)
            EXPECT_EQ(host.finish(), 0) << c.name;
        host.kill();
    }
}

// Trust belongs to the connection: one check for its requests until another connection arrives.
TEST_F(EscalationService, ValidatesEachConnectionOnceUntilAnotherArrives)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    Caller caller([] {
        const int first = connectPipe();
        const bool a = exchange(first, ping()) == QStringLiteral("ADMIN\n");
        const bool b = exchange(first, ping()) == QStringLiteral("ADMIN\n");
        const int second = connectPipe();
        const bool c = exchange(second, ping()) == QStringLiteral("ADMIN\n");
        const bool d = exchange(first, ping()) == QStringLiteral("ADMIN\n");
        return a && b && c && d ? 0 : 1;
    });
    root.accept(caller.pid());
    caller.release();
    EXPECT_EQ(caller.wait(), 0);
    host.kill();
    EXPECT_EQ(host.count(QStringLiteral("VALIDATE %1").arg(caller.pid())), 3);
}

// A refused caller gets its one error reply and loses its connection; the service serves on, the
// next caller that passes its check included.
TEST_F(EscalationService, RejectedCallerIsRefusedAndTheServiceServesOn)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    Caller rejected([] {
        const int fd = connectPipe();
        writeAll(fd, Velmar::Escalation::encodePipeMessage(request(
                         {QStringLiteral("AddToMonitorList"), QString::number(::getpid()), QStringLiteral("x.exe")})));
        const QByteArray reply = readSome(fd, 10000);
        if (reply != QByteArray("4\n0x0000000\n").toBase64())
            return 1;
        return waitForClose(fd, 10000) ? 0 : 2;
    });
    rejected.release(); // not accepted
    EXPECT_EQ(rejected.wait(), 0);
    Caller served([] { return exchange(connectPipe(), ping()) == QStringLiteral("ADMIN\n") ? 0 : 1; });
    root.accept(served.pid());
    served.release();
    EXPECT_EQ(served.wait(), 0);
    host.kill();
    EXPECT_EQ(host.count(QStringLiteral("VALIDATE %1").arg(rejected.pid())), 1);
    EXPECT_FALSE(host.lines().join('\n').contains(QStringLiteral("MONITOR_ADD")));
    EXPECT_TRUE(host.logged(kError, kCallerRejected));
    EXPECT_TRUE(host.logged(kError, QStringLiteral("Closed the connection of process %1 after its refused request; "
                                                   "serving on.")
                                        .arg(rejected.pid())));
    EXPECT_FALSE(host.logged(kError, kShutdown));
}

// One account holds a bounded number of connections, and none of them for longer than the wait
// without a request: an account's idle connections keep no other caller from the service.
TEST_F(EscalationService, AnAccountsConnectionsAreCappedAndIdleOnesClosed)
{
    // A wait that the nine connections are made well within, however loaded the machine.
    Host host(root, {QStringLiteral("--request-wait-ms=10000")});
    ASSERT_TRUE(host.running());
    Caller hog([] {
        std::vector<int> held;
        for (int i = 0; i < 8; ++i)
            held.push_back(connectPipe());
        for (int fd : held)
            if (fd < 0)
                return 1;
        // The ninth of the account is told, in place of the greeting, that the service is busy
        // ("10\ne7\n": the code closest to busy, and ERROR_PIPE_BUSY), and closed.
        oslayer::PipeClient ninth = oslayer::OpenPipeClientW(Velmar::Escalation::kEscalationPipeName, 0);
        QByteArray instead;
        if (!ninth.isValid() || Velmar::Escalation::awaitPipeGreeting(ninth.fd(), 10000, &instead))
            return 2;
        if (instead != QByteArray("10\ne7\n").toBase64() || !waitForClose(ninth.fd(), 10000))
            return 3;
        // Idle past the wait: each is closed, and the account may connect again.
        for (int fd : held)
            if (!waitForClose(fd, 30000))
                return 4;
        return exchange(connectPipe(), ping()) == QStringLiteral("ADMIN\n") ? 0 : 5;
    });
    root.accept(hog.pid());
    hog.release();
    EXPECT_EQ(hog.wait(), 0);
    host.kill();
    EXPECT_TRUE(host.logged(kError, QStringLiteral("Connection of account %1 refused: it holds 8 connections already.  "
                                                   "Answered busy: 10, system error 231.")
                                        .arg(VelmarTest::nobodyUid())));
    EXPECT_TRUE(host.logged(kWarning, QStringLiteral("No request within 10000 ms, closing the idle connection.")));
}

// The caller's end finds the connection that the service closed while it was idle and opens a new one.
// Each connection's half second for a request runs from its accept: a loaded machine may hold this
// thread past it before the request goes out, and the service then closes that connection before
// it has read the request. A request left without an answer must have taken at least that long.
TEST_F(EscalationService, TheClientReconnectsAfterTheServiceClosedAnIdleConnection)
{
    Host host(root, {QStringLiteral("--request-wait-ms=500")});
    ASSERT_TRUE(host.running());
    root.accept(::getpid());
    Velmar::Escalation::IPCClient client;
    const auto expectServed = [&client] {
        QElapsedTimer took;
        took.start();
        const QString reply = client.sendMessage(ping());
        // The host's coarse timer may end the wait up to 5 % early.
        if (!reply.isEmpty() || took.elapsed() < 450)
            EXPECT_EQ(reply, QStringLiteral("ADMIN\n")) << took.elapsed() << " ms";
    };
    expectServed();
    ASSERT_GE(host.waitForAnyLine({QStringLiteral("LOG %1 No request within").arg(kWarning),
                                   QStringLiteral("LOG %1 Incomplete request dropped").arg(kWarning)}),
              0);
    expectServed();
    host.kill();
}

// python3's socket and base64 modules, an outside reference for the bytes on the wire.
TEST_F(EscalationService, PythonCallerIsRejectedTheSameWay)
{
    ASSERT_TRUE(VelmarTest::haveProgram("python3"));
    Host host(root);
    ASSERT_TRUE(host.running());
    const std::string socket = root.socketPath();
    Caller caller([socket] {
        const std::string script =
            "import base64, socket, sys\n"
            "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
            "s.connect(sys.argv[1])\n"
            "greeting = b\"\"\n"
            "while len(greeting) < 6:\n"
            "    greeting += s.recv(6 - len(greeting))\n"
            "assert greeting == b\"READY\\n\"\n"
            "s.sendall(base64.b64encode(b\"Ping\\n\\0\"))\n"
            "reply = base64.b64decode(s.recv(4096), validate=True)\n"
            "sys.exit(0 if reply == b\"4\\n0x0000000\\n\" else 1)\n";
        int rc = -1;
        VelmarTest::runShell("python3 -c '" + script + "' '" + socket + "'", &rc);
        return rc;
    });
    caller.release();
    EXPECT_EQ(caller.wait(), 0);
    EXPECT_TRUE(host.waitForLine(QStringLiteral("LOG %1 ").arg(kError) + kCallerRejected));
    host.kill();
}

// A process that is gone cannot be vouched for, even when its id was accepted: a new process
// may carry it by now.
TEST_F(EscalationService, CallerThatEndedAfterWritingIsRefused)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    int greeted[2];
    int go[2];
    ASSERT_EQ(::pipe(greeted), 0);
    ASSERT_EQ(::pipe(go), 0);
    const int tell = greeted[1];
    const int wait = go[0];
    Caller caller([tell, wait] {
        const int fd = connectPipe();
        // Greeted: the service has taken note of this process; the request then waits unread
        // until its writer has ended.
        (void)!::write(tell, "g", 1);
        char next = 0;
        if (fd < 0 || ::read(wait, &next, 1) != 1)
            return 2;
        return writeAll(fd, Velmar::Escalation::encodePipeMessage(ping())) ? 0 : 1;
    });
    root.accept(caller.pid());
    caller.release();
    ::close(greeted[1]);
    ::close(go[0]);
    char got = 0;
    ASSERT_EQ(::read(greeted[0], &got, 1), 1);
    ::close(greeted[0]);
    host.pause();
    (void)!::write(go[1], "g", 1);
    ::close(go[1]);
    EXPECT_EQ(caller.wait(), 0);
    host.resume();
    EXPECT_TRUE(host.waitForLine(QStringLiteral("LOG %1 ").arg(kError) + kCallerRejected));
    host.kill();
    EXPECT_EQ(host.count(QStringLiteral("VALIDATE %1").arg(caller.pid())), 0);
    EXPECT_FALSE(host.lines().join('\n').contains(QStringLiteral("Received data:")));
}

TEST_F(EscalationService, StopEndsTheServiceOneSecondAfterItsReply)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    // Another account than the client's (this test, root) does not stop the service for it.
    Caller other([] {
        return exchange(connectPipe(), request({QStringLiteral("stopService")})) == QStringLiteral("11\n5\n") + QChar(0)
                   ? 0
                   : 1;
    });
    root.accept(other.pid());
    other.release();
    EXPECT_EQ(other.wait(), 0);
    EXPECT_TRUE(host.waitForLine(QStringLiteral("LOG %1 Refusing to stop the service for an account other than its "
                                                "client's.")
                                     .arg(kError)));
    int times[2] = {-1, -1};
    ASSERT_EQ(::pipe(times), 0);
    const int out = times[1];
    Caller caller([out] {
        const int fd = connectPipe();
        // The service's second runs from its reply, which lies between the request's send and
        // the reply's arrival here (late on a busy machine): the stop is timed from the one and
        // bounded from the other.
        const qint64 asked = monotonicMs();
        if (exchange(fd, request({QStringLiteral("stopService")})) != QStringLiteral("STOP\n"))
            return 1;
        const qint64 replied = monotonicMs();
        // The delay is the case: a request well inside the second is still served.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        const bool written = writeAll(fd, Velmar::Escalation::encodePipeMessage(ping()));
        const qint64 sent = monotonicMs();
        const bool served =
            written && Velmar::Escalation::decodePipeReply(readSome(fd, 10000)) == QStringLiteral("ADMIN\n");
        const qint64 moments[2] = {asked, replied};
        (void)!::write(out, moments, sizeof moments);
        // The service stops no sooner than 950 ms after `asked` (its timer may run 5 % early): a
        // ping that was out by 900 ms is answered. A loaded machine may hold this process past
        // that, and a later ping may find the service gone.
        return served || sent - asked >= 900 ? 0 : 3;
    }, false);
    root.accept(caller.pid());
    caller.release();
    EXPECT_EQ(host.finish(), 0);
    const qint64 ended = monotonicMs();
    EXPECT_EQ(caller.wait(), 0);
    ::close(times[1]);
    qint64 moments[2] = {0, 0};
    ASSERT_EQ(::read(times[0], moments, sizeof moments), static_cast<ssize_t>(sizeof moments));
    ::close(times[0]);
    EXPECT_GE(ended - moments[0], 900);
    EXPECT_LE(ended - moments[1], 3000);
    EXPECT_TRUE(host.logged(5, QStringLiteral("Client requested service stop.  Stopping in 1 second.")));
}

TEST_F(EscalationService, MonitorListRepliesReachTheSubclass)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    Caller caller([] {
        const int fd = connectPipe();
        const QString own = QString::number(::getpid());
        const bool added =
            exchange(fd, request({QStringLiteral("AddToMonitorList"), own, QStringLiteral("game.exe")})) ==
            QStringLiteral("addMonitorList,%1,game.exe").arg(own);
        const bool removed = exchange(fd, request({QStringLiteral("RemoveFromMonitorList"), own})) ==
                             QStringLiteral("removeMonitorList,%1").arg(own);
        // Another account's running process is neither listed (the watcher would end it) nor taken
        // off (it would then outlive its client).
        const QString denied = QStringLiteral("11\n5\n") + QChar(0);
        const bool refused = exchange(fd, request({QStringLiteral("AddToMonitorList"), QStringLiteral("1"),
                                                   QStringLiteral("init")})) == denied &&
                             exchange(fd, request({QStringLiteral("RemoveFromMonitorList"), QStringLiteral("1")})) ==
                                 denied;
        return added && removed && refused ? 0 : 1;
    });
    root.accept(caller.pid());
    caller.release();
    EXPECT_EQ(caller.wait(), 0);
    host.kill();
    EXPECT_EQ(host.count(QStringLiteral("MONITOR_ADD addMonitorList,%1,game.exe").arg(caller.pid())), 1);
    EXPECT_EQ(host.count(QStringLiteral("MONITOR_REMOVE removeMonitorList,%1").arg(caller.pid())), 1);
    EXPECT_EQ(host.lines().filter(QStringLiteral("MONITOR_ADD")).size(), 1);
    EXPECT_EQ(host.lines().filter(QStringLiteral("MONITOR_REMOVE")).size(), 1);
}

// A request that takes long holds only its own account: while nobody's import waits for the lock
// of nobody's hive, which nobody itself holds and lets go only when told, another account's
// connection is greeted and its ping answered.
TEST_F(EscalationService, AnotherAccountIsServedWhileOneAccountsRequestWaits)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    ASSERT_EQ(oslayer::PrepareMachineRoot(), oslayer::ERROR_SUCCESS);
    const std::string file = VelmarTest::makeSharedTempDir() + "/settings.reg";
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Mirrek]\n\"A\"=\"1\"\n";
    ::chmod(file.c_str(), 0644);
    const std::string hiveLock = root.at("registry/HKCU-nobody.reg.lock");
    int gate[2] = {-1, -1};
    ASSERT_EQ(::pipe(gate), 0);
    const int go = gate[0];
    const int told = gate[1];
    Caller holder([&file, &hiveLock, go, told] {
        ::close(told);
        const int lock = ::open(hiveLock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (lock < 0 || ::fcntl(lock, F_OFD_SETLK, &whole) != 0)
            return 1;
        const int fd = connectPipe();
        if (fd < 0 || !writeAll(fd, Velmar::Escalation::encodePipeMessage(request(
                                        {QStringLiteral("importHKCURegistryFile"), QString::fromStdString(file)}))))
            return 2;
        char byte = 0;
        if (::read(go, &byte, 1) != 1)
            return 3;
        // Told once the other account was served: the import must still be waiting for the lock.
        pollfd reply {fd, POLLIN, 0};
        if (::poll(&reply, 1, 0) != 0)
            return 4;
        ::close(lock);
        return Velmar::Escalation::decodePipeReply(readSome(fd, 10000)) == QStringLiteral("OK\n") + QChar(0) ? 0 : 5;
    });
    ::close(go);
    // Closed before the holder is waited for, whatever fails: it then never waits for a word.
    oslayer::UniqueFd tell(told);
    root.accept(holder.pid());
    holder.release();
    ASSERT_TRUE(host.waitForLine(QStringLiteral("LOG 5 Received data: importHKCURegistryFile")));
    Caller other([] { return exchange(connectPipe(), ping()) == QStringLiteral("ADMIN\n") ? 0 : 1; }, false);
    root.accept(other.pid());
    other.release();
    EXPECT_EQ(other.wait(), 0);
    ASSERT_EQ(::write(tell.get(), "g", 1), 1);
    EXPECT_EQ(holder.wait(), 0);
    host.kill();
}

// A caller that asks on and never reads its replies fills its connection; the loop does not wait
// for it to read (which would hold every other caller meanwhile) but closes it, and serves on.
TEST_F(EscalationService, ACallerThatDoesNotReadItsRepliesIsClosedNotWaitedFor)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    Caller hog([] {
        const int fd = connectPipe();
        if (fd < 0)
            return 1;
        const QByteArray asked = Velmar::Escalation::encodePipeMessage(ping());
        // Each reply is left unread; the next request goes once it has come, as a caller that
        // waited for it would send it. The service's send buffer is full after a few hundred.
        for (int sent = 0; sent < 100000; ++sent) {
            int before = 0;
            if (::ioctl(fd, FIONREAD, &before) != 0 || !writeAll(fd, asked))
                return 2;
            for (;;) {
                pollfd closed {fd, POLLRDHUP, 0};
                if (::poll(&closed, 1, 0) == 1 && (closed.revents & (POLLRDHUP | POLLHUP)))
                    return 0;
                int now = 0;
                if (::ioctl(fd, FIONREAD, &now) != 0)
                    return 3;
                if (now > before)
                    break;
                // Waits for the service's reply without taking it: no sleep, no time.
                std::this_thread::yield();
            }
        }
        return 4;
    });
    root.accept(hog.pid());
    hog.release();
    EXPECT_EQ(hog.wait(), 0);
    // Served on: another caller is greeted and answered.
    Caller other([] { return exchange(connectPipe(), ping()) == QStringLiteral("ADMIN\n") ? 0 : 1; }, false);
    root.accept(other.pid());
    other.release();
    EXPECT_EQ(other.wait(), 0);
    host.kill();
    const QString refused = QStringLiteral("LOG %1 sendResponse waitForBytesWritten timed out, bytes to write: ").arg(kError);
    bool logged = false;
    for (const QString& line : host.lines())
        logged = logged
                 || (line.startsWith(refused)
                     && line.endsWith(QStringLiteral("; the caller does not read its replies, closing the connection.")));
    EXPECT_TRUE(logged);
}
