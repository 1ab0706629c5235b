// Runs the escalation service core as the service program would, for the tests that talk to it
// from other processes. Its caller check accepts the process ids listed in a file (one per line,
// read at each check); every check, every monitor-list reply and every log statement is written
// to standard output, one line each; once the core is built, the command processor's caller id and
// execution mode ("PROCESSOR <pid> <0|1>") and "RUNNING 1" or "RUNNING 0".
//
//   escalation_test_host --accept-file=<path> [--request-wait-ms=<n>] [-args:<base64>]

#include "services/escalation/CommandProcessorWin.h"
#include "services/escalation/IEscalationService.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <mutex>

namespace {

std::mutex gOutputLock;

void say(const QString& line)
{
    std::lock_guard<std::mutex> lock(gOutputLock);
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString option(const QString& name)
{
    for (const QString& argument : QCoreApplication::arguments())
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1);
    return QString();
}

class TestEscalationService : public Velmar::Escalation::IEscalationService {
public:
    explicit TestEscalationService(const QString& acceptFile)
        : IEscalationService(false, QStringList()), mAcceptFile(acceptFile)
    {
    }
    ~TestEscalationService() override { stopServing(); }

protected:
    Velmar::Escalation::CommandError validateCaller(unsigned int pid) override
    {
        say(QStringLiteral("VALIDATE %1").arg(pid));
        QFile file(mAcceptFile);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty() && line.toUInt() == pid)
                    return Velmar::Escalation::kCommandErrorNone;
        return Velmar::Escalation::kCommandErrorCallerInvalid;
    }
    void addToMonitorListInternal(QString reply) override { say(QStringLiteral("MONITOR_ADD ") + reply); }
    void removeFromMonitorListInternal(QString reply) override { say(QStringLiteral("MONITOR_REMOVE ") + reply); }

private:
    const QString mAcceptFile;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QObject::connect(Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry,
                     [](Velmar::Services::LogMsgType level, const QString&, const QString& message, const QString&,
                        int) { say(QStringLiteral("LOG %1 %2").arg(static_cast<int>(level)).arg(message)); });
    const QString wait = option(QStringLiteral("--request-wait-ms"));
    if (!wait.isEmpty())
        Velmar::Escalation::IPCServer::setRequestCompletionTimeoutMs(wait.toInt());
    RestrictedAccessModeService::createRestrictedAccessModeServer();

    TestEscalationService service(option(QStringLiteral("--accept-file")));
    say(QStringLiteral("PROCESSOR %1 %2")
            .arg(Velmar::Escalation::CommandProcessorWin::velmarPid())
            .arg(Velmar::Escalation::CommandProcessorWin::processExecutionMode() ? 1 : 0));
    say(QStringLiteral("RUNNING %1").arg(service.isRunning() ? 1 : 0));
    if (!service.isRunning())
        return 0;
    return app.exec();
}
