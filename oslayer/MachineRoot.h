#pragma once
// The machine root: the folder that holds the stand-in's machine state (registry hives, service
// database, named objects, drives). It is machine-wide, as a Windows machine is: one root for
// every account, for the elevated copy and for the service, owned by root, with its shared
// folders made by root when it is prepared. Tests give each case its own through
// VELMAR_MACHINE_ROOT, prepared the same way; a process of root takes it only from root.

#include "oslayer/WinError.h"

#include <string>
#include <sys/types.h>

namespace oslayer {

// The machine's root when VELMAR_MACHINE_ROOT is unset or empty.
constexpr const char* kDefaultMachineRoot = "/var/lib/velmar-machine";

// The file beside a program that names the machine root for root's runs of it: one line, an
// absolute path. Believed only when root alone could have written it (RootOnlyPath.h): a machine
// whose root is not the default names it so for the copy that a launcher (sudo, pkexec) starts as
// root for another account, whose VELMAR_MACHINE_ROOT that account chose.
constexpr const char* kMachineRootFileName = "VelmarMachineRoot.cfg";

// VELMAR_MACHINE_ROOT when set, not empty and this process may act on it (RootVariable.h: at
// effective uid 0 only when root chose it); else, at effective uid 0, the root that
// kMachineRootFileName beside the running program names; else kDefaultMachineRoot. Read at each
// call so that a test can switch roots. No trailing "/".
std::string MachineRoot();

// Whether this process may use the machine root: at effective uid 0 only when the root is an
// absolute path, neither "/" nor a folder open to other accounts (as /tmp is), and it and every
// folder above it, taken as named without following any link, are root-owned and either not
// writable by group or others or sticky (as /tmp is); a root not made yet counts as its deepest
// existing folder, which must be the same or root's and sticky. ERROR_ACCESS_DENIED (also set as
// the last error) otherwise. So no other account can re-point or rename any folder of the path
// while root uses it: the name keeps naming the folder checked. Other accounts cannot be misled
// into using their rights, and always may.
DWORD CheckMachineRoot();

// Prepares the machine root: at effective uid 0 (after CheckMachineRoot) creates the root and its
// shared folders with their fixed modes (registry/, security/, objects/, objects/Global,
// objects/Local and C/Users sticky and open to every account; scm/, pipes/, system/, trust/, C/ and its
// ProgramData, "Program Files", "Program Files (x86)" and "Windows/System32" root's alone to
// write), gives every account back its profile or runtime folder that another account made
// at its name (AccountFolder.h) and makes the machine's folders below C/Users (C/Users/Public and
// its known folders) root's own (KnownFolders.h). For another account it only checks that the
// shared folders are there. ERROR_ACCESS_DENIED when a shared folder is owned by another account than root, or missing
// and this process may not make it.
DWORD PrepareMachineRoot();

// The shared folder <root>/<sub> (one of those above), made when missing by a process that may
// prepare the root; empty, with the last error set, when it is missing or owned by another
// account than root. A root that the current account owns itself is private to it (no root
// process accepts it) and its shared folders are that account's.
std::string SharedMachineFolder(const std::string& sub);

// Whether a machine-wide file (a hive, a kept security text, a trusted certificate) that `owner`
// owns may be believed: root's always, this account's own only in a root that it owns itself.
bool TrustedMachineFileOwner(uid_t owner);

// Whether `path` is a file that only the machine's administrators can change: a regular file, not
// a link, whose owner TrustedMachineFileOwner accepts and that neither its group nor others may
// write. False when it does not exist.
bool IsAdministratorOnlyFile(const std::string& path);
// The same for the file open as `fd`.
bool IsAdministratorOnlyOpenFile(int fd);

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
