#include "services/settings/SettingsManager.h"

#include "oslayer/KnownFolders.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/session/SessionService.h"
#include "services/settings/Setting.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/ServerUserSettings.h"
#include "services/settings/SettingsKey.h"
#include "services/settings/XmlSettingsFormat.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QProcess>
#include <QTextCodec>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace Velmar {
namespace Services {

// The locks come before the singleton, so that they outlive it at exit.
std::shared_mutex SettingsManager::mLocalMachineSettingsLock;
std::shared_mutex SettingsManager::mLocalUserSettingsLock;
std::shared_mutex SettingsManager::mLocalPerAccountSettingsLock;
std::shared_mutex SettingsManager::mOverrideSettingsLock;
std::shared_mutex SettingsManager::mServerUserSettingsLock;
std::mutex SettingsManager::mQSettingsCallMutex;
QSet<QString> SettingsManager::mProductOverrideSettingsPrefixes;
// So do Qt's text codecs, which the singleton's last write of the settings files needs at exit:
// made here, they are not left to whichever file of the library first needs them during start-up.
[[maybe_unused]] static const bool sTextCodecsBeforeSingleton = QTextCodec::codecForName("UTF-8") != nullptr;
QScopedPointer<SettingsManager> SettingsManager::s_instance;

namespace {

// Keys of the settings whose key begins every per-product override setting of the core ini file.
const char* const kProductOverridePrefixes[] = {
    "OverrideDownloadPath", "OverrideDownloadSyncPackagePath", "OverrideCommerceProfile",
    "OverrideUseLegacyCatalog", "OverrideUseLegacyFriendsLimit", "OverrideEnableDLCUninstall",
    "OverrideMonitoredInstall", "OverrideMonitoredPlay", "OverrideExternalInstallDialog",
    "OverrideExternalPlayDialog", "OverridePartnerPlatform", "OverrideExecuteRegistryKey",
    "OverrideExecuteFilename", "OverrideInstallRegistryKey", "OverrideInstallFilename",
    "OverrideGameLauncherURL", "OverrideGameLauncherURLIntegration",
    "OverrideGameLauncherURLIdentityClientId", "OverrideGameLauncherSoftwareId", "OverrideVersion",
    "OverrideUpToDateStatus", "OverrideBuildIdentifier", "OverrideSalePrice",
    "OverrideBundleContents", "OverrideThumbnailUrl", "OverrideReleaseDate",
    "DisableTwitchBlacklist", "OverrideAchievementSet", "OverrideSNOFolder",
    "OverrideSNOUpdateCheck", "OverrideSNOScheduledTime", "OverrideSNOConfirmBuild",
    "OverrideLumoAPISetting",
};

bool readNothing(QIODevice&, QSettings::SettingsMap&)
{
    return true;
}

bool writeNothing(QIODevice&, const QSettings::SettingsMap&)
{
    return true;
}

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

std::shared_lock<std::shared_mutex> SettingsManager::lockInternalSettingsMap()
{
    return std::shared_lock<std::shared_mutex>(internalSettingsMaps().internal.lock);
}

const Setting* SettingsManager::findInInternalSettingsMap(const QString& key)
{
    const std::unique_ptr<InternalSettingsMap>& map = internalSettingsMaps().internal.map;
    return map ? map->value(SettingsKey(key), nullptr) : nullptr;
}

bool SettingsManager::getSettingByName(const QString& key, const Setting** result)
{
    if (!result)
        return false;
    const SettingsKey lowered(key);
    InternalSettingsMaps& maps = internalSettingsMaps();
    return findInMap(maps.override, lowered, result) || findInMap(maps.internal, lowered, result);
}

// ---- lifecycle ----

SettingsManager::SettingsManager()
    : QObject(nullptr)
{
    // 1. The settings files live in the machine's and the account's application-data folders.
    mSettingsFormat = QSettings::registerFormat(QStringLiteral("xml"), &readStoreFile,
                                                &writeXmlSettingsFile, Qt::CaseSensitive);
    QSettings::setPath(mSettingsFormat, QSettings::SystemScope,
                       QString::fromStdString(
                           oslayer::KnownFolderLocation(oslayer::CSIDL_COMMON_APPDATA)));
    QSettings::setPath(mSettingsFormat, QSettings::UserScope,
                       QString::fromStdString(oslayer::KnownFolderLocation(oslayer::CSIDL_APPDATA)));
    // The override store keeps its values in memory. Its format reads and writes nothing, and its
    // file lies below the null device, where no file (nor lock file) can ever be made: a store
    // with changes tries to write itself when it is synced or deleted.
    mOverrideFormat = QSettings::registerFormat(QStringLiteral("xml"), &readNothing, &writeNothing,
                                                Qt::CaseSensitive);
    QSettings::setPath(mOverrideFormat, QSettings::SystemScope, QProcess::nullDevice());
    // 2.-4. Stores, cache, session and keys start empty; the locks live with the process.
}

SettingsManager::~SettingsManager()
{
    // Each store writes its pending changes as it goes.
    for (Setting::Scope scope : {Setting::Override, Setting::LocalPerAccount, Setting::LocalUser,
                                 Setting::LocalMachine})
        replaceStore(scope, nullptr);
}

void SettingsManager::init(const QString& coreIniPath)
{
    // 1.
    if (s_instance)
        return;
    // 2.
    updateOverrideYarroCorePath(coreIniPath);
    // 3.
    s_instance.reset(new SettingsManager());
    SettingsManager* manager = s_instance.data();
    // 4.
    manager->loadLocalMachineSettings();
    manager->loadLocalPerAccountSettings();
    manager->loadOverrideSettings();
    manager->importSecureSettings();
    manager->importOldSettings(true, false);
    manager->initServerUserSettings();
    // 5.
    if (readSetting(SETTING_FIRSTTIMESTARTED).toString().isEmpty())
        writeSetting(SETTING_FIRSTTIMESTARTED,
                     Variant(QDateTime::currentDateTime().toString(
                         QStringLiteral("yyyy-MM-ddThh:mm:ssZ"))));
    // 6.
    if (Session::SessionService* sessions = Session::SessionService::instance())
        connect(sessions, SIGNAL(userOnlineAllChecksCompleted(bool, Velmar::Services::Session::SessionRef)),
                manager, SLOT(initServerUserSettings()));
    else
        LOG_ERROR << "No session service: server-side user settings are not renewed at login";
    // 7.
    for (const char* prefix : kProductOverridePrefixes)
        mProductOverrideSettingsPrefixes.insert(QString::fromLatin1(prefix));
    // 8. Remember-me and two-factor cookies saved before this installation are not used.
    const Session::SessionRef session = Session::SessionService::currentSession();
    const unsigned long long installed = readSetting(SETTING_INSTALLTIMESTAMP, session);
    const unsigned long long remembered = readSetting(SETTING_REMEMBERME_TFA_TIMESTAMP, session);
    if (installed > remembered) {
        const Variant invalid(QStringLiteral("invalid"));
        writeSetting(SETTING_REMEMBER_ME_INT, invalid);
        writeSetting(SETTING_REMEMBER_ME_PROD, invalid);
        writeSetting(SETTING_TFAID_INT, invalid);
        writeSetting(SETTING_TFAID_PROD, invalid);
    }
}

SettingsManager* SettingsManager::instance()
{
    return s_instance.data();
}

bool SettingsManager::isInitialized()
{
    return !s_instance.isNull();
}

bool SettingsManager::isLoaded()
{
    return !s_instance.isNull();
}

void SettingsManager::free()
{
    if (s_instance)
        s_instance->sync();
}

void SettingsManager::onLogout()
{
    sync();
    unloadLocalUserSettings();
    std::unique_lock<std::shared_mutex> write(mServerUserSettingsLock);
    delete mServerUserSettings;
    mServerUserSettings = nullptr;
}

void SettingsManager::loadingFinished()
{
    emit settingsLoaded();
}

void SettingsManager::savingFinished()
{
    emit settingsSaved();
}

// ---- the override store ----

QList<const Setting*> SettingsManager::overrideDefinitions()
{
    GuardedSettingsMap& guarded = internalSettingsMaps().override;
    std::shared_lock<std::shared_mutex> read(guarded.lock);
    return guarded.map ? guarded.map->values() : QList<const Setting*>();
}

QList<QPair<Setting::Scope, QString>> SettingsManager::keysEncipheredWith(
    Setting::Encryption encryption)
{
    QList<QPair<Setting::Scope, QString>> keys;
    GuardedSettingsMap& guarded = internalSettingsMaps().internal;
    std::shared_lock<std::shared_mutex> read(guarded.lock);
    if (guarded.map)
        for (const Setting* definition : qAsConst(*guarded.map))
            if (definition->encryption() == encryption)
                keys.append({definition->scope(), definition->name()});
    // The map's order changes from process to process; whoever hears the removals hears them in
    // one order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// ---- server-side user settings ----

bool SettingsManager::areServerUserSettingsLoaded()
{
    SettingsManager* manager = instance();
    if (!manager)
        return false;
    std::shared_lock<std::shared_mutex> read(mServerUserSettingsLock);
    return manager->mServerUserSettings && manager->mServerUserSettings->isLoaded();
}

void SettingsManager::registerServerUserSetting(const Setting& definition)
{
    mServerUserSettingsDefinitions.insert(definition.name(), &definition);
}

void SettingsManager::initServerUserSettings()
{
    std::unique_lock<std::shared_mutex> write(mServerUserSettingsLock);
    // 1.
    const Session::SessionRef session = Session::SessionService::currentSession();
    // 2.
    if (mServerUserSettings) {
        if (mServerUserSettings->session() == session)
            return;
        delete mServerUserSettings;
        mServerUserSettings = nullptr;
    }
    // 3.
    for (const QString& key :
         {ServerUserSettings::EnableLumoForAllGamesKey, ServerUserSettings::EnableCloudSavesKey,
          ServerUserSettings::EnableTelemetryKey, ServerUserSettings::FavoriteProductIdsKey,
          ServerUserSettings::HiddenProductIdsKey, ServerUserSettings::BroadcastTokenKey,
          ServerUserSettings::OthOfferKey, ServerUserSettings::ShowVelmarAfterGameplayKey}) {
        const Setting* definition = nullptr;
        if (getSettingByName(key, &definition))
            registerServerUserSetting(*definition);
    }
    // 4.
    mServerUserSettings = new ServerUserSettings::ServerUserSettingsManager(session, this);
    connect(mServerUserSettings, &ServerUserSettings::ServerUserSettingsManager::loaded, this,
            &SettingsManager::serverUserSettingsLoaded);
    connect(mServerUserSettings, &ServerUserSettings::ServerUserSettingsManager::valueChanged, this,
            &SettingsManager::serverUserValueChanged);
}

void SettingsManager::serverUserValueChanged(QString key, QVariant value, bool fromServer)
{
    if (!fromServer)
        return;
    const Setting* definition = nullptr;
    {
        std::shared_lock<std::shared_mutex> read(mServerUserSettingsLock);
        definition = mServerUserSettingsDefinitions.value(key, nullptr);
    }
    if (definition)
        emit settingChanged(definition->name(), Variant(value));
}

// ---- product override keys ----

bool SettingsManager::isProductOverrideSetting(const QString& key) const
{
    for (const QString& prefix : mProductOverrideSettingsPrefixes)
        if (key.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return false;
}

bool SettingsManager::isProductOverrideSetting(const Setting& definition) const
{
    return isProductOverrideSetting(definition.name());
}

} // namespace Services
} // namespace Velmar
