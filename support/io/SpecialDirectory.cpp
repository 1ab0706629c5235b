#include "support/io/SpecialDirectory.h"

#include "support/io/Directory.h"
#include "support/io/Path.h"
#include "support/stdc/ProcessPath.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"

#include "oslayer/KnownFolders.h"

namespace Yarro {
namespace IO {

namespace {

constexpr int kSystemTempCapacity = 256;

struct FolderKind {
    int kind;
    int first;
    int second; // asked when the first fails; -1 for none
};

constexpr FolderKind kFolderKinds[] = {
    {kSpecialDirectoryRecycleBin, oslayer::CSIDL_BITBUCKET, -1},
    {kSpecialDirectoryFonts, oslayer::CSIDL_FONTS, -1},
    {kSpecialDirectoryUserDesktop, oslayer::CSIDL_DESKTOPDIRECTORY, oslayer::CSIDL_COMMON_DESKTOPDIRECTORY},
    {kSpecialDirectorySharedDesktop, oslayer::CSIDL_COMMON_DESKTOPDIRECTORY, oslayer::CSIDL_DESKTOPDIRECTORY},
    {kSpecialDirectoryUserAppData, oslayer::CSIDL_APPDATA, oslayer::CSIDL_COMMON_APPDATA},
    {kSpecialDirectorySharedAppData, oslayer::CSIDL_COMMON_APPDATA, oslayer::CSIDL_APPDATA},
    {kSpecialDirectoryUserDocuments, oslayer::CSIDL_PERSONAL, oslayer::CSIDL_COMMON_DOCUMENTS},
    {kSpecialDirectorySharedDocuments, oslayer::CSIDL_COMMON_DOCUMENTS, oslayer::CSIDL_PERSONAL},
    {kSpecialDirectoryUserMusic, oslayer::CSIDL_MYMUSIC, oslayer::CSIDL_COMMON_MUSIC},
    {kSpecialDirectorySharedMusic, oslayer::CSIDL_COMMON_MUSIC, oslayer::CSIDL_MYMUSIC},
    {kSpecialDirectoryUserPrograms, oslayer::CSIDL_PROGRAMS, oslayer::CSIDL_COMMON_PROGRAMS},
    {kSpecialDirectorySharedPrograms, oslayer::CSIDL_COMMON_PROGRAMS, oslayer::CSIDL_PROGRAMS},
    {kSpecialDirectoryUserPictures, oslayer::CSIDL_MYPICTURES, oslayer::CSIDL_COMMON_PICTURES},
    {kSpecialDirectoryUserVideos, oslayer::CSIDL_MYVIDEO, oslayer::CSIDL_COMMON_VIDEO},
    {kSpecialDirectoryDocuments, oslayer::CSIDL_PERSONAL, oslayer::CSIDL_COMMON_DOCUMENTS},
};

const FolderKind* findFolderKind(int kind)
{
    for (const FolderKind& row : kFolderKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

bool copyInto(const std::u16string& text, char16_t* buffer, int capacity)
{
    if (text.size() + 1 > static_cast<std::size_t>(capacity))
        return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
}

// The system's temporary path, with the limit the system call is given.
bool systemTempPath(std::u16string& path)
{
    return oslayer::GetTempPathW(path) != 0 && path.size() <= kSystemTempCapacity;
}

bool shellFolder(const FolderKind& row, bool create, std::u16string& path)
{
    const int createFlag = create ? oslayer::CSIDL_FLAG_CREATE : 0;
    // The stand-in keeps no relocated folders, so the default location the recycle bin asks for
    // and the current one are the same query.
    if (oslayer::SHGetFolderPathW(row.first | createFlag, path) == oslayer::S_OK)
        return true;
    return row.second >= 0 && oslayer::SHGetFolderPathW(row.second | createFlag, path) == oslayer::S_OK;
}

bool programDirectory(char16_t* buffer, int capacity)
{
    char utf8[kSystemTempCapacity];
    if (StdC::GetCurrentProcessDirectory(utf8, sizeof utf8) == 0)
        return false;
    const std::ptrdiff_t needed = StdC::Utf8ToUtf16(buffer, utf8, static_cast<std::size_t>(capacity));
    if (needed < 0 || needed + 1 > capacity) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

} // namespace

int GetTempDirectory(char* buffer, int capacity)
{
    std::u16string path;
    if (!buffer || capacity <= 0 || !systemTempPath(path))
        return -1;
    const std::ptrdiff_t needed =
        StdC::Utf16ToUtf8(buffer, path.c_str(), static_cast<std::size_t>(capacity), path.size());
    if (needed < 0 || needed + 1 > capacity) {
        buffer[0] = 0;
        return -1;
    }
    return static_cast<int>(needed);
}

int GetTempDirectory(char16_t* buffer, int capacity)
{
    char utf8[kSystemTempCapacity];
    if (!buffer || capacity <= 0 || GetTempDirectory(utf8, sizeof utf8) < 0)
        return -1;
    const std::ptrdiff_t needed = StdC::Utf8ToUtf16(buffer, utf8, static_cast<std::size_t>(capacity));
    if (needed < 0 || needed + 1 > capacity) {
        buffer[0] = 0;
        return -1;
    }
    return static_cast<int>(needed);
}

int GetSpecialDirectory(int kind, char16_t* buffer, bool create, int capacity)
{
    if (!buffer || capacity <= 0)
        return -1;
    buffer[0] = 0;
    std::u16string path;
    bool ok = false;
    if (kind == kSpecialDirectoryTemp || kind == kSpecialDirectoryTemp2) {
        ok = systemTempPath(path) && copyInto(path, buffer, capacity);
        if (ok)
            Path::EnsureTrailingSeparator(buffer, static_cast<std::size_t>(capacity));
    } else if (kind == kSpecialDirectoryWindows) {
        ok = oslayer::GetWindowsDirectoryW(path) != 0 && copyInto(path, buffer, capacity);
        if (ok)
            Path::EnsureTrailingSeparator(buffer, static_cast<std::size_t>(capacity));
    } else if (kind == kSpecialDirectoryProgram) {
        ok = programDirectory(buffer, capacity);
    } else if (const FolderKind* row = findFolderKind(kind)) {
        ok = shellFolder(*row, create, path);
        if (ok && !Path::IsSeparator(path.back())) {
            // The folder must leave room for its separator within a fixed path buffer.
            ok = path.size() <= StdC::kMaxPath - 2;
            path.push_back(u'\\');
        }
        ok = ok && copyInto(path, buffer, capacity);
    }
    if (ok && create && !Directory::Exists(buffer))
        ok = false;
    if (!ok) {
        buffer[0] = 0;
        return -1;
    }
    return static_cast<int>(StdC::Strlen(buffer));
}

} // namespace IO
} // namespace Yarro
