#pragma once
// Folders that reach root from outside (a request's path, a registered game folder) resolved the
// way root may act on them: folded, kept below the machine's drive folders and reached without
// a link.

#include <QString>

#include <string>

namespace MachineFolders {

enum class Refusal { None, OutsideDrives, Link, WindowsFolder, InstallFolder, SystemFolder };

// Folds `path` (Windows or native form) into `folded`. Refused: a path that leaves the machine's
// drive folders once "." and ".." are folded, one that meets a link (at its end too unless
// `lastMayBeLink`), and one inside the Windows folder (a plain prefix test without case, so
// C:\WindowsApps is refused too).
Refusal confine(const QString& path, std::string& folded, bool lastMayBeLink = false);

// A registered game folder (a value of HKLM "Software\Velmar Games\Installation Folders"):
// refused as confine refuses, and also when it is the product's install folder or one of its
// shared data folders, lies inside one or holds one, and when it is or holds a folder of the
// system (the program folders, the game library, the common data folder, the profiles folder) or
// an account's profile, since the restricted access mode resets a game folder's whole tree.
// Logged.
Refusal confineGameFolder(const QString& path, std::string& folded);

// The folder a value of that key names: its data read as UTF-16 text up to the first NUL, as
// the restricted access mode reads it.
QString gameFolderOfValue(const char16_t* data, size_t units);

// Whether the folded path `path` is `folder` or lies below it (whole names only).
bool within(const std::string& path, const std::string& folder);

// The key whose values name the registered game folders, below HKEY_LOCAL_MACHINE.
extern const char16_t kGameFoldersKey[];

} // namespace MachineFolders
