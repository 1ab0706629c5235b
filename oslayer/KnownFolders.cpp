#include "oslayer/KnownFolders.h"

#include "oslayer/Account.h"
#include "oslayer/AccountFolder.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Utf.h"

#include "oslayer/ErrorMapping.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

struct FolderRow {
    int csidl;
    const char* relative; // below <root>/C; "%U" stands for the user's name
    bool userPrivate;     // made owner-only, as a profile folder is
};

constexpr FolderRow kFolders[] = {
    {CSIDL_DESKTOP, "Users/%U/Desktop", true},
    {CSIDL_DESKTOPDIRECTORY, "Users/%U/Desktop", true},
    {CSIDL_PROGRAMS, "Users/%U/AppData/Roaming/Microsoft/Windows/Start Menu/Programs", true},
    {CSIDL_STARTMENU, "Users/%U/AppData/Roaming/Microsoft/Windows/Start Menu", true},
    {CSIDL_PERSONAL, "Users/%U/Documents", true},
    {CSIDL_MYMUSIC, "Users/%U/Music", true},
    {CSIDL_MYVIDEO, "Users/%U/Videos", true},
    {CSIDL_MYPICTURES, "Users/%U/Pictures", true},
    {CSIDL_FONTS, "Windows/Fonts", false},
    {CSIDL_COMMON_DOCUMENTS, "Users/Public/Documents", false},
    {CSIDL_COMMON_MUSIC, "Users/Public/Music", false},
    {CSIDL_COMMON_PICTURES, "Users/Public/Pictures", false},
    {CSIDL_COMMON_VIDEO, "Users/Public/Videos", false},
    {CSIDL_COMMON_STARTMENU, "ProgramData/Microsoft/Windows/Start Menu", false},
    {CSIDL_COMMON_PROGRAMS, "ProgramData/Microsoft/Windows/Start Menu/Programs", false},
    {CSIDL_COMMON_DESKTOPDIRECTORY, "Users/Public/Desktop", false},
    {CSIDL_APPDATA, "Users/%U/AppData/Roaming", true},
    {CSIDL_LOCAL_APPDATA, "Users/%U/AppData/Local", true},
    {CSIDL_COMMON_APPDATA, "ProgramData", false},
    {CSIDL_WINDOWS, "Windows", false},
    {CSIDL_SYSTEM, "Windows/System32", false},
    // This is a 32-bit program: on 64-bit Windows its Program Files is the (x86) one.
    {CSIDL_PROGRAM_FILES, "Program Files (x86)", false},
    {CSIDL_PROFILE, "Users/%U", true},
    {CSIDL_PROGRAM_FILESX86, "Program Files (x86)", false},
};

const FolderRow* findRow(int csidl)
{
    for (const FolderRow& row : kFolders)
        if (row.csidl == csidl)
            return &row;
    return nullptr;
}

std::string expand(const char* relative, const std::string& name = std::string())
{
    std::string out = relative;
    const auto at = out.find("%U");
    if (at != std::string::npos) {
        std::string user = name.empty() ? CurrentUserName() : name;
        out.replace(at, 2, user.empty() ? std::string("Default") : user);
    }
    return out;
}

constexpr char kBelowUsers[] = "Users/";

// The machine's folders that lie among the profiles, below C/Users: root's own, which every
// account reads and no other account may take before root makes them.
bool machineFolderBelowUsers(const FolderRow& row)
{
    return !row.userPrivate && std::strncmp(row.relative, kBelowUsers, sizeof kBelowUsers - 1) == 0;
}

// At effective uid 0: the row's folder below the machine root's C/Users, taken back from any other
// account that made it, or a link in its place, first (AccountFolder.h).
bool takeBackBelowUsers(const std::string& users, const FolderRow& row)
{
    const UniqueFd usersFd(::open(users.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd opened;
    return usersFd.isValid() &&
           TakeBackMachineFolder(usersFd.get(), row.relative + sizeof kBelowUsers - 1, opened) == ERROR_SUCCESS;
}

// Windows has every one of these folders from installation on (the machine's) or from the
// profile's creation (the user's), so a caller never has to ask for them to be made; here they
// are made when first asked for, with the modes they would have there: the machine's open to
// all, a profile and what it holds owner-only.
//
// The shared parents (C, C/Users, C/ProgramData) are root's, made when the machine root is
// prepared; a profile belongs to its user, so one that another account made first is refused:
// root takes its own back at once, any other account's is given back when root next prepares the
// machine root (AccountFolder.h). The machine's folders below C/Users (C/Users/Public and what it
// holds) are made by root when it prepares the machine root, and taken back by root whenever it
// asks for one.
bool makeExist(const FolderRow& row, const std::string& folder)
{
    if (::geteuid() == 0 && CheckMachineRoot() != ERROR_SUCCESS)
        return false;
    const bool belowUsers = row.userPrivate || machineFolderBelowUsers(row);
    const std::string users = SharedMachineFolder(belowUsers ? "C/Users" : "C");
    if (users.empty())
        return false;
    if (machineFolderBelowUsers(row) && ::geteuid() == 0)
        return takeBackBelowUsers(users, row);
    if (row.userPrivate) {
        // Judged before anything is made in it: a profile (or a link in its place) that another
        // account made first would take what this account makes there, root's folders included.
        const std::string name = expand("%U");
        const std::string profile = users + "/" + name;
        ::mkdir(profile.c_str(), 0700);
        struct stat st {};
        if (::lstat(profile.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            const UniqueFd usersFd(::open(users.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (::geteuid() != 0 || !usersFd.isValid() ||
                TakeBackAccountFolder(usersFd.get(), name, 0, 0) != ERROR_SUCCESS)
                return false;
        }
    }
    return IsFolder(folder) || CreateDirectories(folder, row.userPrivate ? 0700 : 0755);
}

} // namespace

void TakeBackMachineFoldersBelowUsers(const std::string& usersFolder)
{
    if (::geteuid() != 0)
        return;
    for (const FolderRow& row : kFolders)
        if (machineFolderBelowUsers(row))
            takeBackBelowUsers(usersFolder, row);
}

std::string KnownFolderLocation(int csidl)
{
    const FolderRow* row = findRow(csidl & ~CSIDL_FLAG_MASK);
    if (!row)
        return {};
    return DriveFolder('C') + "/" + expand(row->relative);
}

HRESULT SHGetFolderPathW(int csidl, std::u16string& path)
{
    const FolderRow* row = findRow(csidl & ~CSIDL_FLAG_MASK);
    if (!row)
        return E_INVALIDARG;
    const std::string folder = KnownFolderLocation(csidl);
    if (!makeExist(*row, folder))
        return HresultFromWin32((csidl & CSIDL_FLAG_CREATE) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    path = Utf8ToUtf16(folder);
    return S_OK;
}

std::string KnownFolderPath(int csidl)
{
    std::u16string path;
    if (SHGetFolderPathW(csidl, path) != S_OK)
        return {};
    return Utf16ToUtf8(path);
}

DWORD GetTempPathW(std::u16string& path)
{
    const std::string appData = KnownFolderPath(CSIDL_LOCAL_APPDATA);
    const std::string folder = appData + "/Temp";
    if (appData.empty() || (!IsFolder(folder) && !CreateDirectories(folder, 0700))) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    path = Utf8ToUtf16(folder + "/");
    return static_cast<DWORD>(path.size());
}

DWORD GetWindowsDirectoryW(std::u16string& path)
{
    path = Utf8ToUtf16(KnownFolderLocation(CSIDL_WINDOWS));
    return static_cast<DWORD>(path.size());
}

const KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
const KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const KNOWNFOLDERID FOLDERID_ProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
const KNOWNFOLDERID FOLDERID_ProgramFilesX86 = {
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};

namespace {

std::atomic<bool> gKnownFolderFunctionAbsent{false};

int csidlForKnownFolder(const KNOWNFOLDERID& id)
{
    struct Row {
        const KNOWNFOLDERID* id;
        int csidl;
    };
    const Row rows[] = {
        {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},   {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
        {&FOLDERID_RoamingAppData, CSIDL_APPDATA},       {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
        {&FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86},
    };
    for (const Row& row : rows)
        if (*row.id == id)
            return row.csidl;
    return -1;
}

} // namespace

HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, void* token, std::u16string& path)
{
    const int csidl = csidlForKnownFolder(id);
    if (csidl < 0 || token != nullptr)
        return E_INVALIDARG;
    return SHGetFolderPathW(csidl | ((flags & KF_FLAG_CREATE) ? CSIDL_FLAG_CREATE : 0), path);
}

std::string KnownFolderLocationOfUser(const KNOWNFOLDERID& id, uid_t uid)
{
    const int csidl = csidlForKnownFolder(id);
    const FolderRow* row = csidl < 0 ? nullptr : findRow(csidl);
    if (!row)
        return {};
    AccountEntry account;
    if (!LookUpAccount(uid, account))
        return {};
    return DriveFolder('C') + "/" + expand(row->relative, account.name);
}

SHGetKnownFolderPathFunction LookUpSHGetKnownFolderPath()
{
    return gKnownFolderFunctionAbsent.load() ? nullptr : &SHGetKnownFolderPath;
}

void SetKnownFolderFunctionAbsentForTest(bool absent)
{
    gKnownFolderFunctionAbsent.store(absent);
}

} // namespace oslayer
