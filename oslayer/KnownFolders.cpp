#include "oslayer/KnownFolders.h"

#include "oslayer/Account.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/Utf.h"

#include "oslayer/ErrorMapping.h"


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

// Windows has every one of these folders from installation on (the machine's) or from the
// profile's creation (the user's), so a caller never has to ask for them to be made; here they
// are made when first asked for, with the modes they would have there: the machine's open to
// all, a profile and what it holds owner-only.
bool makeExist(const FolderRow& row, const std::string& folder)
{
    if (IsFolder(folder))
        return true;
    if (row.userPrivate && !CreateDirectories(DriveFolder('C') + "/Users", 0755))
        return false;
    return CreateDirectories(folder, row.userPrivate ? 0700 : 0755);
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

} // namespace oslayer
