// A stand-in for the privileged service program, registered with the service control manager by
// the tests of the client side. It hosts the escalation service core with a caller check that
// accepts every caller, and behaves as its command line asks:
//
//   escalation_service_double --log=<file> [--mode=<mode>] [--wait-hint=<ms>]
//
// run (default)         reports running, with the core when its start arguments carry "-args:";
//                       stops on the stop control or a "STOP" reply
// never-runs            reports start-pending with the wait hint and stays so until stopped
// dies-while-starting   reports stopped (exit code 1067) as its first status and ends
// ignore-stop           as run, but does nothing on the stop control
// stop-hangs            as run, but answers the stop control with stop-pending and stays so
//
// The core follows the restricted access mode of the machine root, as the service does.
// crash                 reports running, then ends without reporting stopped
//
// Started by other means than the manager (the elevated road), it runs the core as a plain
// program. It appends to its log one line per event: "ARGV <json>", "START_ARGS <json>",
// "CONTROL <n>", "VALIDATE <pid>", "USER <uid>", "PID <pid>", "ENV <json>".

#include "services/escalation/IEscalationService.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ServiceDispatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

QString gLogPath;
QString gMode = QStringLiteral("run");
unsigned gWaitHint = 0;
std::mutex gLogMutex;

void record(const QString& line)
{
    std::lock_guard<std::mutex> lock(gLogMutex);
    QFile file(gLogPath);
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

QString json(const QStringList& list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

class DoubleService : public Velmar::Escalation::IEscalationService {
public:
    DoubleService(bool service, const QStringList& arguments) : IEscalationService(service, arguments) {}
    ~DoubleService() override { stopServing(); }

protected:
    Velmar::Escalation::CommandError validateCaller(unsigned int pid) override
    {
        record(QStringLiteral("VALIDATE %1").arg(pid));
        return Velmar::Escalation::kCommandErrorNone;
    }
    void addToMonitorListInternal(QString) override {}
    void removeFromMonitorListInternal(QString) override {}
};

oslayer::SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
std::mutex gStopMutex;
std::condition_variable gStopped;
bool gStopRequested = false;

void report(oslayer::DWORD state, oslayer::DWORD waitHint = 0, oslayer::DWORD exitCode = 0)
{
    oslayer::SERVICE_STATUS status;
    status.dwCurrentState = state;
    status.dwWaitHint = waitHint;
    status.dwWin32ExitCode = exitCode;
    status.dwControlsAccepted = state == oslayer::SERVICE_START_PENDING ? 0 : oslayer::SERVICE_ACCEPT_STOP;
    if (gMode == QLatin1String("never-runs"))
        status.dwControlsAccepted = oslayer::SERVICE_ACCEPT_STOP;
    oslayer::SetServiceStatus(gStatusHandle, status);
}

void requestStop()
{
    {
        std::lock_guard<std::mutex> lock(gStopMutex);
        gStopRequested = true;
    }
    gStopped.notify_all();
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

void handler(oslayer::DWORD control)
{
    record(QStringLiteral("CONTROL %1").arg(control));
    if (control != oslayer::SERVICE_CONTROL_STOP || gMode == QLatin1String("ignore-stop"))
        return;
    if (gMode == QLatin1String("stop-hangs")) {
        report(oslayer::SERVICE_STOP_PENDING, gWaitHint);
        return;
    }
    report(oslayer::SERVICE_STOP_PENDING);
    requestStop();
}

int runCore(bool service, const QStringList& arguments, const std::function<void()>& running)
{
    int argc = 1;
    char name[] = "escalation_service_double";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    RestrictedAccessModeService::createRestrictedAccessModeServer();
    DoubleService core(service, arguments);
    if (!core.isRunning())
        return 1;
    running();
    return app.exec();
}

void serviceMain(const std::vector<std::u16string>& arguments)
{
    QStringList args;
    for (const std::u16string& argument : arguments)
        args << QString::fromStdU16String(argument);
    record(QStringLiteral("START_ARGS ") + json(args.mid(1)));
    gStatusHandle = oslayer::RegisterServiceCtrlHandlerW(arguments.front(), handler);
    if (gMode == QLatin1String("dies-while-starting")) {
        report(oslayer::SERVICE_STOPPED, 0, 1067);
        return;
    }
    if (gMode == QLatin1String("crash")) {
        report(oslayer::SERVICE_RUNNING);
        record(QStringLiteral("CRASHING"));
        _exit(3);
    }
    bool withCore = false;
    for (const QString& argument : args.mid(1))
        withCore = withCore || argument.startsWith(QLatin1String("-args:"));
    if (gMode == QLatin1String("never-runs") || !withCore) {
        if (gMode == QLatin1String("never-runs"))
            report(oslayer::SERVICE_START_PENDING, gWaitHint);
        else
            report(oslayer::SERVICE_RUNNING);
        std::unique_lock<std::mutex> lock(gStopMutex);
        gStopped.wait(lock, [] { return gStopRequested; });
        report(oslayer::SERVICE_STOPPED);
        return;
    }
    const int code = runCore(true, args, [] { report(oslayer::SERVICE_RUNNING); });
    report(oslayer::SERVICE_STOPPED, 0, static_cast<oslayer::DWORD>(code));
}

} // namespace

int main(int argc, char** argv)
{
    QStringList all;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        all << argument;
        if (argument.startsWith(QLatin1String("--log=")))
            gLogPath = argument.mid(6);
        else if (argument.startsWith(QLatin1String("--mode=")))
            gMode = argument.mid(7);
        else if (argument.startsWith(QLatin1String("--wait-hint=")))
            gWaitHint = argument.mid(12).toUInt();
    }
    if (gLogPath.isEmpty()) {
        // The elevated road passes only the start text: the log sits beside the program.
        gLogPath = QString::fromLocal8Bit(argv[0]) + QStringLiteral(".log");
    }
    record(QStringLiteral("ARGV ") + json(all));
    record(QStringLiteral("USER %1").arg(::geteuid()));
    record(QStringLiteral("PID %1").arg(::getpid()));
    record(QStringLiteral("ENV ") + json(QProcessEnvironment::systemEnvironment().keys()));
    if (oslayer::StartServiceCtrlDispatcherW({{u"", serviceMain}}))
        return 0;
    record(QStringLiteral("DISPATCHER %1").arg(static_cast<int>(oslayer::GetLastError())));
    // Not started by the manager: the plain program, which reads its own command line.
    return runCore(false, QStringList(), [] {});
}
