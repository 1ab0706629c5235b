#include "ThinSetup/controllers/SystemIdleWatchController.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "ThinSetup/ThinSetupEntry.h"
#include "oslayer/Events.h"
#include "oslayer/ToolhelpSnapshot.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceDesktop.h"
#include "services/selfupdate/SelfUpdateService.h"

#include <QThread>

namespace Velmar {
namespace ThinSetup {

using Velmar::Services::SelfUpdateService;

namespace {

const char kIdleProductName[] = "Velmar";

// Whether a process with the client's image name runs, in any letter case. No snapshot counts as
// not running.
bool clientIsRunning()
{
    const QString image = QString::fromLatin1(kIdleProductName) + QStringLiteral(".exe");
    oslayer::ToolhelpSnapshot snapshot = oslayer::CreateToolhelp32Snapshot(oslayer::TH32CS_SNAPPROCESS, 0);
    if (!snapshot.isValid())
        return false;
    oslayer::PROCESSENTRY32W entry;
    for (bool more = oslayer::Process32FirstW(snapshot, entry); more; more = oslayer::Process32NextW(snapshot, entry))
        if (QString::fromStdU16String(entry.szExeFile).compare(image, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

WaitAbortTripwire::WaitAbortTripwire(oslayer::EventHandle cancelEvent)
    : mCancelEvent(std::move(cancelEvent))
{
}

void WaitAbortTripwire::run()
{
    // The start tripwire of this session: only this account's copies and root can set it.
    oslayer::EventHandle abortEvent = oslayer::CreateEventW(nullptr, true, false, kStartTripwireName);
    if (abortEvent.isValid()) {
        const oslayer::DWORD result = oslayer::WaitForMultipleObjects({abortEvent, mCancelEvent}, false, oslayer::INFINITE);
        if (result == oslayer::WAIT_OBJECT_0) {
            LOG_EVENT << "Abort tripwire activated.";
            emit abortWait();
        } else if (result == oslayer::WAIT_OBJECT_0 + 1) {
            LOG_EVENT << "Tripwire canceled.";
        }
    }
    deleteLater();
}

SystemIdleWatchController::SystemIdleWatchController(VelmarInstallDetails* installDetails,
                                                     ThinSetupArgsParser* switches)
    : mInstallDetails(installDetails)
    , mSwitches(switches)
    , mIdleCheckTimer(new QTimer(this))
{
    connect(mIdleCheckTimer, &QTimer::timeout, this, &SystemIdleWatchController::onIdleCheckTimeout,
            Qt::QueuedConnection);
}

SystemIdleWatchController::~SystemIdleWatchController()
{
    // A wait still running must not outlive the watcher: its thread would be destroyed running.
    if (mTripwireThread) {
        oslayer::SetEvent(mCancelEvent);
        mTripwireThread->quit();
        mTripwireThread->wait();
        delete mTripwireThread;
    }
}

bool SystemIdleWatchController::isSystemIdle(int& minimumIdle, int& sinceInput)
{
    minimumIdle = 0;
    sinceInput = 0;
    if (mIdleDetected)
        return true;
    if (SelfUpdateService::isUnattendInstallIdlenessCheckingEnabled()) {
        const int minimum = SelfUpdateService::getUnattendedInstallMinimumUserIdleMinutes() * 60000;
        sinceInput = Velmar::Services::PlatformService::getLastInputDelta();
        if (sinceInput < minimum) {
            LOG_EVENT << "User not idle ; " << sinceInput << "ms, minimum: " << minimum << "ms.";
            return false;
        }
    }
    if (clientIsRunning()) {
        LOG_EVENT << kIdleProductName << " is running.";
        return false;
    }
    return true;
}

void SystemIdleWatchController::waitForSystemIdle(const QString& version)
{
    mVersion = version;
    int minimumIdle = 0, sinceInput = 0;
    if (isSystemIdle(minimumIdle, sinceInput)) {
        LOG_EVENT << "System is idle, skipping idle check timer.";
        notifySystemIdle(minimumIdle, sinceInput);
        return;
    }
    startTripwire();
    mIdleDetected = false;
    const int seconds = SelfUpdateService::getUnattendedInstallIdleCheckIntervalSeconds();
    LOG_EVENT << "Starting idle check with interval: " << seconds << " seconds.";
    mIdleCheckTimer->setInterval(seconds * 1000);
    mIdleCheckTimer->start();
}

void SystemIdleWatchController::startTripwire()
{
    // A wait started again replaces the earlier one, which is ended first.
    if (mTripwireThread) {
        oslayer::SetEvent(mCancelEvent);
        releaseTripwireThread();
    }
    mCancelEvent = oslayer::CreateEventW(nullptr, true, false, std::u16string());
    mTripwireThread = new QThread();
    connect(mTripwireThread, &QThread::finished, mTripwireThread, &QObject::deleteLater, Qt::QueuedConnection);
    auto* tripwire = new WaitAbortTripwire(mCancelEvent);
    tripwire->moveToThread(mTripwireThread);
    // The wait starts as the thread does, before its event loop: a run queued behind the start
    // never ran when idleness came first and the thread was asked to exit before its loop took
    // the run, so the wait was neither ended by the cancel event nor was its tripwire deleted.
    connect(mTripwireThread, &QThread::started, tripwire, &WaitAbortTripwire::run, Qt::DirectConnection);
    connect(tripwire, &WaitAbortTripwire::abortWait, this, &SystemIdleWatchController::onAbort, Qt::QueuedConnection);
    mTripwireThread->start();
}

void SystemIdleWatchController::releaseTripwireThread()
{
    if (!mTripwireThread)
        return;
    mTripwireThread->quit();
    mTripwireThread = nullptr;
}

void SystemIdleWatchController::onIdleCheckTimeout()
{
    int minimumIdle = 0, sinceInput = 0;
    if (!isSystemIdle(minimumIdle, sinceInput))
        return;
    oslayer::SetEvent(mCancelEvent);
    releaseTripwireThread();
    mIdleCheckTimer->stop();
    notifySystemIdle(minimumIdle, sinceInput);
}

void SystemIdleWatchController::onAbort()
{
    LOG_EVENT << "Tripwire activated, aborting wait.";
    mIdleCheckTimer->stop();
    releaseTripwireThread();
    emit abortWait();
}

void SystemIdleWatchController::notifySystemIdle(int minimumIdle, int sinceInput)
{
    GetTelemetryInterface()->Metric_APP_UPDATE_UNATTENDED(mVersion.toUtf8().constData(), "service",
                                                          static_cast<unsigned int>(sinceInput),
                                                          static_cast<unsigned int>(minimumIdle), false, false);
    mIdleDetected = true;
    emit systemIsIdle();
}

} // namespace ThinSetup
} // namespace Velmar
