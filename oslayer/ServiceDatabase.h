#pragma once
// Inside the layer only: the service database under <root>/scm/ that the manager functions, the
// manager endpoint and the dispatcher share.

#include "oslayer/ServiceControl.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace oslayer {
namespace detail {

struct ServiceEntry {
    std::u16string name;
    std::u16string displayName;
    std::u16string binaryPath; // a command line: the quoted program, then its arguments
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::u16string account;
    std::u16string sddl;
};

// What the service's dispatcher last reported, and which process it is.
struct ServiceRunState {
    SERVICE_STATUS status;
    DWORD pid = 0;
    unsigned long long startTicks = 0;
};

// The folder of the database; empty (last error set) when the machine root refuses it.
std::string ServiceFolder();
// The files of one service (the name without regard to case).
std::string ServiceEntryPath(const std::u16string& name);
std::string ServiceStatePath(const std::u16string& name);
std::string ServiceControlSocketPath(const std::u16string& name);

// The entry of `name`; ERROR_SERVICE_DOES_NOT_EXIST when there is none (or its file is not
// root's).
DWORD ReadServiceEntry(const std::u16string& name, ServiceEntry& entry);
DWORD WriteServiceEntry(const ServiceEntry& entry);
std::vector<ServiceEntry> ListServiceEntries();

// The service's state as callers see it: a process that has ended without reporting
// SERVICE_STOPPED reads as stopped with ERROR_PROCESS_ABORTED.
ServiceRunState ReadServiceState(const std::u16string& name);
DWORD WriteServiceState(const std::u16string& name, const ServiceRunState& state);

// The rights that the entry's DACL grants `uid` (all of them for root).
DWORD ServiceRightsFor(const ServiceEntry& entry, uid_t uid);

// Whether the process still runs (not ended, not a zombie, not a reused id).
bool ServiceProcessAlive(DWORD pid, unsigned long long startTicks);

// Done by a root process: starting the service's process and sending it a control.
DWORD StartServiceAsRoot(const ServiceEntry& entry, const std::vector<std::u16string>& arguments);
DWORD ControlServiceAsRoot(const ServiceEntry& entry, DWORD control, SERVICE_STATUS& status);

// The endpoint's socket, <root>/objects/ServiceControlManager.
std::string ServiceManagerSocketPath();

// SERVICE_STATUS to and from a JSON object text (one line).
std::string StatusToJson(const SERVICE_STATUS& status, DWORD error);
bool StatusFromJson(const std::string& text, SERVICE_STATUS& status, DWORD& error);

} // namespace detail
} // namespace oslayer
