// The quick escalation of IEscalationClient: create a client, make sure the service runs with
// administrator rights, and judge the outcome in one place.

#include "services/escalation/EscalationClientWin.h"
#include "services/escalation/EscalationWorker.h"
#include "services/escalation/IEscalationClient.h"
#include "services/escalation/QuickEscalateFunctor.h"
#include "services/log/Logger.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QThread>

namespace Velmar {
namespace Escalation {

namespace {
const QString kCheckCommand = QStringLiteral("checkIsRunningElevatedAndUACOK");
}

bool IEscalationClient::evaluateEscalationResult(const QString& reason, const QString& command, int error,
                                                 int systemError)
{
    if (error == kCommandErrorNone)
        return true;
    const QString name = commandErrorString(error);
    GetTelemetryInterface()->Metric_APP_ESCALATION_ERROR(command.toLocal8Bit().constData(), error, systemError,
                                                         reason.toLocal8Bit().constData(),
                                                         name.toLocal8Bit().constData());
    LOG_ERROR << "Escalation failure: " << name << " System Error: " << systemError << " Command: " << command
              << " UAC Reason: " << reason;
    return false;
}

bool IEscalationClient::quickEscalate(const QString& reason, int& error, QSharedPointer<IEscalationClient>& client)
{
    // 1.
    LOG_EVENT << "Elevation requested.  UAC Reason: " << reason;
    // 2.
    client.reset(new EscalationClientWin());
    // 3.
    client->enableEscalationService(true);
    // 4.
    error = client->checkIsRunningElevatedAndUACOK(false);
    // 5.
    if (!evaluateEscalationResult(reason, kCheckCommand, error, 0))
        return false;
    // 6.
    LOG_EVENT << "Elevation successful.  UAC Reason: " << reason;
    GetTelemetryInterface()->Metric_APP_ESCALATION_SUCCESS(kCheckCommand.toLocal8Bit().constData(),
                                                           reason.toLocal8Bit().constData());
    return true;
}

bool IEscalationClient::quickEscalate(const QString& reason)
{
    int error = 0;
    QSharedPointer<IEscalationClient> client;
    return quickEscalate(reason, error, client);
}

EscalationWorker* IEscalationClient::quickEscalateASync(const QString& reason)
{
    // 1. and 2.
    QThread* thread = new QThread();
    EscalationWorker* worker = new EscalationWorker(thread, new QuickEscalateFunctor(reason));
    worker->moveToThread(thread);
    // 3.
    QObject::connect(thread, &QThread::started, worker, &EscalationWorker::started);
    QObject::connect(worker, &EscalationWorker::finished, thread, &QThread::quit);
    QObject::connect(worker, &EscalationWorker::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // 4.
    return worker;
}

bool QuickEscalateFunctor::run() { return IEscalationClient::quickEscalate(mReason); }

EscalationWorker::EscalationWorker(QThread* thread, IWorkerFunctor* functor) : mThread(thread), mFunctor(functor) {}

EscalationWorker::~EscalationWorker() = default;

void EscalationWorker::started()
{
    const bool result = mFunctor ? mFunctor->run() : false;
    emit finished(result);
}

} // namespace Escalation
} // namespace Velmar
