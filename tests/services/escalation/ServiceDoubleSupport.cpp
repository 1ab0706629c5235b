#include "ServiceDoubleSupport.h"

#include "services/escalation/EscalationProtocol.h"

#include "oslayer/MachineRoot.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/FreshProcess.h"

#include <QFile>

#include "oslayer/Pipes.h"

#include <algorithm>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace EscalationTest {

ServiceMachine::ServiceMachine(bool endpoint)
{
    oslayer::PrepareMachineRoot();
    mLogPath = VelmarTest::makeSharedTempDir() + "/double.log";
    if (endpoint)
        mEndpoint = std::make_unique<oslayer::ServiceControlManagerEndpoint>();
}

ServiceMachine::~ServiceMachine()
{
    for (const QString& name : mNames) {
        const oslayer::DWORD pid = servicePid(name);
        if (pid != 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            waitForEnd(pid);
        }
    }
    mEndpoint.reset();
}

void ServiceMachine::registerDouble(const QString& name, const QStringList& options, const QString& sddl)
{
    QString command = QStringLiteral("\"%1\" --log=%2").arg(QStringLiteral(SERVICE_DOUBLE), QString::fromStdString(mLogPath));
    if (!options.isEmpty())
        command += QLatin1Char(' ') + options.join(QLatin1Char(' '));
    registerProgram(name, command, sddl);
}

void ServiceMachine::registerProgram(const QString& name, const QString& commandLine, const QString& sddl)
{
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_ALL_ACCESS);
    const oslayer::SC_HANDLE service = oslayer::CreateServiceW(
        manager, name.toStdU16String(), name.toStdU16String(), oslayer::SERVICE_ALL_ACCESS,
        oslayer::SERVICE_WIN32_OWN_PROCESS, oslayer::SERVICE_DEMAND_START, oslayer::SERVICE_ERROR_NORMAL,
        commandLine.toStdU16String(), u"LocalSystem");
    if (service && !sddl.isEmpty())
        oslayer::SetServiceObjectSecurity(service, sddl.toStdU16String());
    mNames << name;
}

QStringList ServiceMachine::log() const
{
    QFile file(QString::fromStdString(mLogPath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList ServiceMachine::logLines(const QString& prefix) const
{
    QStringList lines;
    for (const QString& line : log())
        if (line.startsWith(prefix))
            lines << line.mid(prefix.size());
    return lines;
}

oslayer::DWORD ServiceMachine::servicePid(const QString& name) const
{
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_ENUMERATE_SERVICE);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, name.toStdU16String(), oslayer::SERVICE_QUERY_STATUS);
    oslayer::SERVICE_STATUS_PROCESS status;
    if (!service || !oslayer::QueryServiceStatusEx(service, oslayer::SC_STATUS_PROCESS_INFO, &status, sizeof status, nullptr))
        return 0;
    return status.dwProcessId;
}

bool ServiceMachine::waitForEnd(oslayer::DWORD pid, int timeoutMs)
{
    return waitForProcessEnd(static_cast<pid_t>(pid), timeoutMs);
}

RecordingPipeServer::RecordingPipeServer(std::function<QString(const QString&)> answer) : mAnswer(std::move(answer))
{
    const std::string path = oslayer::PipeSocketPath(u"\\\\.\\pipe\\VelmarClientService");
    ::unlink(path.c_str());
    mListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::chmod(path.c_str(), 0666);
    ::listen(mListener, 8);
    mStop = ::eventfd(0, EFD_CLOEXEC);
    mThread = std::thread([this] { serve(); });
}

RecordingPipeServer::~RecordingPipeServer()
{
    const std::uint64_t one = 1;
    (void)!::write(mStop, &one, sizeof one);
    mThread.join();
    ::close(mListener);
    ::close(mStop);
}

QStringList RecordingPipeServer::requests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

void RecordingPipeServer::serve()
{
    std::vector<int> connections;
    for (;;) {
        std::vector<pollfd> fds {{mStop, POLLIN, 0}, {mListener, POLLIN, 0}};
        for (int fd : connections)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) <= 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents) {
            connections.push_back(::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC));
            // A caller writes only once the service has greeted it.
            (void)!::send(connections.back(), Velmar::Escalation::kPipeGreeting, Velmar::Escalation::kPipeGreetingSize,
                          MSG_NOSIGNAL);
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fds[i].fd);
                connections.erase(std::find(connections.begin(), connections.end(), fds[i].fd));
                continue;
            }
            const QByteArray decoded = QByteArray::fromBase64(QByteArray(buffer, static_cast<int>(n)));
            const QString request = QString::fromUtf8(decoded.constData(), decoded.size());
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mRequests << request;
            }
            const QString reply = mAnswer(request);
            if (!reply.isEmpty()) {
                const QByteArray bytes = reply.toUtf8().toBase64();
                (void)!::send(fds[i].fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
            }
        }
    }
    for (int fd : connections)
        ::close(fd);
}

int runCaseAsNobody(const std::string& suiteAndCase, const std::vector<std::string>& environment)
{
    return runCaseAs(suiteAndCase, VelmarTest::nobodyUid(), VelmarTest::nobodyGid(), environment);
}

int runCaseAs(const std::string& suiteAndCase, uid_t uid, gid_t gid, const std::vector<std::string>& environment)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = '\0';
    const std::string program(self);
    const std::string filter = "--gtest_filter=" + suiteAndCase;
    // The environment is made before the fork: the child of this threaded process only takes the
    // ids and executes (changing the environment there could wait on a lock held at the fork).
    std::vector<std::string> entries = VelmarTest::environmentWith(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    const char* argv[] = {program.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
    return VelmarTest::runInChild(
        [&] {
            ::execve(program.c_str(), const_cast<char**>(argv), envp.data());
            return 126;
        },
        uid, gid);
}

} // namespace EscalationTest
