#pragma once
// The service control manager, as its callers use it (OpenSCManagerW, OpenServiceW,
// CreateServiceW, QueryServiceConfigW, QueryServiceStatusEx, EnumServicesStatusExW, StartServiceW,
// ControlService, DeleteService, and the service's security text).
//
// The database is <root>/scm/: one entry file per service (names, quoted binary path, type, start
// type, account and its SDDL) and one state file written by the service's dispatcher
// (ServiceDispatcher.h). Only root writes there. A service runs as Local System, that is root,
// whoever started it: a root caller starts it itself; any other caller asks the manager endpoint
// (ServiceManagerEndpoint.h), the one root process of the machine root, which grants what the
// service's DACL grants the caller (RP start, WP stop, CR user controls, LO interrogate). Without
// an endpoint such a request fails with ERROR_ACCESS_DENIED.
//
// A started service runs in its own session with standard input and output on /dev/null and a
// clean environment: the machine root, the interactive-user variable, a fixed PATH, the launch
// marker (VELMAR_SERVICE_NAME, the service's name) and its start arguments. A service whose
// process ends without having reported SERVICE_STOPPED reads as stopped with
// ERROR_PROCESS_ABORTED (1067).

#include "oslayer/WinError.h"

#include <memory>
#include <string>
#include <vector>

namespace oslayer {

constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_DELETE = 0x00010000; // DELETE
constexpr DWORD SERVICE_READ_CONTROL = 0x00020000;
constexpr DWORD SERVICE_WRITE_DAC = 0x00040000;
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_WIN32 = 0x30;

constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;

constexpr int SC_STATUS_PROCESS_INFO = 0;
constexpr int SC_ENUM_PROCESS_INFO = 0;

// The default DACL of a new service: SYSTEM and Administrators full control, everyone query only.
extern const char16_t kDefaultServiceSddl[];

struct SERVICE_STATUS {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwCurrentState = SERVICE_STOPPED;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

struct SERVICE_STATUS_PROCESS : SERVICE_STATUS {
    DWORD dwProcessId = 0;
    DWORD dwServiceFlags = 0;
};

struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwStartType = SERVICE_DEMAND_START;
    DWORD dwErrorControl = SERVICE_ERROR_NORMAL;
    std::u16string lpBinaryPathName;
    std::u16string lpServiceStartName; // the account; "LocalSystem"
    std::u16string lpDisplayName;
};

struct ENUM_SERVICE_STATUS_PROCESSW {
    std::u16string lpServiceName;
    std::u16string lpDisplayName;
    SERVICE_STATUS_PROCESS ServiceStatusProcess;
};

struct ServiceHandleData;

// An SC_HANDLE to the manager or to one service; CloseServiceHandle is its destruction.
class SC_HANDLE {
public:
    SC_HANDLE() = default;
    explicit SC_HANDLE(std::shared_ptr<ServiceHandleData> data) : m_data(std::move(data)) {}
    bool isValid() const { return m_data != nullptr; }
    explicit operator bool() const { return isValid(); }
    const ServiceHandleData* data() const { return m_data.get(); }

private:
    std::shared_ptr<ServiceHandleData> m_data;
};

// `machine` must be empty (this machine), `database` empty or "ServicesActive". Every account may
// connect and enumerate; creating services and full access need an elevated caller
// (ERROR_ACCESS_DENIED otherwise).
SC_HANDLE OpenSCManagerW(const std::u16string& machine, const std::u16string& database, DWORD desiredAccess);

// The service whose name equals `name` without regard to case. ERROR_SERVICE_DOES_NOT_EXIST
// (1060) when there is none; ERROR_ACCESS_DENIED when its DACL does not grant the caller every
// right asked for.
SC_HANDLE OpenServiceW(const SC_HANDLE& manager, const std::u16string& name, DWORD desiredAccess);

// Registers a service with the default DACL. ERROR_SERVICE_EXISTS (1073) when the name is taken.
// `binaryPath` is a command line: a quoted or plain program path, then its arguments.
SC_HANDLE CreateServiceW(const SC_HANDLE& manager, const std::u16string& name, const std::u16string& displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const std::u16string& binaryPath, const std::u16string& account);

// Sized as on Windows: a `bufSize` below the configuration's size gives ERROR_INSUFFICIENT_BUFFER
// (122) with `bytesNeeded` set; `config` may then be null.
bool QueryServiceConfigW(const SC_HANDLE& service, QUERY_SERVICE_CONFIGW* config, DWORD bufSize,
                         DWORD* bytesNeeded);

// `bufSize` must hold a SERVICE_STATUS_PROCESS (ERROR_INSUFFICIENT_BUFFER otherwise).
bool QueryServiceStatusEx(const SC_HANDLE& service, int infoLevel, SERVICE_STATUS_PROCESS* status,
                          DWORD bufSize, DWORD* bytesNeeded);

// Every service of `serviceType` in `serviceState`; sized like the configuration: a `bufSize`
// below what the list needs gives ERROR_MORE_DATA (234) with `bytesNeeded` set.
bool EnumServicesStatusExW(const SC_HANDLE& manager, int infoLevel, DWORD serviceType, DWORD serviceState,
                           std::vector<ENUM_SERVICE_STATUS_PROCESSW>* services, DWORD bufSize,
                           DWORD* bytesNeeded, DWORD* servicesReturned);

// Starts the service with `arguments` for its service main, and returns once the service has
// reported its first status (or its main has returned). ERROR_SERVICE_ALREADY_
// RUNNING (1056), ERROR_SERVICE_DISABLED (1058), ERROR_PROCESS_ABORTED when the process ended
// before that, ERROR_SERVICE_REQUEST_TIMEOUT (1053) after 30 s without it, ERROR_ACCESS_DENIED as above.
bool StartServiceW(const SC_HANDLE& service, const std::vector<std::u16string>& arguments);

// Sends `control` to the service's handler and gives the status that the handler left.
// ERROR_SERVICE_NOT_ACTIVE (1062) for a service that does not run.
bool ControlService(const SC_HANDLE& service, DWORD control, SERVICE_STATUS& status);

// Changes the entry's type, start type, error control and binary path (SERVICE_CHANGE_CONFIG;
// elevated callers). SERVICE_NO_CHANGE, or an empty text, keeps a value; the account, group,
// dependencies and display name are kept (this stand-in takes none of them).
bool ChangeServiceConfigW(const SC_HANDLE& service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const std::u16string& binaryPath);

// Removes the service's entry (needs DELETE; the caller must be elevated).
bool DeleteService(const SC_HANDLE& service);

// The service's DACL as SDDL text, and replacing it (WRITE_DAC; elevated callers).
bool QueryServiceObjectSecurity(const SC_HANDLE& service, std::u16string& sddl);
bool SetServiceObjectSecurity(const SC_HANDLE& service, const std::u16string& sddl);

} // namespace oslayer
