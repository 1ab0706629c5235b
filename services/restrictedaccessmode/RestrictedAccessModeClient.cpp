#include "services/restrictedaccessmode/RestrictedAccessModeClient.h"

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/restrictedaccessmode/RestrictedAccessModeWorker.h"

#include <QThread>

RestrictedAccessModeClient::RestrictedAccessModeClient() = default;
RestrictedAccessModeClient::~RestrictedAccessModeClient() = default;

bool RestrictedAccessModeClient::enableRestrictedAccessMode() { return runEscalationServiceAsync(true); }

bool RestrictedAccessModeClient::disableRestrictedAccessMode() { return runEscalationServiceAsync(false); }

bool RestrictedAccessModeClient::isExecutingRestrictedAccessMode()
{
    std::lock_guard<std::mutex> lock(mWorkerMutex);
    return mWorker && mWorkerRunning && *mWorkerRunning;
}

void RestrictedAccessModeClient::cleanWorker()
{
    std::lock_guard<std::mutex> lock(mWorkerMutex);
    // A second switch started meanwhile stays current until its own result arrives. Reading the
    // flag also orders what the finished worker applied before what this thread does next.
    if (mWorkerRunning && mWorkerRunning->load(std::memory_order_acquire))
        return;
    mWorker = nullptr;
    mWorkerRunning.reset();
}

bool RestrictedAccessModeClient::runEscalationServiceAsync(bool enable)
{
    // 1. A thread and its worker.
    auto* thread = new QThread();
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto* worker = new RestrictedAccessModeWorker(thread, enable, running);
    worker->moveToThread(thread);

    // 2. In this order, so that the worker has applied the result before the service hears it.
    // The two connections that cross threads are made by name: a functor connection's slot object
    // is freed by whichever thread drops it last, counted in a way ThreadSanitizer cannot follow.
    QObject::connect(thread, &QThread::started, worker, &RestrictedAccessModeWorker::started);
    QObject::connect(worker, SIGNAL(finished(bool)), thread, SLOT(quit()));
    QObject::connect(worker, &RestrictedAccessModeWorker::finished, worker, &RestrictedAccessModeWorker::onFinished);
    QObject::connect(worker, SIGNAL(finished(bool)), RestrictedAccessModeService::instance(),
                     SLOT(onRestrictedAccessModeResult(bool)));
    QObject::connect(worker, &RestrictedAccessModeWorker::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    // 3.
    {
        std::lock_guard<std::mutex> lock(mWorkerMutex);
        mWorker = worker;
        mWorkerRunning = running;
    }
    thread->start(QThread::InheritPriority);
    return true;
}
