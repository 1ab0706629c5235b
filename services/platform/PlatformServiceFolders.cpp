#include "services/platform/PlatformServiceFolders.h"

#include "services/log/Logger.h"
#include "services/platform/ExecutablePath.h"

#include "oslayer/KnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <string>

namespace Velmar {
namespace Services {
namespace PlatformService {

const QString VDT_FOLDER_NAME = QStringLiteral("Velmar Developer Tool");

namespace {

// The known-folder function first (it may be absent on older systems), then the older folder
// function, whose answer is taken in canonical form.
QString knownFolder(const oslayer::KNOWNFOLDERID& id, int csidl)
{
    std::u16string folder;
    if (oslayer::SHGetKnownFolderPathFunction function = oslayer::LookUpSHGetKnownFolderPath()) {
        if (function(id, 0, nullptr, folder) == oslayer::S_OK)
            return QString::fromStdU16String(folder);
    }
    if (oslayer::SHGetFolderPathW(csidl, folder) != oslayer::S_OK)
        return QString();
    return QFileInfo(QString::fromStdU16String(folder)).canonicalFilePath();
}

QString applicationFolder(const QString& knownFolderPath)
{
    return knownFolderPath + QDir::separator() + QCoreApplication::applicationName() + QDir::separator();
}

QString firstUsableEntry(QStandardPaths::StandardLocation location)
{
    for (const QString& entry : QStandardPaths::standardLocations(location))
        if (!entry.isEmpty())
            return entry;
    return QString();
}

// Whether the known folders answer `location`, a data or configuration location, as Windows has
// it: the local or roaming application-data folder, followed by the application's folder for the
// per-application kinds (the product's folders have no organisation folder in front). `folder`
// is empty when the known folder cannot be found.
bool knownFolderLocation(QStandardPaths::StandardLocation location, QString& folder)
{
    bool perApplication = true;
    switch (location) {
    case QStandardPaths::AppLocalDataLocation: // also DataLocation
    case QStandardPaths::ConfigLocation:
    case QStandardPaths::AppConfigLocation:
        folder = knownFolder(oslayer::FOLDERID_LocalAppData, oslayer::CSIDL_LOCAL_APPDATA);
        break;
    case QStandardPaths::AppDataLocation:
        folder = knownFolder(oslayer::FOLDERID_RoamingAppData, oslayer::CSIDL_APPDATA);
        break;
    case QStandardPaths::GenericDataLocation:
    case QStandardPaths::GenericConfigLocation:
        folder = knownFolder(oslayer::FOLDERID_LocalAppData, oslayer::CSIDL_LOCAL_APPDATA);
        perApplication = false;
        break;
    default:
        return false;
    }
    if (!folder.isEmpty() && perApplication)
        folder += QLatin1Char('/') + QCoreApplication::applicationName();
    return true;
}

} // namespace

QString commonAppDataPath()
{
    return applicationFolder(knownFolder(oslayer::FOLDERID_ProgramData, oslayer::CSIDL_COMMON_APPDATA));
}

QString localAppDataPath()
{
    return applicationFolder(knownFolder(oslayer::FOLDERID_LocalAppData, oslayer::CSIDL_LOCAL_APPDATA));
}

QString roamingAppDataPath()
{
    return applicationFolder(knownFolder(oslayer::FOLDERID_RoamingAppData, oslayer::CSIDL_APPDATA));
}

QString resourcesDirectory()
{
    return executableFolder();
}

QString pathToConfigurationFile()
{
    return localAppDataPath();
}

QString logDirectory()
{
    return localAppDataPath() + QStringLiteral("Logs") + QDir::separator();
}

QString clientLogFilename()
{
    return logDirectory() + QStringLiteral("Client_Log.txt");
}

QString bootstrapperLogFilename()
{
    return logDirectory() + QStringLiteral("Bootstrapper_Log.txt");
}

QString cloudSaveBackupPath()
{
    return localAppDataPath() + QStringLiteral("Subscription Cloud Save Backups");
}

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

QString vdtDirectory()
{
    return QDir::cleanPath(commonAppDataPath() + QStringLiteral("/..") + QStringLiteral("/") + VDT_FOLDER_NAME);
}

QString pluginsDirectory()
{
    return executableFolder() + QStringLiteral("/plugins");
}

QString webEngineApplicationCachePath(QString profile)
{
    return QStringLiteral("%1Velmar/QtWebEngine/%2/Application Cache").arg(localAppDataPath(), profile);
}

QString velmarERPath()
{
    return QStringLiteral("VelmarER.exe");
}

QString yarrocoreIniDirectory()
{
    QString folder = executableFolder();
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QDir::separator();
    return folder;
}

QString yarrocoreIniFilename()
{
    return yarrocoreIniDirectory() + QStringLiteral("YarroCore.ini");
}

QString getStandardLocation(QStandardPaths::StandardLocation location)
{
    QString entry;
    if (!knownFolderLocation(location, entry))
        entry = firstUsableEntry(location);
    if (entry.isEmpty())
        LOG_EVENT << "Failed to find standard direction location (" << static_cast<int>(location) << ")";
    return entry;
}

QString getStorageLocation(QStandardPaths::StandardLocation location)
{
    return firstUsableEntry(location);
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
