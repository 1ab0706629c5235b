#pragma once
// The machine root: the folder that holds the stand-in's machine state (registry hives, service
// database, named objects, drives). Every process of one installation uses the same root; tests
// give each case its own through VELMAR_MACHINE_ROOT.

#include <string>

namespace oslayer {

// VELMAR_MACHINE_ROOT when set and not empty, else $XDG_DATA_HOME/velmar-machine, else
// ~/.local/share/velmar-machine. Read at each call so that a test can switch roots. No trailing "/".
std::string MachineRoot();

// <root>/<sub>, e.g. MachineRootPath("registry") or MachineRootPath("C/ProgramData").
std::string MachineRootPath(const std::string& sub);

// The folder that stands for drive `letter` ("C" → <root>/C). Letters are upper-cased.
std::string DriveFolder(char letter);

// Maps an outside path with a drive letter ("X:\a\b" or "X:/a/b") to <root>/X/a/b; any other path
// is returned with "\" turned into "/".
std::string MapWindowsPath(const std::string& path);

// Creates `path` and its missing parents with `mode` for the created folders. True when the folder
// exists afterwards.
bool CreateDirectories(const std::string& path, unsigned mode = 0755);

} // namespace oslayer
