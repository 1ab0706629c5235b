#include "services/escalation/QueryVelmarServiceStatus.h"

#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"

#include <vector>

namespace Velmar {
namespace Escalation {

namespace {

std::u16string wide(const QString& text) { return text.toStdU16String(); }
QString narrow(const std::u16string& text) { return QString::fromStdU16String(text); }

// The manager for queries, start and stop; a failure is logged.
oslayer::SC_HANDLE openManager()
{
    oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"ServicesActive", oslayer::SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager)
        LOG_ERROR << "Error opening SCM.  Error: " << static_cast<int>(oslayer::GetLastError());
    return manager;
}

} // namespace

bool QueryVelmarServiceConfig(QString serviceName, bool verbose, QString& binaryPath)
{
    // 1.
    const oslayer::SC_HANDLE manager = openManager();
    if (!manager)
        return false;
    // 2.
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(
        manager, wide(serviceName), oslayer::SERVICE_QUERY_CONFIG | oslayer::SERVICE_QUERY_STATUS);
    if (!service) {
        const oslayer::DWORD error = oslayer::GetLastError();
        if (error == oslayer::ERROR_SERVICE_DOES_NOT_EXIST)
            LOG_EVENT << serviceName << " not registered in SCM database.";
        else
            LOG_ERROR << "Error opening service. Service: " << serviceName << "  Error: " << static_cast<int>(error);
        return false;
    }
    // 3. and 4.: the size first, then the configuration.
    oslayer::DWORD needed = 0;
    if (oslayer::QueryServiceConfigW(service, nullptr, 0, &needed)
        || oslayer::GetLastError() != oslayer::ERROR_INSUFFICIENT_BUFFER) {
        LOG_ERROR << "Unable to query service config. Service: " << serviceName << " Error: "
                  << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    oslayer::QUERY_SERVICE_CONFIGW config;
    if (!oslayer::QueryServiceConfigW(service, &config, needed, &needed)) {
        LOG_ERROR << "Unable to query service config. Service: " << serviceName << " Error: "
                  << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    // 5.
    if (verbose) {
        LOG_EVENT << "Service Config read successfully for: " << serviceName;
        LOG_EVENT << "Display Name: " << narrow(config.lpDisplayName);
        LOG_EVENT << "Logon User Name: " << narrow(config.lpServiceStartName);
        LOG_EVENT << "BinPath: " << narrow(config.lpBinaryPathName);
    }
    // 6.
    if (!config.lpBinaryPathName.empty())
        binaryPath = narrow(config.lpBinaryPathName);
    return true;
}

bool QueryVelmarServiceStatus(QString serviceName, bool& running)
{
    oslayer::SERVICE_STATUS_PROCESS status;
    if (!QueryVelmarServiceStatusInternal(serviceName, oslayer::SERVICE_STATE_ALL, status))
        return false;
    running = status.dwCurrentState == oslayer::SERVICE_RUNNING;
    return true;
}

bool QueryVelmarServiceStatusInternal(QString serviceName, int stateFilter, oslayer::SERVICE_STATUS_PROCESS& status)
{
    // 1.
    const oslayer::SC_HANDLE manager = openManager();
    if (!manager)
        return false;
    // 2.
    oslayer::DWORD needed = 0, returned = 0;
    oslayer::EnumServicesStatusExW(manager, oslayer::SC_ENUM_PROCESS_INFO, oslayer::SERVICE_WIN32,
                                   static_cast<oslayer::DWORD>(stateFilter), nullptr, 0, &needed, &returned);
    std::vector<oslayer::ENUM_SERVICE_STATUS_PROCESSW> services;
    if (!oslayer::EnumServicesStatusExW(manager, oslayer::SC_ENUM_PROCESS_INFO, oslayer::SERVICE_WIN32,
                                        static_cast<oslayer::DWORD>(stateFilter), &services, needed, &needed,
                                        &returned)) {
        LOG_ERROR << "EnumServicesStatusEx failed, Service: " << serviceName << " error: "
                  << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    // 3.
    for (const oslayer::ENUM_SERVICE_STATUS_PROCESSW& entry : services) {
        if (narrow(entry.lpServiceName).compare(serviceName, Qt::CaseInsensitive) == 0) {
            status = entry.ServiceStatusProcess;
            return true;
        }
    }
    LOG_EVENT << serviceName << " not found in services database.";
    return false;
}

} // namespace Escalation
} // namespace Velmar
