#include "EscalationClient/ServiceHost.h"

#include "EscalationClient/EscalationServiceWin.h"

#include "services/escalation/CommandProcessorWin.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Sync.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <thread>

const char16_t kClientServiceName[] = u"Velmar Client Service";

namespace {

// How long a stop waits for the Qt thread to finish its objects before stopped is reported.
constexpr oslayer::DWORD kQtThreadStopWaitMs = 5000;
// How often the monitor thread looks at the stop event and the Qt thread.
constexpr oslayer::DWORD kMonitorPollMs = 1000;

int gArgc = 0;
char** gArgv = nullptr;
QStringList gStartArguments;

// The status record is written by the service entry and by the control handler.
std::mutex gStatusMutex;
oslayer::SERVICE_STATUS gStatus;
oslayer::SERVICE_STATUS_HANDLE gStatusHandle = nullptr;

oslayer::HEVENT gStopEvent = nullptr;
// Set once the Qt thread has returned.
oslayer::HEVENT gQtThreadEnded = nullptr;
// Set once the Qt thread's escalation object exists (its pipe listens, or it has failed).
oslayer::HEVENT gQtThreadReady = nullptr;
// How long the service entry waits for that before it reports running anyway.
constexpr oslayer::DWORD kQtThreadReadyWaitMs = 30000;

// The Qt thread's application object while it exists, so that a stop can end its loop.
std::mutex gApplicationMutex;
QCoreApplication* gApplication = nullptr;

// Records and reports one status; false (last error set) when the manager refused it.
bool report(oslayer::DWORD state, oslayer::DWORD controls, oslayer::DWORD exitCode, oslayer::DWORD checkPoint)
{
    std::lock_guard<std::mutex> lock(gStatusMutex);
    gStatus.dwServiceType = oslayer::SERVICE_WIN32_OWN_PROCESS;
    gStatus.dwCurrentState = state;
    gStatus.dwControlsAccepted = controls;
    gStatus.dwWin32ExitCode = exitCode;
    gStatus.dwServiceSpecificExitCode = 0;
    gStatus.dwCheckPoint = checkPoint;
    gStatus.dwWaitHint = 0;
    return oslayer::SetServiceStatus(gStatusHandle, gStatus);
}

void logReportFailure()
{
    LOG_ERROR << "Failed to set service status with OS. Error: " << oslayer::GetLastError();
}

void quitQtThread()
{
    std::lock_guard<std::mutex> lock(gApplicationMutex);
    if (gApplication)
        QMetaObject::invokeMethod(gApplication, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace

void saveProgramArguments(int argc, char** argv)
{
    gArgc = argc;
    gArgv = argv;
}

void ServiceMain(const std::vector<std::u16string>& arguments)
{
    // 1.
    if (arguments.size() > 1)
        for (const std::u16string& argument : arguments)
            gStartArguments << QString::fromStdU16String(argument);
    // 2.
    LOG_EVENT << "ServiceMain Startup";
    // 3.
    gStatusHandle = oslayer::RegisterServiceCtrlHandlerW(kClientServiceName, ServiceCtrlHandler);
    if (!gStatusHandle) {
        LOG_ERROR << "Unable to register event handler with service control manager. Error: "
                  << oslayer::GetLastError();
        return;
    }
    // 4.
    if (!report(oslayer::SERVICE_START_PENDING, 0, 0, 0)) {
        logReportFailure();
        return;
    }
    // 5.
    gStopEvent = oslayer::CreateEventA(true, false, nullptr);
    gQtThreadEnded = oslayer::CreateEventA(true, false, nullptr);
    gQtThreadReady = oslayer::CreateEventA(true, false, nullptr);
    if (!gStopEvent || !gQtThreadEnded || !gQtThreadReady) {
        const oslayer::DWORD error = oslayer::GetLastError();
        LOG_ERROR << "Failed to create stop event. Error: " << error;
        if (!report(oslayer::SERVICE_STOPPED, 0, error, 1))
            logReportFailure();
        return;
    }
    // Before any request is heard: what a run that was killed left of root's copies goes.
    Velmar::Escalation::CommandProcessorWin::clearLeftCopies();
    // 6. and 7. Running is reported once the pipe listens: a client that starts the service pings
    // it as soon as it runs. The monitor thread watches the stop event from the start; a stop
    // that arrives before running is reported is refused by the handler.
    std::thread monitor(ServiceWorkerThread);
    oslayer::WaitForSingleObject(gQtThreadReady, kQtThreadReadyWaitMs);
    LOG_EVENT << "Service Running";
    if (!report(oslayer::SERVICE_RUNNING, oslayer::SERVICE_ACCEPT_STOP, 0, 0)) {
        logReportFailure();
        // Nothing may run on without the manager's knowledge.
        oslayer::SetEvent(gStopEvent);
        monitor.join();
        return;
    }
    monitor.join();
    // 8.
    LOG_EVENT << "Service Control Monitor Thread finished, shutting down...";
    if (!report(oslayer::SERVICE_STOPPED, 0, 0, 3))
        logReportFailure();
    else
        LOG_EVENT << "Service stopped";
}

void ServiceCtrlHandler(oslayer::DWORD control)
{
    // 1.
    if (control != oslayer::SERVICE_CONTROL_STOP)
        return;
    // 2. and 3., the state read and the stop pending written under one lock.
    bool reported = false;
    {
        std::lock_guard<std::mutex> lock(gStatusMutex);
        if (gStatus.dwCurrentState != oslayer::SERVICE_RUNNING) {
            LOG_WARNING << "Stop requested while service was not running.";
            return;
        }
        LOG_EVENT << "Stop requested by OS.";
        gStatus.dwCurrentState = oslayer::SERVICE_STOP_PENDING;
        gStatus.dwControlsAccepted = 0;
        gStatus.dwWin32ExitCode = 0;
        gStatus.dwCheckPoint = 4;
        reported = oslayer::SetServiceStatus(gStatusHandle, gStatus);
    }
    if (!reported)
        logReportFailure();
    oslayer::SetEvent(gStopEvent);
}

oslayer::DWORD ServiceWorkerThread()
{
    // 1.
    LOG_EVENT << "Service Control Monitor Thread Started";
    // 2.
    std::thread qt([] {
        ServiceQtThread();
        oslayer::SetEvent(gQtThreadReady);
        oslayer::SetEvent(gQtThreadEnded);
    });
    // 3.
    for (;;) {
        const oslayer::DWORD stop = oslayer::WaitForSingleObject(gStopEvent, 0);
        const oslayer::DWORD ended = stop == oslayer::WAIT_TIMEOUT ? oslayer::WaitForSingleObject(gQtThreadEnded, 0)
                                                                    : oslayer::WAIT_TIMEOUT;
        if (stop == oslayer::WAIT_OBJECT_0) {
            // 4. The Qt thread's objects end before the service reports stopped.
            LOG_EVENT << "Servive Stop Event signalled.";
            quitQtThread();
            if (oslayer::WaitForSingleObject(gQtThreadEnded, kQtThreadStopWaitMs) == oslayer::WAIT_OBJECT_0) {
                qt.join();
            } else {
                LOG_WARNING << "The Qt thread did not end in time; it ends with the process.";
                qt.detach();
            }
            return 0;
        }
        if (ended == oslayer::WAIT_OBJECT_0) {
            LOG_EVENT << "Qt Thread event loop exited.";
            qt.join();
            return 0;
        }
        if (stop != oslayer::WAIT_TIMEOUT || ended != oslayer::WAIT_TIMEOUT) {
            LOG_ERROR << "Unknown wait error.";
            qt.detach();
            return 1;
        }
        // Waiting on the stop event for the poll interval notices a stop at once.
        oslayer::WaitForSingleObject(gStopEvent, kMonitorPollMs);
    }
}

int ServiceQtThread()
{
    // 1.
    LOG_EVENT << "Qt Event Thread Started";
    // 2. Nothing in the service draws: a core application.
    QCoreApplication application(gArgc, gArgv);
    {
        std::lock_guard<std::mutex> lock(gApplicationMutex);
        gApplication = &application;
    }
    int result = 0;
    {
        // 3. and 4.
        LOG_EVENT << "EscalationServiceWin Starting...";
        Velmar::Escalation::EscalationServiceWin service(true, gStartArguments);
        oslayer::SetEvent(gQtThreadReady);
        // 5.
        if (service.isRunning())
            result = application.exec();
        // 6. The escalation object ends here, before the application object.
    }
    {
        std::lock_guard<std::mutex> lock(gApplicationMutex);
        gApplication = nullptr;
    }
    return result;
}
