#include "services/restrictedaccessmode/MachineFolders.h"

#include "services/log/Logger.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/WinError.h"

namespace MachineFolders {

const char16_t kGameFoldersKey[] = u"Software\\Velmar Games\\Installation Folders";

bool within(const std::string& path, const std::string& folder)
{
    return !folder.empty() && (path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0);
}

Refusal confine(const QString& path, std::string& folded, bool lastMayBeLink)
{
    if (oslayer::FoldConfinedPath(path.toStdString(), folded) != oslayer::ERROR_SUCCESS)
        return Refusal::OutsideDrives;
    if (oslayer::ConfinedPathMeetsLink(folded, !lastMayBeLink))
        return Refusal::Link;
    std::u16string windows;
    if (oslayer::GetWindowsDirectoryW(windows) == 0 || windows.empty() ||
        QString::fromStdString(folded).startsWith(QString::fromStdU16String(windows), Qt::CaseInsensitive))
        return Refusal::WindowsFolder;
    return Refusal::None;
}

namespace {

// Whether the folded path is or holds a folder of the system, or is an account's profile.
bool isSystemFolder(const std::string& folded)
{
    const std::string programs = oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILESX86);
    const std::string data = oslayer::KnownFolderLocation(oslayer::CSIDL_COMMON_APPDATA);
    const std::string profile = oslayer::KnownFolderLocation(oslayer::CSIDL_PROFILE);
    const std::string profiles = profile.substr(0, profile.rfind('/'));
    for (const std::string& folder : {programs, oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILES),
                                      programs + "/Velmar Games", data, profiles})
        if (within(folder, folded))
            return true;
    for (const std::string& shared : {data + "/Velmar", data + "/Orvessa"})
        if (within(folded, shared))
            return true;
    // A profile itself; a folder inside one is its account's to register.
    return folded.compare(0, profiles.size() + 1, profiles + "/") == 0 &&
           folded.find('/', profiles.size() + 1) == std::string::npos;
}

} // namespace

Refusal confineGameFolder(const QString& path, std::string& folded)
{
    Refusal refusal = confine(path, folded);
    const std::string install = oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILESX86) + "/Velmar";
    if (refusal == Refusal::None && (within(folded, install) || within(install, folded)))
        refusal = Refusal::InstallFolder;
    if (refusal == Refusal::None && isSystemFolder(folded))
        refusal = Refusal::SystemFolder;
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::OutsideDrives:
        LOG_ERROR << "A game folder outside the machine's drives is not used: " << path;
        break;
    case Refusal::Link:
        LOG_ERROR << "A game folder reached through a link is not used: " << path;
        break;
    case Refusal::WindowsFolder:
        LOG_ERROR << "A game folder inside the Windows folder is not used: " << path;
        break;
    case Refusal::InstallFolder:
        LOG_ERROR << "A game folder that is, holds or lies in the install folder is not used: " << path;
        break;
    case Refusal::SystemFolder:
        LOG_ERROR << "A game folder that is or holds a profile or a folder of the system is not used: " << path;
        break;
    }
    return refusal;
}

QString gameFolderOfValue(const char16_t* data, size_t units)
{
    const std::u16string text(data, units);
    return QString::fromStdU16String(text.substr(0, text.find(u'\0')));
}

} // namespace MachineFolders
