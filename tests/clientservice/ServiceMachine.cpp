#include "ServiceMachine.h"

#include "ClientServiceTestSupport.h"
#include "SigningFixtures.h"

#include "oslayer/MachineRoot.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <chrono>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace ClientServiceTest {

namespace {
const std::u16string kName = u"Velmar Client Service";
}

ServiceMachine::ServiceMachine()
{
    oslayer::PrepareMachineRoot();
    mEndpoint = std::make_unique<oslayer::ServiceControlManagerEndpoint>();
    VelmarTest::trustCertificate(mRoot.path(), VelmarTest::developmentSigner().certificate);
    const std::string folder = mRoot.at("C/Program Files (x86)/Velmar");
    oslayer::CreateDirectories(folder, 0755);
    mProgram = copyProgram(SERVICE_PROGRAM, folder + "/VelmarClientService.exe");
}

ServiceMachine::~ServiceMachine()
{
    const oslayer::DWORD pid = status().dwProcessId;
    if (pid != 0 && status().dwCurrentState != oslayer::SERVICE_STOPPED) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        waitForProcessEnd(static_cast<pid_t>(pid), 10000);
    }
    mEndpoint.reset();
}

int ServiceMachine::run(const QStringList& arguments, const QStringList& environment, const std::string& program) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromStdString(program.empty() ? mProgram : program), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString ServiceMachine::log(const QString& baseName) const
{
    QFile file(QString::fromStdString(mRoot.at("C/ProgramData/Velmar/ServiceLogs/")) + baseName + QStringLiteral(".txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Whole: a request text can put a NUL into a line.
    const QByteArray bytes = file.readAll();
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

bool ServiceMachine::waitForLog(const QString& text, int timeoutMs) const
{
    const std::string folder = mRoot.at("C/ProgramData/Velmar/ServiceLogs");
    const int watcher = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watcher < 0)
        return false;
    ::inotify_add_watch(watcher, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool found = false;
    // Checked after the watch is set, so no line written in between is missed.
    while (!(found = log().contains(text))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait {watcher, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1)
            break;
        char events[4096];
        while (::read(watcher, events, sizeof events) > 0) {
        }
    }
    ::close(watcher);
    return found;
}

bool ServiceMachine::logExists(const QString& baseName) const
{
    return QFile::exists(QString::fromStdString(mRoot.at("C/ProgramData/Velmar/ServiceLogs/")) + baseName
                         + QStringLiteral(".txt"));
}

bool ServiceMachine::config(oslayer::QUERY_SERVICE_CONFIGW& config, std::u16string& sddl) const
{
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(
        manager, kName, oslayer::SERVICE_QUERY_CONFIG | oslayer::SERVICE_READ_CONTROL);
    oslayer::DWORD needed = 0;
    return service && oslayer::QueryServiceConfigW(service, &config, 8192, &needed)
           && oslayer::QueryServiceObjectSecurity(service, sddl);
}

oslayer::SERVICE_STATUS_PROCESS ServiceMachine::status() const
{
    oslayer::SERVICE_STATUS_PROCESS status;
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, kName, oslayer::SERVICE_QUERY_STATUS);
    oslayer::DWORD needed = 0;
    if (service)
        oslayer::QueryServiceStatusEx(service, oslayer::SC_STATUS_PROCESS_INFO, &status, sizeof status, &needed);
    return status;
}

bool ServiceMachine::waitForState(oslayer::DWORD state, int timeoutMs) const
{
    // The manager has no change notification here: its state file is read again every 10 ms.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (status().dwCurrentState == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool ServiceMachine::startFor(pid_t caller) const
{
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, u"Velmar Client Service", oslayer::SERVICE_START);
    const QString argument = QStringLiteral("-args:")
                             + QString::fromLatin1(QStringLiteral("-callerProcessId:%1").arg(caller).toUtf8().toBase64());
    return oslayer::StartServiceW(service, {argument.toStdU16String()}) && waitForState(oslayer::SERVICE_RUNNING);
}

} // namespace ClientServiceTest
