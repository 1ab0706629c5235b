#include "services/escalation/ServiceStartStop.h"

#include "services/escalation/EscalationClock.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ServiceControl.h"

#include <QStringList>
#include <vector>

namespace Velmar {
namespace Escalation {

namespace {

constexpr int kMinPollMs = 1000;
constexpr int kMaxPollMs = 2000;

int lastError() { return static_cast<int>(oslayer::GetLastError()); }

void report(int* error, int value)
{
    if (error)
        *error = value;
}

// The manager (SC_MANAGER_ENUMERATE_SERVICE), then the service with `access`; failures logged.
oslayer::SC_HANDLE openService(const QString& name, oslayer::DWORD managerAccess, oslayer::DWORD access,
                               const char* openFailure, const char* managerFailure, int* error)
{
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"ServicesActive", managerAccess);
    if (!manager) {
        report(error, lastError());
        LOG_ERROR << managerFailure << lastError();
        return oslayer::SC_HANDLE();
    }
    oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, name.toStdU16String(), access);
    if (!service) {
        const int failure = lastError();
        report(error, failure);
        if (failure == static_cast<int>(oslayer::ERROR_SERVICE_DOES_NOT_EXIST))
            LOG_EVENT << name << " not registered in SCM database.";
        else
            LOG_ERROR << openFailure << name << "  Error: " << failure;
    }
    return service;
}

// QueryServiceStatusEx with its size asked first, as every status query here does.
bool queryStatus(const oslayer::SC_HANDLE& service, oslayer::SERVICE_STATUS_PROCESS& status)
{
    oslayer::DWORD needed = 0;
    if (!oslayer::QueryServiceStatusEx(service, oslayer::SC_STATUS_PROCESS_INFO, nullptr, 0, &needed)
        && oslayer::GetLastError() != oslayer::ERROR_INSUFFICIENT_BUFFER)
        return false;
    return oslayer::QueryServiceStatusEx(service, oslayer::SC_STATUS_PROCESS_INFO, &status, needed, &needed);
}

bool before(quint32 deadline) { return static_cast<qint32>(EscalationClock::tickCount() - deadline) < 0; }

// Start step 8: polls while the service is start-pending. 1 running, 0 timed out, -1 failed.
int waitForRunning(const oslayer::SC_HANDLE& service, const QString& name, oslayer::SERVICE_STATUS_PROCESS status,
                   int timeoutMs, int* error)
{
    const quint32 deadline = EscalationClock::tickCount() + static_cast<quint32>(timeoutMs);
    do {
        if (!queryStatus(service, status)) {
            report(error, lastError());
            LOG_ERROR << "Unable to re-query service status. Service: " << name << " Error: " << lastError();
            return -1;
        }
        if (status.dwCurrentState == oslayer::SERVICE_RUNNING)
            return 1;
        if (status.dwCurrentState != oslayer::SERVICE_START_PENDING) {
            report(error, static_cast<int>(oslayer::ERROR_GEN_FAILURE));
            LOG_ERROR << "Service failed to start: " << name;
            return -1;
        }
        LOG_EVENT << "Waiting for service...";
        EscalationClock::sleep(servicePollInterval(status.dwWaitHint));
    } while (before(deadline));
    return 0;
}

} // namespace

int servicePollInterval(unsigned waitHint)
{
    return qBound(kMinPollMs, static_cast<int>(waitHint / 10), kMaxPollMs);
}

bool StartVelmarService(QString serviceName, QString arguments, int timeoutMs, int* error)
{
    // 1. and 2.
    const oslayer::SC_HANDLE service =
        openService(serviceName, oslayer::SC_MANAGER_ENUMERATE_SERVICE,
                    oslayer::SERVICE_QUERY_STATUS | oslayer::SERVICE_START, "Error opening service. Service: ",
                    "Error opening SCM.  Error: ", error);
    if (!service)
        return false;
    // 3.
    oslayer::SERVICE_STATUS_PROCESS status;
    if (!queryStatus(service, status)) {
        report(error, lastError());
        LOG_ERROR << "Unable to query service status. Service: " << serviceName << " Error: " << lastError();
        return false;
    }
    // 4. and 5.
    if (status.dwCurrentState != oslayer::SERVICE_STOPPED) {
        report(error, static_cast<int>(oslayer::ERROR_NOT_READY));
        LOG_ERROR << "Service is not ready to start. Service: " << serviceName;
        return false;
    }
    LOG_EVENT << "Service is currently stopped.";
    // 6.
    std::vector<std::u16string> argv;
    if (!arguments.isEmpty()) {
        const QStringList parts = arguments.split(QLatin1Char(' '));
        if (parts.size() > kMaxServiceStartArguments) {
            report(error, static_cast<int>(oslayer::ERROR_INVALID_PARAMETER));
            LOG_EVENT << "Too many arguments, something is wrong.";
            return false;
        }
        for (const QString& part : parts)
            argv.push_back(part.toStdU16String());
    }
    // 7.
    LOG_EVENT << "Starting Velmar Client Service, args = " << arguments;
    if (!oslayer::StartServiceW(service, argv)) {
        report(error, lastError());
        LOG_ERROR << "Unable to start service: " << serviceName << " Error: " << lastError();
        return false;
    }
    // 8. and 9.
    const int outcome = waitForRunning(service, serviceName, status, timeoutMs, error);
    if (outcome < 0)
        return false;
    if (outcome == 0) {
        LOG_ERROR << "Timed out while waiting for the service to start. Service: " << serviceName;
        return false;
    }
    // 10.
    report(error, 0);
    LOG_EVENT << "Service started successfully: " << serviceName;
    return true;
}

bool StopVelmarService(QString serviceName, int timeoutMs)
{
    // 1.
    const oslayer::SC_HANDLE service =
        openService(serviceName, oslayer::SC_MANAGER_ENUMERATE_SERVICE,
                    oslayer::SERVICE_QUERY_STATUS | oslayer::SERVICE_STOP, "Error opening service. Service: ",
                    "Error opening SCM.  Error: ", nullptr);
    if (!service)
        return false;
    // 2.
    oslayer::SERVICE_STATUS_PROCESS status;
    if (!queryStatus(service, status)) {
        LOG_ERROR << "Unable to query service status. Service: " << serviceName << " Error: " << lastError();
        return false;
    }
    bool stopped = false;
    unsigned waitHint = status.dwWaitHint;
    if (status.dwCurrentState == oslayer::SERVICE_STOPPED) {
        // 3.
        LOG_EVENT << "Service not running: " << serviceName;
        return true;
    } else if (status.dwCurrentState != oslayer::SERVICE_STOP_PENDING) {
        // 5. (a stop-pending service of step 4 is only waited for)
        oslayer::SERVICE_STATUS controlled;
        if (oslayer::ControlService(service, oslayer::SERVICE_CONTROL_STOP, controlled)) {
            LOG_EVENT << "Service sent stop command.";
            stopped = controlled.dwCurrentState == oslayer::SERVICE_STOPPED;
            waitHint = controlled.dwWaitHint;
        } else {
            const int kept = lastError();
            if (!queryStatus(service, status) || status.dwCurrentState != oslayer::SERVICE_STOPPED) {
                LOG_ERROR << "Unable to stop service. Service: " << serviceName << " Error: " << kept;
                return false;
            }
            stopped = true;
        }
    }
    // 6.
    if (!stopped) {
        const quint32 deadline = EscalationClock::tickCount() + static_cast<quint32>(timeoutMs);
        const int interval = servicePollInterval(waitHint);
        for (;;) {
            EscalationClock::sleep(interval);
            if (!queryStatus(service, status)) {
                LOG_ERROR << "Unable to query service status. Service: " << serviceName << " Error: " << lastError();
                return false;
            }
            if (status.dwCurrentState == oslayer::SERVICE_STOPPED)
                break;
            if (!before(deadline)) {
                LOG_ERROR << "Timed out waiting to stop service. Service: " << serviceName << " Error: " << lastError();
                return false;
            }
        }
    }
    // 7.
    LOG_EVENT << "Service stopped: " << serviceName;
    return true;
}

bool UnRegisterService(QString serviceName)
{
    // 1. and 2.
    const oslayer::SC_HANDLE service =
        openService(serviceName, oslayer::SC_MANAGER_ALL_ACCESS, oslayer::SERVICE_ALL_ACCESS,
                    "Error opening service: ", "Error opening SCM. Error: ", nullptr);
    if (!service)
        return false;
    // 3.
    oslayer::SERVICE_STATUS_PROCESS status;
    if (!queryStatus(service, status)) {
        LOG_ERROR << "Unable to query service status. Service: " << serviceName << " Error: " << lastError();
        return false;
    }
    // 4.
    if (status.dwCurrentState != oslayer::SERVICE_STOPPED && !StopVelmarService(serviceName, kUnRegisterStopTimeoutMs)) {
        LOG_ERROR << "Unable to stop service: " << serviceName;
        return false;
    }
    // 5.
    if (!oslayer::DeleteService(service)) {
        LOG_ERROR << "Unable to delete service: " << serviceName;
        return false;
    }
    LOG_EVENT << "Service uninstalled: " << serviceName;
    return true;
}

} // namespace Escalation
} // namespace Velmar
