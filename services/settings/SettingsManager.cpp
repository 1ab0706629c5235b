#include "services/settings/SettingsManager.h"

#include "oslayer/KnownFolders.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/settings/Setting.h"
#include "services/settings/SettingsKey.h"

#include <QDir>
#include <QHash>

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace Velmar {
namespace Services {

namespace {

using InternalSettingsMap = QHash<SettingsKey, const Setting*>;

// One map and the lock that guards it; the map exists only while it has entries.
struct GuardedSettingsMap {
    std::shared_mutex lock;
    std::unique_ptr<InternalSettingsMap> map;
};

struct InternalSettingsMaps {
    GuardedSettingsMap internal;
    GuardedSettingsMap override;
};

// Made on first use (thread-safely, by the language) and never destroyed: definitions of any
// translation unit enter during static initialisation and leave at exit, in an order that no
// file controls, and run-time definitions come and go on any thread.
InternalSettingsMaps& internalSettingsMaps()
{
    static InternalSettingsMaps* const maps = new InternalSettingsMaps();
    return *maps;
}

void addToMap(GuardedSettingsMap& guarded, const QString& key, const Setting* definition)
{
    std::unique_lock<std::shared_mutex> guard(guarded.lock);
    std::unique_ptr<InternalSettingsMap>& map = guarded.map;
    if (!map)
        map = std::make_unique<InternalSettingsMap>();
    map->insert(SettingsKey(key), definition);
}

void removeFromMap(GuardedSettingsMap& guarded, const QString& key, const Setting* definition)
{
    std::unique_lock<std::shared_mutex> guard(guarded.lock);
    std::unique_ptr<InternalSettingsMap>& map = guarded.map;
    if (!map)
        return;
    const auto entry = map->find(SettingsKey(key));
    if (entry == map->end() || (definition && entry.value() != definition))
        return;
    map->erase(entry);
    // The last definition gone: the map goes with it (under the lock, so a lookup on another
    // thread sees either the entry or no map).
    if (map->isEmpty())
        map.reset();
}

bool findInMap(GuardedSettingsMap& guarded, const SettingsKey& key, const Setting** result)
{
    std::shared_lock<std::shared_mutex> guard(guarded.lock);
    const std::unique_ptr<InternalSettingsMap>& map = guarded.map;
    if (!map)
        return false;
    const auto entry = map->constFind(key);
    if (entry == map->constEnd())
        return false;
    *result = entry.value();
    return true;
}

} // namespace

quint64 SettingsManager::inGameHotkeyDefault()
{
    return Q_UINT64_C(0x0300003000000070);
}

quint64 SettingsManager::pinHotkeyDefault()
{
    return Q_UINT64_C(0x0300003100000071);
}

QString SettingsManager::downloadCacheDefault()
{
    return PlatformService::machineStoragePath() + QStringLiteral("DownloadCache");
}

QString SettingsManager::downloadInPlaceDefault()
{
    std::u16string programFiles;
    if (oslayer::SHGetFolderPathW(oslayer::CSIDL_PROGRAM_FILES, programFiles) != oslayer::S_OK)
        programFiles.clear();
    return downloadInPlaceDefault(QString::fromStdU16String(programFiles), QDir::currentPath());
}

QString SettingsManager::downloadInPlaceDefault(const QString& programFilesFolder,
                                                const QString& currentFolder)
{
    QString path = programFilesFolder;
    const int folderColon = path.indexOf(QLatin1Char(':'));
    const int currentColon = currentFolder.indexOf(QLatin1Char(':'));
    // Paths without a drive (every path on Linux) keep their folder as it is.
    if (folderColon >= 0 && currentColon >= 0
        && path.leftRef(folderColon) != currentFolder.leftRef(currentColon))
        path = currentFolder.left(currentColon) + path.mid(folderColon);
    return path + QDir::separator() + QStringLiteral("Velmar Games");
}

void SettingsManager::addToInternalSettingsMap(const QString& key, const Setting* definition)
{
    addToMap(internalSettingsMaps().internal, key, definition);
}

void SettingsManager::addToInternalSettingsOverrideMap(const QString& key,
                                                       const Setting* definition)
{
    addToMap(internalSettingsMaps().override, key, definition);
}

void SettingsManager::removeFromInternalSettingsMap(const QString& key, const Setting* definition)
{
    removeFromMap(internalSettingsMaps().internal, key, definition);
}

void SettingsManager::removeFromInternalSettingsOverrideMap(const QString& key,
                                                            const Setting* definition)
{
    removeFromMap(internalSettingsMaps().override, key, definition);
}

bool SettingsManager::getSettingByName(const QString& key, const Setting** result)
{
    if (!result)
        return false;
    const SettingsKey lowered(key);
    InternalSettingsMaps& maps = internalSettingsMaps();
    return findInMap(maps.override, lowered, result) || findInMap(maps.internal, lowered, result);
}

} // namespace Services
} // namespace Velmar
