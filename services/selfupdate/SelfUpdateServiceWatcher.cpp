// The core ini watcher: the file while it exists, else its folder until it appears; each change
// reloads the override settings and applies a changed check interval at once.
#include "services/selfupdate/SelfUpdateService.h"

#include "services/selfupdate/SelfUpdateLog.h"

#include "services/platform/PlatformServiceFolders.h"
#include "services/settings/SettingsManager.h"

#include <QFileInfo>

namespace Velmar {
namespace Services {

namespace {

// As the path reads in the log: with Windows separators.
QString logged(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString coreIniFile()
{
    return PlatformService::yarrocoreIniFilename();
}

QString coreIniFolder()
{
    return PlatformService::yarrocoreIniDirectory();
}

} // namespace

void SelfUpdateService::startYarroCoreFileWatcher()
{
    mCoreIniWatcherStarted = true;
    const QString file = coreIniFile();
    SU_EVENT << "Attempting to monitor for changes to: " << logged(file);
    if (mCoreIniWatcher.files().contains(file) || mCoreIniWatcher.addPath(file)) {
        connect(&mCoreIniWatcher, &QFileSystemWatcher::fileChanged, this,
                &SelfUpdateService::onYarroCoreWatcherFileChanged, Qt::UniqueConnection);
        SU_EVENT << "YarroCore.ini watcher started.  Monitoring for changes to: " << logged(file);
    } else {
        startYarroCoreDirectoryWatcher();
    }
}

void SelfUpdateService::startYarroCoreDirectoryWatcher()
{
    const QString folder = coreIniFolder();
    if (mCoreIniWatcher.directories().contains(folder) || mCoreIniWatcher.addPath(folder)) {
        SU_EVENT << "No YarroCore.ini found, monitoring directory: " << logged(folder);
        connect(&mCoreIniWatcher, &QFileSystemWatcher::directoryChanged, this,
                &SelfUpdateService::onYarroCoreWatcherDirectoryChanged, Qt::UniqueConnection);
    }
}

void SelfUpdateService::onYarroCoreWatcherFileChanged(const QString& path)
{
    SU_EVENT << "File changed: " << logged(path);
    const QString file = coreIniFile();
    if (QFileInfo::exists(file)) {
        // A file replaced by a rename is a new file: the watch on the old one has gone with it.
        if (!mCoreIniWatcher.files().contains(file))
            mCoreIniWatcher.addPath(file);
        reloadYarroCoreSettings();
        return;
    }
    SU_EVENT << "YarroCore.ini was removed.";
    mCoreIniWatcher.removePath(file);
    startYarroCoreDirectoryWatcher();
}

void SelfUpdateService::onYarroCoreWatcherDirectoryChanged(const QString& path)
{
    SU_EVENT << "Directory changed: " << logged(path);
    if (!QFileInfo::exists(coreIniFile()))
        return;
    const QString folder = coreIniFolder();
    SU_EVENT << "YarroCore.ini file detected, shutting down directory watcher: " << logged(folder);
    mCoreIniWatcher.removePath(folder);
    reloadYarroCoreSettings();
    startYarroCoreFileWatcher();
}

void SelfUpdateService::reloadYarroCoreSettings()
{
    SU_EVENT << "Reloading YarroCore.ini settings.";
    if (SettingsManager::instance())
        SettingsManager::instance()->loadOverrideSettings();
    startUpdateCheckTimer();
}

} // namespace Services
} // namespace Velmar
