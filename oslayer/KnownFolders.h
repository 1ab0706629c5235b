#pragma once
// Known folders (SHGetFolderPathW): they resolve to folders under the machine root's system drive,
// <root>/C/, so that every process of one machine root sees the same folders.

#include "oslayer/Guid.h"
#include "oslayer/WinError.h"

#include <string>
#include <sys/types.h>

namespace oslayer {

// Folder ids (CSIDL values) the system asks for.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_BITBUCKET = 0x000A; // a virtual folder: it has no path, the query fails
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_STARTMENU = 0x000B;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_FONTS = 0x0014;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001A;        // 26
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;  // 28
constexpr int CSIDL_COMMON_APPDATA = 0x0023; // 35
constexpr int CSIDL_WINDOWS = 0x0024;        // 36
constexpr int CSIDL_SYSTEM = 0x0025;         // 37
constexpr int CSIDL_PROGRAM_FILES = 0x0026;  // 38
constexpr int CSIDL_PROFILE = 0x0028;        // 40
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROGRAM_FILESX86 = 0x002A; // 42
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_COMMON_MUSIC = 0x0035;
constexpr int CSIDL_COMMON_PICTURES = 0x0036;
constexpr int CSIDL_COMMON_VIDEO = 0x0037;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

// The folder of `csidl` below <root>/C/, without a trailing "/"; empty for an unknown id.
// Does not touch the disk.
std::string KnownFolderLocation(int csidl);

// At effective uid 0: makes the machine's known folders that lie below `usersFolder` (the machine
// root's C/Users: C/Users/Public and the common desktop, documents, music, pictures and videos in
// it) root's own, taking each back from another account that made it, or a link in its place,
// first (TakeBackMachineFolder, AccountFolder.h). Done when root prepares the machine root.
void TakeBackMachineFoldersBelowUsers(const std::string& usersFolder);

// SHGetFolderPathW: every known folder exists, as on Windows, where the machine's folders come
// with the installation and the user's with the profile: a missing one is created on the query,
// with or without CSIDL_FLAG_CREATE (the machine's folders open to all, the user's owner-only,
// like a profile). S_OK with the path; E_INVALIDARG for an unknown id; when the folder cannot be
// made, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) with CSIDL_FLAG_CREATE and
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without.
HRESULT SHGetFolderPathW(int csidl, std::u16string& path);

// UTF-8 form of SHGetFolderPathW; empty on failure.
std::string KnownFolderPath(int csidl);

// GetTempPathW: the user's temporary folder, <root>/C/Users/<user>/AppData/Local/Temp, with a
// trailing "/"; created (owner-only) when missing, as a Windows profile always has it. Returns the
// length written, 0 on failure (last error set).
DWORD GetTempPathW(std::u16string& path);

// GetWindowsDirectoryW: <root>/C/Windows, without a trailing "/". Returns the length.
DWORD GetWindowsDirectoryW(std::u16string& path);

// Known folders by id (SHGetKnownFolderPath). The folders are the same as those of the older
// folder ids above.
using KNOWNFOLDERID = GUID;
extern const KNOWNFOLDERID FOLDERID_ProgramData;     // CSIDL_COMMON_APPDATA
extern const KNOWNFOLDERID FOLDERID_LocalAppData;    // CSIDL_LOCAL_APPDATA
extern const KNOWNFOLDERID FOLDERID_RoamingAppData;  // CSIDL_APPDATA
extern const KNOWNFOLDERID FOLDERID_ProgramFiles;    // CSIDL_PROGRAM_FILES
extern const KNOWNFOLDERID FOLDERID_ProgramFilesX86; // CSIDL_PROGRAM_FILESX86

constexpr DWORD KF_FLAG_CREATE = 0x00008000;

// S_OK with the folder, which exists from the first query as with SHGetFolderPathW (KF_FLAG_CREATE
// is accepted); E_INVALIDARG for an unknown id or a token other than null (the calling user).
HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, void* token, std::u16string& path);

// The folder of `id` as the account `uid` has it (SHGetKnownFolderPath with that account's token):
// a user folder lies in that account's profile. Does not touch the disk; empty for an unknown id
// or account.
std::string KnownFolderLocationOfUser(const KNOWNFOLDERID& id, uid_t uid);
// The shell library's SHGetKnownFolderPath as found by name at run time; null while a test has
// made it absent, as on systems older than the function.
using SHGetKnownFolderPathFunction = HRESULT (*)(const KNOWNFOLDERID&, DWORD, void*, std::u16string&);
SHGetKnownFolderPathFunction LookUpSHGetKnownFolderPath();

// Test hook: makes LookUpSHGetKnownFolderPath find nothing, to exercise the callers' fall-back.
void SetKnownFolderFunctionAbsentForTest(bool absent);

} // namespace oslayer
