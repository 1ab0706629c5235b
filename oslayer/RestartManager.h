#pragma once
// The Restart Manager's question "which processes hold these files?" (RmStartSession,
// RmRegisterResources, RmGetList, RmEndSession), answered by scanning /proc/*/fd for descriptors
// whose target is exactly a registered file, and /proc/*/exe for processes running it. Only files can be registered (no processes or
// services); no reboot is ever needed.

#include "oslayer/FileTime.h"
#include "oslayer/WinError.h"

#include <string>
#include <vector>

namespace oslayer {

constexpr DWORD CCH_RM_SESSION_KEY = 32;

enum RM_APP_TYPE : DWORD {
    RmUnknownApp = 0,
    RmMainWindow = 1,
    RmOtherWindow = 2,
    RmService = 3,
    RmExplorer = 4,
    RmConsole = 5,
    RmCritical = 1000,
};

enum RM_REBOOT_REASON : DWORD {
    RmRebootReasonNone = 0,
    RmRebootReasonPermissionDenied = 0x1,
    RmRebootReasonSessionMismatch = 0x2,
    RmRebootReasonCriticalProcess = 0x4,
    RmRebootReasonCriticalService = 0x8,
    RmRebootReasonDetectedSelf = 0x10,
};

struct RM_UNIQUE_PROCESS {
    DWORD dwProcessId = 0;
    FILETIME ProcessStartTime; // compare with GetProcessTimes' creation time to detect a reused pid
};

struct RM_PROCESS_INFO {
    RM_UNIQUE_PROCESS Process;
    std::u16string strAppName; // the image name
    std::u16string strServiceShortName;
    RM_APP_TYPE ApplicationType = RmUnknownApp; // RmConsole when it has a terminal, else unknown
};

// A new session; `sessionKey` receives its key text (CCH_RM_SESSION_KEY hexadecimal digits).
DWORD RmStartSession(DWORD* sessionHandle, DWORD sessionFlags, std::u16string& sessionKey);
// Adds files (Windows paths with a drive letter map into the machine root; the names are kept in
// full, whatever their length). ERROR_INVALID_HANDLE for an unknown session.
DWORD RmRegisterResources(DWORD sessionHandle, const std::vector<std::u16string>& files);
// The holders of the registered files, one entry per process. `*procInfo` holds the room of
// `affectedApps`; more holders than that give ERROR_MORE_DATA (234) with `*procInfoNeeded` set and
// nothing returned. `rebootReasons` receives RmRebootReasonNone.
DWORD RmGetList(DWORD sessionHandle, unsigned* procInfoNeeded, unsigned* procInfo, RM_PROCESS_INFO* affectedApps,
                DWORD* rebootReasons);
DWORD RmEndSession(DWORD sessionHandle);

} // namespace oslayer
