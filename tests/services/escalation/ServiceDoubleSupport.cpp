#include "ServiceDoubleSupport.h"

#include "oslayer/MachineRoot.h"
#include "tests/support/ChildProcess.h"

#include <QFile>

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
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_ALL_ACCESS);
    QString command = QStringLiteral("\"%1\" --log=%2").arg(QStringLiteral(SERVICE_DOUBLE), QString::fromStdString(mLogPath));
    if (!options.isEmpty())
        command += QLatin1Char(' ') + options.join(QLatin1Char(' '));
    const oslayer::SC_HANDLE service = oslayer::CreateServiceW(
        manager, name.toStdU16String(), name.toStdU16String(), oslayer::SERVICE_ALL_ACCESS,
        oslayer::SERVICE_WIN32_OWN_PROCESS, oslayer::SERVICE_DEMAND_START, oslayer::SERVICE_ERROR_NORMAL,
        command.toStdU16String(), u"LocalSystem");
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
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd wait {fd, POLLIN, 0};
    const bool ended = ::poll(&wait, 1, timeoutMs) == 1;
    ::close(fd);
    return ended;
}

int runCaseAsNobody(const std::string& suiteAndCase, const std::vector<std::string>& environment)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = '\0';
    const std::string program(self);
    const std::string filter = "--gtest_filter=" + suiteAndCase;
    return VelmarTest::runInChild(
        [&] {
            for (const std::string& item : environment)
                ::putenv(const_cast<char*>(item.c_str()));
            const char* argv[] = {program.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
            ::execve(program.c_str(), const_cast<char**>(argv), environ);
            return 126;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
}

} // namespace EscalationTest
