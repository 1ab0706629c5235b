#include "services/platform/PlatformServiceFolders.h"

#include "oslayer/KnownFolders.h"

#include <QDir>

#include <string>

namespace Velmar {
namespace Services {
namespace PlatformService {

QString machineStoragePath()
{
    // Not canonicalised: the machine store has always been found under this exact text. Safe
    // during static initialisation, which the definitions table relies on.
    std::u16string folder;
    if (oslayer::SHGetFolderPathW(oslayer::CSIDL_COMMON_APPDATA, folder) != oslayer::S_OK)
        folder.clear();
    return QString::fromStdU16String(folder) + QDir::separator() + QStringLiteral("Velmar")
           + QDir::separator();
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
