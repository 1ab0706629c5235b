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

Refusal confineGameFolder(const QString& path, std::string& folded)
{
    Refusal refusal = confine(path, folded);
    const std::string install = oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILESX86) + "/Velmar";
    if (refusal == Refusal::None && (within(folded, install) || within(install, folded)))
        refusal = Refusal::InstallFolder;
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
    }
    return refusal;
}

} // namespace MachineFolders
