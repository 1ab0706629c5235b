#include "services/responderservice/ResponderServiceManager.h"
#include "services/responderservice/VelmarServiceWorker.h"

#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/escalation/ServiceStartStop.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace Services {
namespace ResponderService {

namespace {
const QString kWebHelperServiceName = QStringLiteral("Velmar Web Helper Service");
constexpr int kStartTimeoutMs = 2000;
} // namespace

ResponderServiceManager* ResponderServiceManager::instance()
{
    // A function-local static: made once, thread-safe, destroyed at exit.
    static ResponderServiceManager manager;
    return &manager;
}

bool ResponderServiceManager::canStartService()
{
    mKnown = false;
    bool running = false;
    if (!Escalation::QueryVelmarServiceStatus(kWebHelperServiceName, running)) {
        LOG_WARNING << "Unable to query Web Helper Service status.";
        return false;
    }
    mKnown = true;
    mRunning = running;
    if (running) {
        LOG_EVENT << "Web Helper Service already running.";
        return false;
    }
    return true;
}

void ResponderServiceManager::startResponderService(bool overrideSetting)
{
    if (!canStartService())
        return;
    mRunning = Escalation::StartVelmarService(
        kWebHelperServiceName, overrideSetting ? QStringLiteral("/overrideSetting") : QString(), kStartTimeoutMs,
        nullptr);
    logStartOutcome(mRunning);
}

void ResponderServiceManager::onAsyncStartFinished(bool started)
{
    mRunning = started;
    logStartOutcome(started);
}

void ResponderServiceManager::logStartOutcome(bool started)
{
    if (started)
        LOG_EVENT << "Web Helper Service started.";
    else
        LOG_WARNING << "Unable to start Web Helper service.";
}

void VelmarServiceWorker::started()
{
    emit finished(Escalation::StartVelmarService(mServiceName, mArguments, mTimeoutMs, nullptr));
}

} // namespace ResponderService
} // namespace Services
} // namespace Velmar
