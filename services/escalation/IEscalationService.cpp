#include "services/escalation/IEscalationService.h"

#include "services/escalation/CommandProcessorWin.h"
#include "services/escalation/EscalationProtocol.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceIdentity.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace Velmar {
namespace Escalation {

namespace {

void exitEventLoop()
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::exit(0);
    else
        QThread::currentThread()->exit(0);
}

} // namespace

IEscalationService::IEscalationService(bool useGivenArguments, QStringList arguments, QObject* parent)
    : IPCServer(parent)
{
    // 1. and 2.
    if (!mRunning) {
        LOG_ERROR << "IPC Server failed to initialize, exiting.";
        return;
    }
    // 3.
    Services::PlatformService::init();
    mPlatformInitialised = true;
    mCallerProcessId = 0;
    mRunning = true;
    // 4. to 8.
    readCallerProcessId(useGivenArguments ? arguments : QCoreApplication::arguments());
    if (mCallerProcessId != 0) {
        CommandProcessorWin::setVelmarPid(static_cast<unsigned int>(mCallerProcessId));
        CommandProcessorWin::setProcessExecutionMode(useGivenArguments);
    } else {
        LOG_ERROR << "Failed to determine caller process ID.";
        mRunning = false;
    }
}

IEscalationService::~IEscalationService()
{
    stopServing();
    if (mPlatformInitialised)
        Services::PlatformService::release();
    LOG_EVENT << "Escalation service shutdown.";
}

void IEscalationService::readCallerProcessId(const QStringList& arguments)
{
    const StartArguments found = parseStartArguments(arguments);
    if (found.argsFound)
        LOG_EVENT << "Found escalation args";
    mCallerProcessId = found.callerProcessId;
    if (mCallerProcessId != 0)
        LOG_EVENT << "Successfully determined caller process ID: " << static_cast<unsigned long long>(mCallerProcessId);
}

bool IEscalationService::validatePipeClient(unsigned int pid, QString& reply)
{
    // 1. A caller that cannot be identified, or has ended, is never asked about: it is refused.
    CommandError result = kCommandErrorCallerInvalid;
    if (oslayer::PipePeerAlive(currentPeer()) && currentPeer().processId == pid)
        result = validateCaller(pid);
    else
        LOG_ERROR << "The calling process could not be identified or has ended.";
    return refuseCaller(result, reply);
}

CommandError IEscalationService::revalidateCaller(unsigned int)
{
    return kCommandErrorNone;
}

bool IEscalationService::revalidatePipeClient(unsigned int pid, QString& reply)
{
    return refuseCaller(revalidateCaller(pid), reply);
}

bool IEscalationService::refuseCaller(CommandError result, QString& reply)
{
    if (result == kCommandErrorNone)
        return true;
    // 2.
    LOG_ERROR << "Command received from invalid caller, closing the connection.  ValidateCaller Result = "
              << static_cast<int>(result);
    // Made on the worker that judges the caller: no parent of another thread.
    CommandProcessorWin processor;
    processor.processExternalError(reply, result, QStringLiteral("VelmarClientService: Caller validation failed."),
                                   false);
    return false;
}

QString IEscalationService::processMessage(QString message)
{
    // 1. Runs on the worker of the caller's account: the processor is its own, and what the
    // loop must do is handed to it.
    CommandProcessorWin processor;
    processor.setCommandText(message);
    processor.setRequester(currentPeer());
    QString reply;
    processor.processCommand(reply);
    // 2.
    if (reply.startsWith(QLatin1String("addMonitorList"))) {
        addToMonitorListInternal(reply);
    } else if (reply.startsWith(QLatin1String("removeMonitorList"))) {
        removeFromMonitorListInternal(reply);
    } else if (reply.startsWith(QLatin1String("STOP"))) {
        LOG_EVENT << "Client requested service stop.  Stopping in 1 second.";
        QMetaObject::invokeMethod(
            this, [this] { QTimer::singleShot(kStopDelayMs, this, &IEscalationService::onClientRequestedExit); },
            Qt::QueuedConnection);
    }
    // 3.
    return reply;
}

void IEscalationService::onClientRequestedExit()
{
    exitEventLoop();
}

} // namespace Escalation
} // namespace Velmar
