#include "services/escalation/EscalationClientWin.h"

#include "services/escalation/EscalationTasks.h"

#include "oslayer/ErrorText.h"

#include <QThreadPool>

namespace Velmar {
namespace Escalation {

namespace {

// Made when the program starts, as the pool of every client of the process.
QThreadPool* const gPool = EscalationClientWin::sEscalationThreadPool();

} // namespace

QThreadPool* EscalationClientWin::sEscalationThreadPool()
{
    static QThreadPool* pool = new QThreadPool();
    return pool;
}

EscalationClientWin::EscalationClientWin(QObject* parent) : IEscalationClient(parent) {}

IEscalationClient* IEscalationClient::createEscalationClient(QObject* parent)
{
    return new EscalationClientWin(parent);
}

void EscalationClientWin::runTask(EscalationTask& task)
{
    task.runOn(sEscalationThreadPool());
    if (task.windowsError() != 0)
        setFailure(kCommandErrorProcessExecutionFailure, task.windowsError());
}

void EscalationClientWin::getSystemErrorText(int code, QString& text)
{
    std::u16string message;
    if (oslayer::FormatMessageW(oslayer::FORMAT_MESSAGE_ALLOCATE_BUFFER | oslayer::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<oslayer::DWORD>(code), 0, message)
        == 0)
        return;
    text = QString::fromStdU16String(message);
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
}

qint64 EscalationClientWin::executeProcessInternal(const QString& executable, const QString& arguments,
                                                   const QString& workingFolder, const QString& environment)
{
    ExecuteProcessTask task(executable, arguments, workingFolder, environment);
    runTask(task);
    return task.processId();
}

void EscalationClientWin::createDirectoryFallback(const QString& path, const QString& accessControl)
{
    CreateDirectoryTask task(path, accessControl);
    runTask(task);
}

void EscalationClientWin::terminateProcessInternal(int processId)
{
    TerminateProcessTask task(processId);
    runTask(task);
}

void EscalationClientWin::closeProcessInternal(int window)
{
    CloseProcessTask task(window);
    runTask(task);
}

} // namespace Escalation
} // namespace Velmar
