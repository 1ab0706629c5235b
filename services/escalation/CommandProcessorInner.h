#pragma once
// The helpers of the command handlers: the folder check of the file commands, the registry
// allow-list and value writing, the permission changes of the settings files and the folders
// they live in.

#include "oslayer/KnownFolders.h"
#include "oslayer/Registry.h"
#include "oslayer/SecurityDescriptor.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace Velmar {
namespace Escalation {

namespace inner {

// Whether the machine's restricted access mode is on (off when this process has no mode service).
bool restrictedAccessModeOn();

// Whose rights a file command uses on a folded path: root's inside the product's own folders
// (SharedProduct: the game library, whose folders every account's client shares; Product: the
// install folder and the shared data folders), the requester's anywhere else.
enum class FolderOwner { Requester, Product, SharedProduct };
FolderOwner folderOwner(const QString& folded);

// Whether the delete commands remove `folded` with root's rights for any requester: only what
// lies below the game library (whose games every account's client adds and removes) and below
// the shared self-update folder (whose staged and hand-off data every account's setup leaves and
// clears). The install folder, the service's own files and folders, and everything else,
// another account's folders under the shared data folder included, go with the requester's rights.
bool deletesForEveryAccount(const QString& folded);

// False for a path that leaves the machine's drive folders once "." and ".." are folded, that
// meets a link (at its end too unless `lastMayBeLink`), or that lies inside the Windows folder (a
// plain prefix test without case, so C:\WindowsApps is refused too). `folded` gets the path as
// the commands then use it.
bool isAllowableDirectory(const QString& path, QString* folded = nullptr, bool lastMayBeLink = false);

// The registry allow-list of the registry commands.
bool isAllowableSubKey(oslayer::RegPredefinedKey root, const QString& subKey, bool rootKnown = true);
oslayer::DWORD openOrCreateKeyForWriting(const oslayer::RegKey& root, oslayer::RegKey& key, const QString& subKey);

// The core ini file's owner and access list.
bool setYarroCorePermissions(const QString& path);
// Merges the known file's access entries into the access list of the file at `path`, which
// must be a regular file with one link, opened without following links: with root's rights only
// root's own machine file in a folder of root's, else with the rights of `requester` (whom the
// entries of the current user stand for) and only a file of its own (ERROR_ACCESS_DENIED for any
// other). 0 or the Windows error, with `message` set.
int setFilePermissions(int knownFile, const QString& path, uid_t requester, QString& message);

} // namespace inner

// Root key text (hexadecimal, "0x" allowed) to its key; false for a text that names none.
bool registryRootFromText(const QString& text, oslayer::RegPredefinedKey& root);
oslayer::DWORD registryValueTypeFromName(const QString& name);
oslayer::DWORD registryIntValueSize(const QString& name);
// Checks the quota and the allow-list, opens or creates the key and writes the value; writes of
// HKEY_CURRENT_USER go to the hive of `user`. 0 or the Windows error.
oslayer::DWORD writeRegistryValue(const QStringList& arguments, oslayer::DWORD size, uid_t user);

// The settings file pattern of a known file in the profile of `user`; empty for an unknown one.
QString knownFilePath(int knownFile, uid_t user);
// A known folder: the machine's, or one of the profile of `user`.
QString knownFolderPath(const oslayer::KNOWNFOLDERID& folder, uid_t user);

} // namespace Escalation
} // namespace Velmar
