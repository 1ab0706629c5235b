#include "oslayer/ServiceControl.h"

#include "oslayer/CaseFold.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Pipes.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/ServiceDatabase.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Utf.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace oslayer {

struct ServiceHandleData {
    bool manager = false;
    DWORD access = 0;
    std::u16string name; // the service's name as registered
};

namespace {

using detail::ServiceEntry;

SC_HANDLE failHandle(DWORD error)
{
    SetLastError(error);
    return SC_HANDLE();
}

bool elevated() { return ::geteuid() == 0; }

const ServiceHandleData* serviceData(const SC_HANDLE& handle, DWORD needed)
{
    const ServiceHandleData* data = handle.data();
    if (!data || data->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((data->access & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return data;
}

// The entry behind a service handle that holds `needed`; false with the last error set.
bool entryOf(const SC_HANDLE& service, DWORD needed, ServiceEntry& entry)
{
    const ServiceHandleData* data = serviceData(service, needed);
    if (!data)
        return false;
    const DWORD error = detail::ReadServiceEntry(data->name, entry);
    return error == ERROR_SUCCESS || FailWithLastError(error);
}

// A request to the manager endpoint (start or control) and its answer. No endpoint, or one that
// is not root's: nobody may act for this caller.
DWORD askEndpoint(const QJsonObject& request, SERVICE_STATUS& status)
{
    return detail::ExchangeWithRootSocket(detail::ServiceManagerSocketPath(),
                                          QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString() + "\n",
                                          status, ERROR_ACCESS_DENIED);
}

DWORD configSize(const QUERY_SERVICE_CONFIGW& config)
{
    // The fixed part of the record, then each text with its NUL.
    return 36 + 2 * static_cast<DWORD>(config.lpBinaryPathName.size() + config.lpServiceStartName.size()
                                       + config.lpDisplayName.size() + 3 + 4);
}

} // namespace

SC_HANDLE OpenSCManagerW(const std::u16string& machine, const std::u16string& database, DWORD desiredAccess)
{
    if (!machine.empty())
        return failHandle(ERROR_ACCESS_DENIED);
    if (!database.empty() && !EqualsIgnoreCase(database, u"ServicesActive"))
        return failHandle(ERROR_INVALID_NAME);
    const DWORD everyone = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;
    if (!elevated() && (desiredAccess & ~everyone) != 0)
        return failHandle(ERROR_ACCESS_DENIED);
    if (elevated() && CheckMachineRoot() != ERROR_SUCCESS)
        return failHandle(ERROR_ACCESS_DENIED);
    if (detail::ServiceFolder().empty())
        return failHandle(GetLastError());
    auto data = std::make_shared<ServiceHandleData>();
    data->manager = true;
    data->access = desiredAccess;
    SetLastError(ERROR_SUCCESS);
    return SC_HANDLE(data);
}

SC_HANDLE OpenServiceW(const SC_HANDLE& manager, const std::u16string& name, DWORD desiredAccess)
{
    if (!manager.data() || !manager.data()->manager)
        return failHandle(ERROR_INVALID_HANDLE);
    ServiceEntry entry;
    const DWORD error = detail::ReadServiceEntry(name, entry);
    if (error != ERROR_SUCCESS)
        return failHandle(error);
    if ((desiredAccess & ~detail::ServiceRightsFor(entry, ::geteuid())) != 0)
        return failHandle(ERROR_ACCESS_DENIED);
    auto data = std::make_shared<ServiceHandleData>();
    data->access = desiredAccess;
    data->name = entry.name;
    SetLastError(ERROR_SUCCESS);
    return SC_HANDLE(data);
}

SC_HANDLE CreateServiceW(const SC_HANDLE& manager, const std::u16string& name, const std::u16string& displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const std::u16string& binaryPath, const std::u16string& account)
{
    const ServiceHandleData* data = manager.data();
    if (!data || !data->manager)
        return failHandle(ERROR_INVALID_HANDLE);
    if (!(data->access & SC_MANAGER_CREATE_SERVICE) || !elevated())
        return failHandle(ERROR_ACCESS_DENIED);
    if (name.empty() || binaryPath.empty())
        return failHandle(ERROR_INVALID_PARAMETER);
    ServiceEntry existing;
    if (detail::ReadServiceEntry(name, existing) == ERROR_SUCCESS)
        return failHandle(ERROR_SERVICE_EXISTS);
    ServiceEntry entry;
    entry.name = name;
    entry.displayName = displayName.empty() ? name : displayName;
    entry.binaryPath = binaryPath;
    entry.serviceType = serviceType;
    entry.startType = startType;
    entry.errorControl = errorControl;
    entry.account = account.empty() ? u"LocalSystem" : account;
    entry.sddl = kDefaultServiceSddl;
    const DWORD error = detail::WriteServiceEntry(entry);
    if (error != ERROR_SUCCESS)
        return failHandle(error);
    auto handle = std::make_shared<ServiceHandleData>();
    handle->access = desiredAccess;
    handle->name = name;
    SetLastError(ERROR_SUCCESS);
    return SC_HANDLE(handle);
}

bool QueryServiceConfigW(const SC_HANDLE& service, QUERY_SERVICE_CONFIGW* config, DWORD bufSize, DWORD* bytesNeeded)
{
    ServiceEntry entry;
    if (!entryOf(service, SERVICE_QUERY_CONFIG, entry))
        return false;
    QUERY_SERVICE_CONFIGW result;
    result.dwServiceType = entry.serviceType;
    result.dwStartType = entry.startType;
    result.dwErrorControl = entry.errorControl;
    result.lpBinaryPathName = entry.binaryPath;
    result.lpServiceStartName = entry.account;
    result.lpDisplayName = entry.displayName;
    const DWORD needed = configSize(result);
    if (bytesNeeded)
        *bytesNeeded = needed;
    if (!config || bufSize < needed)
        return FailWithLastError(ERROR_INSUFFICIENT_BUFFER);
    *config = result;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool QueryServiceStatusEx(const SC_HANDLE& service, int infoLevel, SERVICE_STATUS_PROCESS* status, DWORD bufSize,
                          DWORD* bytesNeeded)
{
    const ServiceHandleData* data = serviceData(service, SERVICE_QUERY_STATUS);
    if (!data)
        return false;
    if (infoLevel != SC_STATUS_PROCESS_INFO)
        return FailWithLastError(ERROR_INVALID_PARAMETER);
    if (bytesNeeded)
        *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!status || bufSize < sizeof(SERVICE_STATUS_PROCESS))
        return FailWithLastError(ERROR_INSUFFICIENT_BUFFER);
    const detail::ServiceRunState state = detail::ReadServiceState(data->name);
    static_cast<SERVICE_STATUS&>(*status) = state.status;
    status->dwProcessId = state.pid;
    status->dwServiceFlags = 0;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool EnumServicesStatusExW(const SC_HANDLE& manager, int infoLevel, DWORD serviceType, DWORD serviceState,
                           std::vector<ENUM_SERVICE_STATUS_PROCESSW>* services, DWORD bufSize, DWORD* bytesNeeded,
                           DWORD* servicesReturned)
{
    const ServiceHandleData* data = manager.data();
    if (!data || !data->manager)
        return FailWithLastError(ERROR_INVALID_HANDLE);
    if (!(data->access & SC_MANAGER_ENUMERATE_SERVICE))
        return FailWithLastError(ERROR_ACCESS_DENIED);
    if (infoLevel != SC_ENUM_PROCESS_INFO)
        return FailWithLastError(ERROR_INVALID_PARAMETER);
    std::vector<ENUM_SERVICE_STATUS_PROCESSW> list;
    DWORD needed = 0;
    for (const ServiceEntry& entry : detail::ListServiceEntries()) {
        if (!(entry.serviceType & serviceType))
            continue;
        const detail::ServiceRunState state = detail::ReadServiceState(entry.name);
        const bool active = state.status.dwCurrentState != SERVICE_STOPPED;
        if ((active && !(serviceState & SERVICE_ACTIVE)) || (!active && !(serviceState & SERVICE_INACTIVE)))
            continue;
        ENUM_SERVICE_STATUS_PROCESSW item;
        item.lpServiceName = entry.name;
        item.lpDisplayName = entry.displayName;
        static_cast<SERVICE_STATUS&>(item.ServiceStatusProcess) = state.status;
        item.ServiceStatusProcess.dwServiceType = entry.serviceType;
        item.ServiceStatusProcess.dwProcessId = state.pid;
        needed += 60 + 2 * static_cast<DWORD>(entry.name.size() + entry.displayName.size() + 2);
        list.push_back(item);
    }
    if (bytesNeeded)
        *bytesNeeded = needed;
    if (servicesReturned)
        *servicesReturned = 0;
    if (!services || bufSize < needed)
        return FailWithLastError(ERROR_MORE_DATA);
    if (servicesReturned)
        *servicesReturned = static_cast<DWORD>(list.size());
    *services = std::move(list);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool StartServiceW(const SC_HANDLE& service, const std::vector<std::u16string>& arguments)
{
    ServiceEntry entry;
    if (!entryOf(service, SERVICE_START, entry))
        return false;
    DWORD error = ERROR_SUCCESS;
    if (elevated()) {
        error = detail::StartServiceAsRoot(entry, arguments);
    } else {
        QJsonArray args;
        for (const std::u16string& argument : arguments)
            args.append(QString::fromStdU16String(argument));
        SERVICE_STATUS ignored;
        error = askEndpoint({{"op", "start"}, {"name", QString::fromStdU16String(entry.name)}, {"args", args}},
                            ignored);
    }
    if (error != ERROR_SUCCESS)
        return FailWithLastError(error);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool ControlService(const SC_HANDLE& service, DWORD control, SERVICE_STATUS& status)
{
    const DWORD needed = detail::RightForControl(control);
    if (needed == 0)
        return FailWithLastError(ERROR_INVALID_PARAMETER);
    ServiceEntry entry;
    if (!entryOf(service, needed, entry))
        return false;
    const DWORD error = elevated() ? detail::ControlServiceAsRoot(entry, control, status)
                                   : askEndpoint({{"op", "control"},
                                                  {"name", QString::fromStdU16String(entry.name)},
                                                  {"control", static_cast<double>(control)}},
                                                 status);
    if (error != ERROR_SUCCESS)
        return FailWithLastError(error);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool ChangeServiceConfigW(const SC_HANDLE& service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const std::u16string& binaryPath)
{
    ServiceEntry entry;
    if (!entryOf(service, SERVICE_CHANGE_CONFIG, entry))
        return false;
    if (!elevated())
        return FailWithLastError(ERROR_ACCESS_DENIED);
    if (serviceType != SERVICE_NO_CHANGE)
        entry.serviceType = serviceType;
    if (startType != SERVICE_NO_CHANGE)
        entry.startType = startType;
    if (errorControl != SERVICE_NO_CHANGE)
        entry.errorControl = errorControl;
    if (!binaryPath.empty())
        entry.binaryPath = binaryPath;
    const DWORD error = detail::WriteServiceEntry(entry);
    if (error != ERROR_SUCCESS)
        return FailWithLastError(error);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool DeleteService(const SC_HANDLE& service)
{
    const ServiceHandleData* data = serviceData(service, SERVICE_DELETE);
    if (!data)
        return false;
    if (!elevated())
        return FailWithLastError(ERROR_ACCESS_DENIED);
    const std::string entry = detail::ServiceEntryPath(data->name);
    if (entry.empty() || ::unlink(entry.c_str()) != 0)
        return FailWithLastError(errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : SetLastErrorFromErrno());
    ::unlink(detail::ServiceStatePath(data->name).c_str());
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool QueryServiceObjectSecurity(const SC_HANDLE& service, std::u16string& sddl)
{
    ServiceEntry entry;
    if (!entryOf(service, SERVICE_READ_CONTROL, entry))
        return false;
    sddl = entry.sddl;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool SetServiceObjectSecurity(const SC_HANDLE& service, const std::u16string& sddl)
{
    const ServiceHandleData* data = serviceData(service, SERVICE_WRITE_DAC);
    if (!data)
        return false;
    if (!elevated())
        return FailWithLastError(ERROR_ACCESS_DENIED);
    SecurityDescriptorPtr descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, 1, descriptor))
        return false;
    ServiceEntry entry;
    DWORD error = detail::ReadServiceEntry(data->name, entry);
    if (error == ERROR_SUCCESS) {
        entry.sddl = sddl;
        error = detail::WriteServiceEntry(entry);
    }
    if (error != ERROR_SUCCESS)
        return FailWithLastError(error);
    SetLastError(ERROR_SUCCESS);
    return true;
}

} // namespace oslayer
