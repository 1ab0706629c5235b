#include "EscalationHostSupport.h"

#include "services/escalation/EscalationProtocol.h"

#include "oslayer/Pipes.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace EscalationTest {

ReachableRoot::ReachableRoot()
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    mPath = shared + "/machine";
    ::mkdir(mPath.c_str(), 0755);
    ::chmod(mPath.c_str(), 0755);
    mAcceptFile = shared + "/accepted";
    std::ofstream(mAcceptFile).flush();
    if (const char* previous = std::getenv("VELMAR_MACHINE_ROOT")) {
        mHadPrevious = true;
        mPrevious = previous;
    }
    ::setenv("VELMAR_MACHINE_ROOT", mPath.c_str(), 1);
}

ReachableRoot::~ReachableRoot()
{
    if (mHadPrevious)
        ::setenv("VELMAR_MACHINE_ROOT", mPrevious.c_str(), 1);
    else
        ::unsetenv("VELMAR_MACHINE_ROOT");
}

void ReachableRoot::accept(pid_t pid) const
{
    std::ofstream(mAcceptFile, std::ios::app) << pid << "\n";
}

void ReachableRoot::setRestrictedAccessMode(bool on) const
{
    const std::string folder = at("C/ProgramData/Velmar");
    VelmarTest::runShell("mkdir -p '" + folder + "'");
    std::ofstream(folder + "/RestrictedAccessMode")
        << (on ? "restrictedaccessmode=enabled" : "restrictedaccessmode=disabled");
}

Host::Host(const ReachableRoot& root, QStringList arguments, bool withCaller)
{
    QStringList all {QStringLiteral("--accept-file=") + QString::fromStdString(root.acceptFile())};
    bool waitNamed = false;
    for (const QString& argument : arguments)
        waitNamed = waitNamed || argument.startsWith(QStringLiteral("--request-wait-ms="));
    if (!waitNamed)
        all << QStringLiteral("--request-wait-ms=30000");
    if (withCaller)
        all << Velmar::Escalation::serviceStartArguments(QString(), static_cast<quint64>(::getpid())).trimmed();
    all << arguments;
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mProcess.start(QStringLiteral(ESCALATION_TEST_HOST), all);
    mProcess.waitForStarted(10000);
}

Host::~Host()
{
    kill();
}

void Host::collect()
{
    mPending += mProcess.readAllStandardOutput();
    int end;
    while ((end = mPending.indexOf('\n')) >= 0) {
        mLines << QString::fromUtf8(mPending.left(end));
        mPending.remove(0, end + 1);
    }
}

bool Host::waitForLine(const QString& prefix, int timeoutMs)
{
    return waitForAnyLine({prefix}, timeoutMs) == 0;
}

int Host::waitForAnyLine(const QStringList& prefixes, int timeoutMs)
{
    const qint64 deadline = monotonicMs() + timeoutMs;
    for (;;) {
        collect();
        for (const QString& line : qAsConst(mLines))
            for (int i = 0; i < prefixes.size(); ++i)
                if (line.startsWith(prefixes[i]))
                    return i;
        const qint64 left = deadline - monotonicMs();
        if (left <= 0 || mProcess.state() == QProcess::NotRunning)
            return -1;
        mProcess.waitForReadyRead(static_cast<int>(left));
    }
}

int Host::finish(int timeoutMs)
{
    if (mProcess.state() != QProcess::NotRunning && !mProcess.waitForFinished(timeoutMs))
        return -1;
    collect();
    return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
}

void Host::kill()
{
    if (mProcess.state() != QProcess::NotRunning) {
        resume();
        mProcess.kill();
        mProcess.waitForFinished(10000);
    }
    collect();
}

pid_t Host::pid() const
{
    return static_cast<pid_t>(mProcess.processId());
}

void Host::pause() const
{
    ::kill(pid(), SIGSTOP);
}

void Host::resume() const
{
    if (pid() > 0)
        ::kill(pid(), SIGCONT);
}

const QStringList& Host::lines()
{
    collect();
    return mLines;
}

int Host::count(const QString& line)
{
    return lines().count(line);
}

bool Host::logged(int level, const QString& message)
{
    return lines().contains(QStringLiteral("LOG %1 %2").arg(level).arg(message));
}

Caller::Caller(const std::function<int()>& body, bool asNobody)
{
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        return;
    const int readEnd = gate[0];
    mPid = VelmarTest::startInChild(
        [readEnd, body] {
            char go = 0;
            if (::read(readEnd, &go, 1) != 1)
                return 99;
            return body();
        },
        asNobody ? VelmarTest::nobodyUid() : static_cast<uid_t>(-1),
        asNobody ? VelmarTest::nobodyGid() : static_cast<gid_t>(-1));
    ::close(readEnd);
    mGate = gate[1];
}

Caller::~Caller()
{
    release();
    wait();
}

void Caller::release()
{
    if (mGate >= 0) {
        (void)!::write(mGate, "g", 1);
        ::close(mGate);
        mGate = -1;
    }
}

int Caller::wait()
{
    if (!mWaited && mPid > 0) {
        mResult = VelmarTest::waitForChild(mPid);
        mWaited = true;
    }
    return mResult;
}

int connectPipe()
{
    oslayer::PipeClient pipe = oslayer::OpenPipeClientW(Velmar::Escalation::kEscalationPipeName, 0);
    // As the client does: the request goes only after the service's greeting.
    return pipe.isValid() && Velmar::Escalation::awaitPipeGreeting(pipe.fd(), 10000) ? pipe.release() : -1;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray readSome(int fd, int timeoutMs, int expected)
{
    QByteArray bytes;
    const qint64 deadline = monotonicMs() + timeoutMs;
    while (expected < 0 || bytes.size() < expected) {
        const qint64 left = deadline - monotonicMs();
        pollfd p {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<int>(n));
        // A reply travels in one write: what one read brings is the whole of it.
        if (expected < 0)
            break;
    }
    return bytes;
}

bool waitForClose(int fd, int timeoutMs)
{
    const qint64 deadline = monotonicMs() + timeoutMs;
    for (;;) {
        const qint64 left = deadline - monotonicMs();
        pollfd p {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;
    }
}

bool waitUntilPeerRead(int fd, int timeoutMs)
{
    // What was written and not yet read by the peer still counts against this end's send buffer.
    const qint64 deadline = monotonicMs() + timeoutMs;
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, SIOCOUTQ, &unread) != 0)
            return false;
        if (unread == 0)
            return true;
        if (monotonicMs() >= deadline)
            return false;
        sched_yield();
    }
}

QString exchange(int fd, const QString& request, int timeoutMs)
{
    if (!writeAll(fd, Velmar::Escalation::encodePipeMessage(request)))
        return QString();
    return Velmar::Escalation::decodePipeReply(readSome(fd, timeoutMs));
}

QString request(const QStringList& fields)
{
    QString text;
    for (const QString& field : fields)
        text += field + QLatin1Char('\n');
    return text + QChar(0);
}

bool waitForProcessEnd(pid_t pid, int timeoutMs)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd wait {fd, POLLIN, 0};
    const bool ended = ::poll(&wait, 1, timeoutMs) == 1;
    ::close(fd);
    return ended;
}

} // namespace EscalationTest
