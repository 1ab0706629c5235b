#pragma once
// Run with an install switch, the service program registers, updates, removes or reports its
// own service registration, and ends.

#include "EscalationClient/ServiceSwitches.h"

#include <QString>

// 1 on success, 0 on failure. `installed`: whether the service control manager knows the service.
int InstallToolMain(const ServiceSwitches& switches, bool installed);

namespace Velmar {
namespace Escalation {

// The entry that lets the built-in Users group start and stop the service and send it user controls.
extern const char kUsersServiceAccessEntry[];

// Registers the service, or brings an existing stopped registration to `executablePath`, and makes
// sure that its DACL ends with the Users entry.
bool RegisterService(QString serviceName, QString executablePath, bool runAsLocalSystem, bool autoStart);

// One string value of a file's version resource.
bool GetBinaryVersionTag(QString path, QString tagName, QString& value);

// Whether `path` may be registered to run as Local System: the file and its folder are root's and
// writable by nobody else, and every folder above is root's and either not writable by others or
// sticky. Otherwise `why` says what is wrong.
bool IsTrustedServiceBinary(const QString& path, QString& why);

// Whether two program paths name one file, capitals aside: each resolved on disk without regard
// to case, the same device and inode.
bool SameProgramFile(const QString& first, const QString& second);

} // namespace Escalation
} // namespace Velmar
