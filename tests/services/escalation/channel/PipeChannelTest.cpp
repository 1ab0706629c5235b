// The pipe between real processes: who may open it in each restricted access mode, requests
// that arrive in pieces or too large, and a process of another account that takes its name.

#include "EscalationHostSupport.h"

#include "services/escalation/EscalationProtocol.h"
#include "services/escalation/IPCClient.h"
#include "services/escalation/IPCServer.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Pipes.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/Utf.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/UnixSocket.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace EscalationTest;

namespace {

// Lists the calling process itself: a caller lists only what it may end.
QString monitorAdd(const char* name)
{
    return request({QStringLiteral("AddToMonitorList"), QString::number(::getpid()), QLatin1String(name)});
}

std::string ownerAndMode(const std::string& path)
{
    return VelmarTest::runShell("stat -c '%U %a' '" + path + "' | tr -d '\\n'");
}

class PipeChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the pipe's server is root's";
    }
    ReachableRoot root;
};

} // namespace

TEST_F(PipeChannel, RestrictedAccessModeDecidesWhoMayOpenThePipe)
{
    struct Case {
        bool restricted;
        const char* ownerAndMode;
        const char* sddl;
    };
    const Case cases[] = {
        {true, "root 600", "D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)"},
        {false, "root 666",
         "D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)"},
    };
    for (const Case& c : cases) {
        root.setRestrictedAccessMode(c.restricted);
        Host host(root);
        ASSERT_TRUE(host.running()) << c.restricted;
        EXPECT_EQ(ownerAndMode(root.socketPath()), c.ownerAndMode);
        oslayer::SecurityDescriptor kept;
        ASSERT_EQ(oslayer::GetNamedSecurityInfoW(Velmar::Escalation::kEscalationPipeName, oslayer::SE_KERNEL_OBJECT,
                                                 oslayer::DACL_SECURITY_INFORMATION, kept),
                  oslayer::ERROR_SUCCESS);
        EXPECT_EQ("D:" + kept.dacl, c.sddl);

        const bool restricted = c.restricted;
        Caller caller([restricted] {
            oslayer::PipeClient pipe = oslayer::OpenPipeClientW(Velmar::Escalation::kEscalationPipeName, 0);
            if (restricted)
                return !pipe.isValid() && oslayer::GetLastError() == oslayer::ERROR_ACCESS_DENIED &&
                               EnvUtils::isAccessToEscalationServiceDenied()
                           ? 0
                           : 1;
            return pipe.isValid() && !EnvUtils::isAccessToEscalationServiceDenied() &&
                           Velmar::Escalation::awaitPipeGreeting(pipe.fd(), 10000) &&
                           exchange(pipe.fd(), request({QStringLiteral("Ping")})) == QStringLiteral("ADMIN\n")
                       ? 0
                       : 1;
        });
        root.accept(caller.pid());
        caller.release();
        EXPECT_EQ(caller.wait(), 0) << c.restricted;
    }
}

TEST_F(PipeChannel, RequestsThatArriveInPiecesAreAssembledCappedAndTimedOut)
{
    {
        // A wait no run of this test reaches: the second piece comes whenever the caller gets to it.
        Host host(root, {QStringLiteral("--request-wait-ms=600000")});
        ASSERT_TRUE(host.running());
        Caller caller([] {
            const QByteArray bytes = Velmar::Escalation::encodePipeMessage(monitorAdd("split.exe"));
            // Two writes cut inside a Base64 group, the second once the server has read the first:
            // the request runs once, whole.
            const int split = connectPipe();
            writeAll(split, bytes.left(11));
            if (!waitUntilPeerRead(split, 10000))
                return 1;
            writeAll(split, bytes.mid(11));
            if (Velmar::Escalation::decodePipeReply(readSome(split, 10000)) !=
                QStringLiteral("addMonitorList,%1,split.exe").arg(::getpid()))
                return 2;
            // More than the cap closes the connection without running anything.
            const int large = connectPipe();
            writeAll(large, QByteArray("QUFB").repeated((1 << 18) + 2)); // "AAA" over and over, never its NUL
            if (!waitForClose(large, 10000))
                return 3;
            return 0;
        });
        root.accept(caller.pid());
        caller.release();
        EXPECT_EQ(caller.wait(), 0);
        // The caller sees the close as soon as it happens; the log line may still be on its way out.
        EXPECT_TRUE(host.waitForLine(QStringLiteral("LOG %1 Request larger than").arg(kError)));
        host.kill();
        EXPECT_EQ(host.count(QStringLiteral("MONITOR_ADD addMonitorList,%1,split.exe").arg(caller.pid())), 1);
        EXPECT_EQ(host.lines().filter(QStringLiteral("MONITOR_ADD")).size(), 1);
        EXPECT_TRUE(host.logged(kError, QStringLiteral("Request larger than 1048576 bytes, closing the connection.")));
    }
    // Half a request is dropped when the wait ends, and its connection closed. The wait runs from
    // the accept on: a caller that a loaded machine holds past it before its bytes go out is
    // closed as idle instead, which is right too.
    Host host(root, {QStringLiteral("--request-wait-ms=300")});
    ASSERT_TRUE(host.running());
    Caller caller([] {
        const qint64 begun = monotonicMs();
        const int incomplete = connectPipe();
        writeAll(incomplete, Velmar::Escalation::encodePipeMessage(monitorAdd("half.exe")).left(12));
        // Well inside the wait, which the host's coarse timer may end up to 5 % early.
        const bool inTime = monotonicMs() - begun < 250;
        if (!waitForClose(incomplete, 10000))
            return 1;
        return inTime ? 0 : 2;
    });
    root.accept(caller.pid());
    caller.release();
    const int callerResult = caller.wait();
    EXPECT_TRUE(callerResult == 0 || callerResult == 2) << callerResult;
    const int outcome = host.waitForAnyLine({QStringLiteral("LOG %1 Incomplete request dropped").arg(kWarning),
                                             QStringLiteral("LOG %1 No request within").arg(kWarning)});
    host.kill();
    EXPECT_EQ(host.lines().filter(QStringLiteral("MONITOR_ADD")).size(), 0);
    if (callerResult == 2)
        EXPECT_NE(outcome, -1);
    else
        EXPECT_TRUE(host.logged(kWarning, QStringLiteral("Incomplete request dropped after 300 ms, closing the connection.")));
}

// Whoever takes the name in the shared folder must not receive the requests: the client speaks
// only to root's server, which binds where no other account makes entries, so the squatter
// neither hears the requests nor keeps the service from its name.
TEST_F(PipeChannel, SquatterOfAnotherAccountGetsNoRequestAndIsPassedOver)
{
    ASSERT_TRUE(oslayer::CreateDirectories(root.at("objects")));
    // Open to every account to create entries in, sticky as a shared folder of the root is.
    ASSERT_EQ(::chmod(root.at("objects").c_str(), 01777), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string socket = root.at("objects/VelmarClientService");
    const int tell = ready[1];
    const pid_t squatter = VelmarTest::startInChild(
        [socket, tell] {
            const int listener = VelmarTest::listenUnixSocket(socket);
            (void)!::write(tell, listener >= 0 ? "y" : "n", 1);
            if (listener < 0)
                return 1;
            const int connection = ::accept(listener, nullptr, nullptr);
            // Nothing may arrive before the client gives up and closes.
            return connection >= 0 && readSome(connection, 10000, 1).isEmpty() ? 0 : 2;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    QStringList errors;
    QObject receiver;
    QObject::connect(Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry, &receiver,
                     [&errors](Velmar::Services::LogMsgType level, const QString&, const QString& message,
                               const QString&, int) {
                         if (level == Velmar::Services::LogError)
                             errors << message;
                     });
    {
        Velmar::Escalation::IPCClient client;
        EXPECT_TRUE(client.sendMessage(request({QStringLiteral("Ping")})).isEmpty());
    }
    EXPECT_EQ(VelmarTest::waitForChild(squatter), 0);
    EXPECT_TRUE(errors.contains(QStringLiteral("Connection to escalation service failed. Qt LocalSocketError: %1")
                                    .arg(static_cast<int>(QLocalSocket::SocketAccessError))));

    Host host(root);
    ASSERT_TRUE(host.running());
    EXPECT_EQ(ownerAndMode(root.socketPath()), "root 666");
    root.accept(::getpid());
    Velmar::Escalation::IPCClient client;
    EXPECT_EQ(client.sendMessage(request({QStringLiteral("Ping")})), QStringLiteral("ADMIN\n"));
}

namespace {

// The pipe server without a pipe of its own, served through handed-over sockets.
class AdoptingServer : public Velmar::Escalation::IPCServer {
public:
    AdoptingServer() : IPCServer(true) {}
    ~AdoptingServer() override { stopServing(); }
    QStringList requests;
    QList<unsigned int> validated;

protected:
    bool validatePipeClient(unsigned int pid, QString&) override
    {
        validated << pid;
        return true;
    }
    QString processMessage(QString message) override
    {
        requests << message;
        return QStringLiteral("0\n0\n");
    }
};

} // namespace

TEST(AdoptedConnection, IsServedAndForgottenWhenItCloses)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    AdoptingServer server;
    QSignalSpy processed(&server, &Velmar::Escalation::IPCServer::newDataProcessed);
    bool disconnected = false;
    QObject receiver;
    QObject::connect(Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry, &receiver,
                     [&disconnected](Velmar::Services::LogMsgType, const QString&, const QString& message,
                                     const QString&, int) {
                         disconnected = disconnected || message == QStringLiteral("Pipe disconnected.");
                     });
    server.addPendingConnection(fds[0]);
    // Greeted once a worker has read the caller's process and the loop has taken what it read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&fds] {
            pollfd greeting {fds[1], POLLIN, 0};
            return ::poll(&greeting, 1, 0) == 1;
        },
        5000));
    ASSERT_TRUE(Velmar::Escalation::awaitPipeGreeting(fds[1], 5000));
    const QString ping = request({QStringLiteral("Ping")});
    ASSERT_TRUE(writeAll(fds[1], Velmar::Escalation::encodePipeMessage(ping)));
    ASSERT_TRUE(processed.wait(5000));
    EXPECT_EQ(server.requests, QStringList {ping});
    EXPECT_EQ(server.validated, QList<unsigned int> {static_cast<unsigned int>(::getpid())});
    EXPECT_EQ(Velmar::Escalation::decodePipeReply(readSome(fds[1], 5000)), QStringLiteral("0\n0\n"));
    ::close(fds[1]);
    EXPECT_TRUE(QTest::qWaitFor([&disconnected] { return disconnected; }, 5000));
}

// A server that goes away closes the connections it was handed.
TEST(AdoptedConnection, IsClosedWithTheServer)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    {
        AdoptingServer server;
        server.addPendingConnection(fds[0]);
    }
    EXPECT_TRUE(waitForClose(fds[1], 5000));
    ::close(fds[1]);
}
