#pragma once
// The service's side of the service control manager (StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerW, SetServiceStatus). A process that the manager started finds its
// launch marker (VELMAR_SERVICE_NAME) and its start arguments in its environment; the dispatcher
// listens for controls on <root>/scm/<service>.ctl, accepting only the manager (a root peer), and
// writes every status the service reports into the database.

#include "oslayer/ServiceControl.h"

#include <functional>
#include <string>
#include <vector>

namespace oslayer {

// The service main: the service's name, then its start arguments.
using LPSERVICE_MAIN_FUNCTIONW = std::function<void(const std::vector<std::u16string>& arguments)>;
using LPHANDLER_FUNCTION = std::function<void(DWORD control)>;

struct SERVICE_TABLE_ENTRYW {
    std::u16string lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

struct ServiceStatusHandleData;
using SERVICE_STATUS_HANDLE = ServiceStatusHandleData*;

// Runs the service main of the (one) service the manager started this process for, on a thread
// of its own, and serves its controls on the calling thread until the service reports
// SERVICE_STOPPED or its main returns. False with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063)
// when the process was not started by the manager, or when no entry of `table` names its service.
bool StartServiceCtrlDispatcherW(const std::vector<SERVICE_TABLE_ENTRYW>& table);

// The handler that receives the service's controls, called on the dispatcher's thread; the
// manager's caller gets the status the service holds once it returns. Null with
// ERROR_SERVICE_DOES_NOT_EXIST for a name this process does not run.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const std::u16string& name, LPHANDLER_FUNCTION handler);

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

} // namespace oslayer
