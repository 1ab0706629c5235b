#pragma once
// PlatformService: the product's folders and well-known files.

#include <QStandardPaths>
#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The developer tool's folder name, beside the application's ProgramData folder.
extern const QString VDT_FOLDER_NAME;

// Known folder + separator + application name + separator. When neither folder function answers,
// the folder part is empty and the text starts with the separator.
QString commonAppDataPath();
QString localAppDataPath();
QString roamingAppDataPath();

// The running executable's folder, without a trailing separator.
QString resourcesDirectory();
QString pathToConfigurationFile();
QString logDirectory();
QString clientLogFilename();
QString bootstrapperLogFilename();
QString cloudSaveBackupPath();

// The machine-wide storage folder: the ProgramData folder as the older folder function reports
// it, followed by "Velmar" and a separator. When the folder cannot be obtained its part is empty
// and the text starts with the separator.
QString machineStoragePath();

QString vdtDirectory();
QString pluginsDirectory();
QString webEngineApplicationCachePath(QString profile);
QString velmarERPath();
QString yarrocoreIniDirectory();
QString yarrocoreIniFilename();

// The first usable entry of Qt's standard paths; for the data and config locations without the
// organisation folder. Empty (logged) when there is none.
QString getStandardLocation(QStandardPaths::StandardLocation location);
// The first usable entry unchanged.
QString getStorageLocation(QStandardPaths::StandardLocation location);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
