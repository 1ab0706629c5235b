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
#include <linux/fuse.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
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

// A file system that this test serves through /dev/fuse, as any account may serve its own
// (fusermount): one executable file, "program", with the bytes of `copyOf`. Once told to hold,
// it answers no request for the file's attributes until let go, so that whoever reads them (a
// stat of /proc/<pid>/exe of a process that runs the file) waits on it.
class HeldFileSystem {
public:
    explicit HeldFileSystem(const std::string& copyOf)
    {
        std::ifstream source(copyOf, std::ios::binary);
        mBytes.assign(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
        mMount = VelmarTest::makeSharedTempDir() + "/held";
        mDevice = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        const std::string options = "fd=" + std::to_string(mDevice) +
                                    ",rootmode=40000,user_id=0,group_id=0,allow_other";
        mMounted = !mBytes.empty() && mDevice >= 0 && ::mkdir(mMount.c_str(), 0755) == 0 &&
                   ::mount("held", mMount.c_str(), "fuse.held", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (mMounted)
            mServer = std::thread([this] { serve(); });
    }
    ~HeldFileSystem()
    {
        letGo();
        if (mMounted)
            ::umount2(mMount.c_str(), MNT_DETACH);
        {
            std::lock_guard<std::mutex> lock(mLock);
            mStopping = true;
        }
        // Closing the device ends the connection: whatever still waits on it fails at once.
        if (mServer.joinable())
            mServer.join();
        if (mDevice >= 0)
            ::close(mDevice);
    }
    bool mounted() const { return mMounted; }
    std::string program() const { return mMount + "/program"; }
    void hold()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mHolding = true;
    }
    // Whether a thread of `process` asked for the attributes and is held, within `timeoutMs`.
    bool heldFor(pid_t process, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, process] {
            for (const Held& held : mHeld)
                if (::access(("/proc/" + std::to_string(process) + "/task/" + std::to_string(held.thread)).c_str(),
                             F_OK) == 0)
                    return true;
            return false;
        });
    }
    void letGo()
    {
        std::vector<Held> held;
        {
            std::lock_guard<std::mutex> lock(mLock);
            mHolding = false;
            held.swap(mHeld);
        }
        for (const Held& request : held)
            replyAttributes(request.unique);
    }

private:
    struct Held {
        uint64_t unique;
        pid_t thread;
    };
    static constexpr uint64_t kFile = 2;

    void serve()
    {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mLock);
                if (mStopping)
                    return;
            }
            pollfd wait {mDevice, POLLIN, 0};
            // Looks again for the end now and then: the device does not wake a reader as it is unmounted.
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(mDevice, buffer.data(), buffer.size());
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
                continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            const char* body = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in asked;
                std::memcpy(&asked, body, sizeof asked);
                fuse_init_out out {};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = asked.max_readahead;
                out.max_write = 128 * 1024;
                out.time_gran = 1;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP:
                if (in.nodeid == FUSE_ROOT_ID && std::strcmp(body, "program") == 0) {
                    fuse_entry_out out {};
                    out.nodeid = kFile;
                    out.generation = 1;
                    out.attr = attributes(kFile);
                    reply(in.unique, 0, &out, sizeof out);
                } else {
                    reply(in.unique, -ENOENT, nullptr, 0);
                }
                break;
            case FUSE_GETATTR: {
                std::lock_guard<std::mutex> lock(mLock);
                if (mHolding && in.nodeid == kFile) {
                    mHeld.push_back({in.unique, static_cast<pid_t>(in.pid)});
                    mChanged.notify_all();
                    break;
                }
                replyAttributes(in.unique, in.nodeid);
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out out {};
                out.fh = 1;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in asked;
                std::memcpy(&asked, body, sizeof asked);
                const size_t from = std::min<size_t>(asked.offset, mBytes.size());
                reply(in.unique, 0, mBytes.data() + from, std::min<size_t>(asked.size, mBytes.size() - from));
                break;
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
                reply(in.unique, 0, nullptr, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            default:
                reply(in.unique, -ENOSYS, nullptr, 0);
            }
        }
    }
    fuse_attr attributes(uint64_t node) const
    {
        fuse_attr attr {};
        attr.ino = node;
        attr.mode = node == kFile ? (S_IFREG | 0755) : (S_IFDIR | 0755);
        attr.nlink = node == kFile ? 1 : 2;
        attr.size = node == kFile ? mBytes.size() : 0;
        attr.blocks = (attr.size + 511) / 512;
        attr.blksize = 4096;
        return attr;
    }
    // Attributes are never cached: every stat asks again.
    void replyAttributes(uint64_t unique, uint64_t node = kFile)
    {
        fuse_attr_out out {};
        out.attr = attributes(node);
        reply(unique, 0, &out, sizeof out);
    }
    void reply(uint64_t unique, int error, const void* body, size_t size)
    {
        fuse_out_header out {};
        out.len = static_cast<uint32_t>(sizeof out + size);
        out.error = error;
        out.unique = unique;
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
        (void)!::writev(mDevice, parts, size ? 2 : 1);
    }

    std::vector<char> mBytes;
    std::string mMount;
    int mDevice = -1;
    bool mMounted = false;
    std::thread mServer;
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHolding = false;
    bool mStopping = false;
    std::vector<Held> mHeld;
};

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

// A caller's process can hold a read of its own /proc entries: here it runs a program from a file
// system that its account serves, and the service's look at the image it runs waits on that
// account's answer. The wait holds only that account: meanwhile another account's connection is
// greeted and its ping answered.
TEST_F(EscalationService, AnotherAccountIsGreetedWhileOneAccountsProcessIsRead)
{
    HeldFileSystem files("/bin/sleep");
    ASSERT_TRUE(files.mounted());
    Host host(root);
    ASSERT_TRUE(host.running());
    // The service is stopped while nobody connects and then runs the program from the held file
    // system, so that its process reads as that program from the first look.
    host.pause();
    siginfo_t stopped {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(host.pid()), &stopped, WSTOPPED | WNOWAIT), 0);
    int ran[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ran, O_CLOEXEC), 0);
    const std::string program = files.program();
    Caller held([&program, &ran] {
        ::close(ran[0]);
        oslayer::PipeClient pipe = oslayer::OpenPipeClientW(Velmar::Escalation::kEscalationPipeName, 0);
        const int fd = pipe.isValid() ? pipe.release() : -1;
        // The connection goes along into the program.
        if (fd < 0 || ::fcntl(fd, F_SETFD, 0) != 0)
            return 1;
        ::execl(program.c_str(), "sleep", "1000", static_cast<char*>(nullptr));
        return 2;
    });
    ::close(ran[1]);
    // Ended whatever fails: it would wait for its sleep.
    struct End {
        pid_t pid;
        ~End() { ::kill(pid, SIGKILL); }
    } end {held.pid()};
    held.release();
    // Its end of the pipe closes as the program starts.
    char byte = 0;
    ASSERT_EQ(::read(ran[0], &byte, 1), 0);
    ::close(ran[0]);
    char image[4096] = {};
    ASSERT_GT(::readlink(("/proc/" + std::to_string(held.pid()) + "/exe").c_str(), image, sizeof image - 1), 0);
    ASSERT_EQ(std::string(image), program);
    files.hold();
    host.resume();
    ASSERT_TRUE(files.heldFor(host.pid(), 30000));

    Caller other([] { return exchange(connectPipe(), ping()) == QStringLiteral("ADMIN\n") ? 0 : 1; }, false);
    root.accept(other.pid());
    other.release();
    EXPECT_EQ(other.wait(), 0);
    files.letGo();
    host.kill();
}

// A descriptor is released by whoever drops it last, and its sender decides how long that takes:
// a socket of its own that lingers on bytes its peer never reads waits until that peer is gone.
// The pipe takes no descriptor (the kernel refuses it at the sender), so none reaches the loop
// that greets and reads: another account is served while the sender keeps the peer.
TEST_F(EscalationService, ADescriptorSentAlongHoldsNoOtherCaller)
{
    Host host(root);
    ASSERT_TRUE(host.running());
    int told[2] = {-1, -1};
    int go[2] = {-1, -1};
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    oslayer::UniqueFd toldRead(told[0]), toldWrite(told[1]), goRead(go[0]), goWrite(go[1]);
    Caller sender([told, go] {
        ::close(told[0]);
        ::close(go[1]);
        const int fd = connectPipe();
        // A loopback connection that nobody reads, full, lingering on its bytes until its peer
        // (still in the listener's queue) is gone with this process.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int lingering = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener, 1) != 0
            || (::connect(lingering, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS))
            return 1;
        pollfd connected {lingering, POLLOUT, 0};
        if (::poll(&connected, 1, 10000) != 1)
            return 2;
        const std::vector<char> block(1 << 16, 'x');
        while (::send(lingering, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
        const linger untilGone {1, 1 << 30};
        if (errno != EAGAIN || ::setsockopt(lingering, SOL_SOCKET, SO_LINGER, &untilGone, sizeof untilGone) != 0)
            return 3;
        char byte = 'x';
        iovec part {&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &lingering, sizeof lingering);
        const bool sent = ::sendmsg(fd, &message, MSG_NOSIGNAL) == 1;
        // Sent, the service holds the last of it; refused, it stays here until this process ends
        // (which lingers on nothing).
        if (sent)
            ::close(lingering);
        (void)!::write(told[1], sent ? "s" : "r", 1);
        char end = 0;
        return ::read(go[0], &end, 1) == 1 ? 0 : 4;
    });
    // Ended whatever fails: it keeps the peer until told.
    struct End {
        pid_t pid;
        ~End() { ::kill(pid, SIGKILL); }
    } end {sender.pid()};
    // Only the sender's ends stay open: a sender that ends early reads as an end, not a wait.
    toldWrite.reset();
    goRead.reset();
    sender.release();
    char outcome = 0;
    ASSERT_EQ(::read(told[0], &outcome, 1), 1);
    EXPECT_EQ(outcome, 'r') << "the pipe took a descriptor";

    Caller other([] { return exchange(connectPipe(), ping()) == QStringLiteral("ADMIN\n") ? 0 : 1; }, false);
    root.accept(other.pid());
    other.release();
    EXPECT_EQ(other.wait(), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(sender.wait(), 0);
    host.kill();
}
