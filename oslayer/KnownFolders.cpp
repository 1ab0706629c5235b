#include "oslayer/KnownFolders.h"

#include "oslayer/Account.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Utf.h"

#include "oslayer/ErrorMapping.h"

#include <sys/stat.h>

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
    {CSIDL_PROGRAM_FILES, "Program Files", false},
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

std::string expand(const char* relative)
{
    std::string out = relative;
    const auto at = out.find("%U");
    if (at != std::string::npos) {
        std::string user = CurrentUserName();
        out.replace(at, 2, user.empty() ? std::string("Default") : user);
    }
    return out;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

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
    if (!isDirectory(folder)) {
        if (!(csidl & CSIDL_FLAG_CREATE))
            return HresultFromWin32(ERROR_FILE_NOT_FOUND);
        if (!CreateDirectories(folder, row->userPrivate ? 0700 : 0755))
            return HresultFromWin32(ERROR_ACCESS_DENIED);
    }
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
    const std::string folder = KnownFolderLocation(CSIDL_LOCAL_APPDATA) + "/Temp";
    if (!isDirectory(folder) && !CreateDirectories(folder, 0700)) {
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

} // namespace oslayer
