#include "services/platform/ServiceUtilsDesktop.h"

#include "services/log/Logger.h"
#include "services/platform/ExecutablePath.h"

#include "oslayer/MemoryStatus.h"
#include "oslayer/Registry.h"
#include "oslayer/Windows.h"

#include <QFileInfo>

namespace Velmar {
namespace Services {

TaskbarPosition CalculateTaskbarPosition()
{
    oslayer::APPBARDATA data;
    data.hWnd = oslayer::FindWindowW(u"Shell_TrayWnd", nullptr);
    if (!data.hWnd)
        return TaskbarNotFound;
    // Without the bar's rectangle every edge test below would answer on zeros.
    if (oslayer::SHAppBarMessage(oslayer::ABM_GETTASKBARPOS, &data) == 0)
        return TaskbarNotFound;

    const oslayer::RECT& bar = data.rc;
    if (bar.top == bar.left && bar.bottom > bar.right)
        return TaskbarLeft;
    if (bar.top == bar.left && bar.bottom < bar.right)
        return TaskbarTop;
    return bar.top > bar.left ? TaskbarBottom : TaskbarRight;
}

namespace {

// Sets "NoStartPage" to the empty text below `root`, creating the key as needed.
bool writeNoStartPage(oslayer::RegPredefinedKey root, const QString& subKey)
{
    oslayer::RegKey key;
    if (oslayer::RegCreateKeyExW(root, subKey.toStdU16String(), 0, 0, oslayer::KEY_ALL_ACCESS, key, nullptr)
        != oslayer::ERROR_SUCCESS)
        return false;
    const char16_t empty[] = u"";
    return oslayer::RegSetValueExW(key, u"NoStartPage", 0, oslayer::REG_SZ, empty, sizeof empty)
        == oslayer::ERROR_SUCCESS;
}

} // namespace

bool HideAppFromRecentMenu(const QString& appName)
{
    const QString name = appName.isEmpty() ? QFileInfo(PlatformService::executableFilePath()).fileName() : appName;
    const bool machine = writeNoStartPage(oslayer::HKEY_CLASSES_ROOT, QStringLiteral("Applications\\%1").arg(name));
    const bool user =
        writeNoStartPage(oslayer::HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\Applications\\%1").arg(name));
    return machine || user;
}

void OpenAddOrRemovePrograms()
{
    // The list belongs to the Windows control panel, which this platform does not have.
    LOG_WARNING << "Opening the list of installed programs is not supported here.";
}

unsigned int memory()
{
    oslayer::MEMORYSTATUSEX status;
    if (!oslayer::GlobalMemoryStatusEx(status))
        return 0;
    return static_cast<unsigned int>(status.ullAvailPhys >> 20);
}

} // namespace Services
} // namespace Velmar
