#pragma once
// PlatformService: the core ini file and folders that the process itself may not create, made
// through the privileged service, and the core ini file's backup.

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// Has the privileged service create the core ini file with an open access list.
bool createYarroCore();
// Copies the core ini file (or `path`) into the application's ProgramData folder as
// "<name>.bak". True when there is nothing to copy.
bool backupYarroCore(const QString& path);
// Has the privileged service create `path` with the access list `acl` (SDDL; empty: the
// default). Every out pointer may be null.
bool createFolderElevated(const QString& path, const QString& acl, bool* uacExpired, int* error,
                          int* systemError);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
