#pragma once

#include "services/session/AbstractSession.h"
#include "services/settings/Setting.h"
#include "services/settings/Variant.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QScopedPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <shared_mutex>

class QFile;
class QNetworkCookie;

namespace Velmar {
namespace Services {

class CoreIniPass;

namespace ServerUserSettings {
class ServerUserSettingsManager;
}

// The process-wide owner of the setting stores: the machine file, the Windows-account file, the
// logged-in user's file and the in-memory override store, with one read-write lock each. Values
// are read and written through the free functions at the end of this header; the manager also
// keeps the files readable and writable (repairing their permissions through the privileged
// service) and holds the name registry through which a key given as text finds its definition.
class SettingsManager : public QObject {
    Q_OBJECT

public:
    ~SettingsManager() override;

    // ---- lifecycle and stores ----

    // Makes the singleton and loads every store; does nothing when the singleton exists.
    static void init(const QString& coreIniPath);
    // Null before init.
    static SettingsManager* instance();
    static bool isInitialized();
    static bool isLoaded();
    // Syncs the singleton when it exists; the singleton stays.
    static void free();

    // The store of a scope (null for ServerUser, 4 and unknown scopes, and for an absent store).
    // The pointer is valid only while nothing switches stores: callers outside the manager use it
    // from the thread that also loads and unloads them.
    QSettings* settingsFor(Setting::Scope scope) const;

    void loadLocalMachineSettings();
    void loadLocalPerAccountSettings();
    // Switches the user store to the session's, unless it is the loaded session's already.
    void loadLocalUserSettings(Session::SessionRef session);
    void unloadLocalUserSettings();
    // Probes the scope's file and repairs its permissions when it cannot be read or written.
    void ensureReadWritePermission(Setting::Scope scope);
    // Writes every changed file store; reports a failing Windows-account store once per process.
    void sync();

    // The in-memory store whose values win over every scope; filled from the core ini file.
    void loadOverrideSettings();
    void unloadOverrideSettings();
    // Reads the per-product entries of the core ini file again (the manager's own prefixes).
    void reloadProductOverrideSettings();
    // The core ini file that later loads read; empty for its default place beside the program.
    static void updateOverrideYarroCorePath(const QString& path);
    // The core ini file that loads read now.
    static QString overrideYarroCorePath();

    static bool areServerUserSettingsLoaded();
    bool isProductOverrideSetting(const QString& key) const;
    bool isProductOverrideSetting(const Setting& definition) const;
    // Environments that have user stores beside the loaded user store; empty without one.
    QStringList activeMachineEnvironments() const;

    // Where a user store's name comes from: the session's account user id. Replaceable so that
    // a host (or a test) can answer for sessions that the session service does not know.
    using UserIdLookup = std::function<QString(const Session::SessionRef&)>;
    static void setUserIdLookup(UserIdLookup lookup);

    // ---- value encryption ----

    // `output` receives the cipher text (or plain bytes); false with NoEncryption or on failure.
    static bool encrypt(Setting::Encryption encryption, QByteArray& output,
                        const QByteArray& input);
    static bool decrypt(Setting::Encryption encryption, QByteArray& output,
                        const QByteArray& input);
    // Makes the machine-bound key once per process.
    static void checkUpdateEncryptionKey();
    // Loads the account's AES-256 key, or makes and stores one when the account has none.
    static void checkUpdateEncryptionKeyAES256();
    // Moves the remembered user name from the machine-bound cipher to the AES-256 one.
    void importSecureSettings();

    // ---- reads and writes ----

    // The value a read yields: override store, the scope's store, then the default; encrypted
    // values deciphered.
    static QVariant get(const Setting& definition);
    // As get, but a deciphered value comes back as its plain bytes read as Latin-1.
    static QVariant getAsAscii(const Setting& definition);
    // False when the value cannot be converted to the declared type, or when no store can take
    // it; an unchanged value is no failure.
    static bool set(const Setting& definition, const QVariant& value);
    // True when the key was removed from a store.
    static bool unset(const Setting& definition);
    // The raw stored value (the default when the store lacks the key; null without a store).
    QVariant internalGet(const Setting& definition) const;
    // True when something changed.
    bool internalSet(const Setting& definition, const QVariant& value);
    // Whether a value was set rather than defaulted.
    bool isSettingSpecified(const Setting& definition) const;

    // ---- defaults computed while the definitions are built ----

    // "HotKey": Shift+F1 (Qt::Key_F1 with Qt::ShiftModifier, virtual key 0x70) in the 64-bit form
    // of InGameHotKey.
    static quint64 inGameHotkeyDefault();
    // "PinHotKey": Shift+F2 (Qt::Key_F2 with Qt::ShiftModifier, virtual key 0x71).
    static quint64 pinHotkeyDefault();
    // "CacheDir": the machine storage folder followed by "DownloadCache".
    static QString downloadCacheDefault();
    // "DownloadInPlaceDir": the Program Files folder moved to the drive of the current directory.
    static QString downloadInPlaceDefault();
    // The same from the two texts: when both carry a drive and the drives differ, the current
    // directory's drive replaces the text before the folder's first ":"; then "Velmar Games" is
    // appended with the native separator.
    static QString downloadInPlaceDefault(const QString& programFilesFolder,
                                          const QString& currentFolder);

    // ---- the name registry ----

    // One map for definitions of scope Override, one for all others. Keys are compared without
    // case; a later definition under a key replaces the earlier one. Safe from any thread, during
    // static initialisation and at exit too.
    static void addToInternalSettingsMap(const QString& key, const Setting* definition);
    static void addToInternalSettingsOverrideMap(const QString& key, const Setting* definition);
    // Removes the key's entry; with `definition`, only when the entry is that definition.
    static void removeFromInternalSettingsMap(const QString& key,
                                              const Setting* definition = nullptr);
    static void removeFromInternalSettingsOverrideMap(const QString& key,
                                                      const Setting* definition = nullptr);
    // The override map first, then the other; false when neither holds the key or `result` is null.
    static bool getSettingByName(const QString& key, const Setting** result);

signals:
    void settingsLoaded();
    void serverUserSettingsLoaded();
    void settingsSaved();
    void settingChanged(QString key, Velmar::Services::Variant value);
    void settingError(QString error);
    void writeSettingFailed(QString key, QString error);
    void localPerAccountSettingFileError(QString file, QString error, bool readable, bool writable,
                                         uint readError, uint writeError, QString attributes,
                                         QString permissions);

public slots:
    void onLogout();
    void reportSettingFileError(QString file, QString error, bool readable, bool writable,
                                uint readError, uint writeError, QString attributes,
                                QString permissions);
    void loadingFinished();
    void savingFinished();
    void initServerUserSettings();
    void serverUserValueChanged(QString key, QVariant value, bool fromServer);

private:
    SettingsManager();

    // What a store write did; a missing store is told apart from an unchanged value so that a
    // write that lands nowhere is reported.
    enum class StoreResult { Changed, Unchanged, NoStore };
    StoreResult storeValue(const Setting& definition, const QVariant& value);
    StoreResult storeServerUserValue(const Setting& definition, const QVariant& value);

    void registerServerUserSetting(const Setting& definition);
    void importOldSettings(bool skipUserSettings, bool deleteOldFiles);

    // ---- values that are each account's own ----
    // The machine's settings file is open to every account, so what decides where an account's
    // client downloads, whether it opens local servers, what it starts with or downloads, and who
    // its user is, is read from the account's own store first (SettingsManagerAccountValues.cpp).
    // The scope whose store a definition's value is written to and removed from.
    static Setting::Scope storedScope(const Setting& definition);
    // Whether the definition is one of those: its stored value is compared and read in the
    // account's own file alone, never in the files that the store falls back to.
    static bool isAccountOwned(const Setting& definition);
    // For such a definition: true, with `value` the account's own value, else what the machine's
    // files may give, else the default (invalid without an account store). False for any other
    // definition, which is read by its scope.
    bool accountOwnedValue(const Setting& definition, QVariant& value) const;
    // An account's value written to its own store takes the copy of earlier versions out of the
    // machine's store, where every account could read it.
    void forgetMachineCopy(const Setting& definition);
    // The stores' read function: the file format's, less the values above when another account
    // than the administrators and this one can change the file.
    static bool readStoreFile(QIODevice& device, QSettings::SettingsMap& map);
    // Whether a machine-wide file, judged on the descriptor it is read through, may give the values
    // above: only the administrators can change it.
    static bool givesAccountValues(const QFile& file);
    // The one warning, per file and process, that a machine-wide file's values above are ignored.
    static void warnAccountValuesIgnored(const QString& file);
    // A copy of a value that shares no text with the store it came from.
    static QVariant detached(const QVariant& value);
    QVariant decipheredValue(const Setting& definition, bool asLatin1);
    static bool crypt(bool encipher, Setting::Encryption encryption, QByteArray& output,
                      const QByteArray& input);

    QSettings* makeFileStore(QSettings::Scope scope, const QString& application) const;
    // Routes Qt's own deferred sync of a changed store through syncStore, under the store's locks.
    void watchDeferredSync(QSettings* store, Setting::Scope scope);
    // A copy of the store's file name (sharing no text with the store); empty without a store.
    QString storeFileName(Setting::Scope scope) const;
    void replaceStore(Setting::Scope scope, QSettings* store);
    static void deleteStore(QSettings* store);
    void repairIfUnusable(Setting::Scope scope);
    void syncStore(Setting::Scope scope);
    void reportSyncFailure(const QString& fileName, QSettings::Status status);

    // ---- the core ini file ----
    // Each pass (load, reload) reads the file through one `CoreIniPass`, which reads and parses
    // it once; a later pass reads it again.
    // One lookup: the value's length, or -1 when the file, section or key is missing; `value`
    // gets the value (empty when missing).
    int legacyINIpreferenceGet(CoreIniPass& file, const QString& section, const QString& key,
                               QString& value);
    // Every key of the file that names a setting and has a value in `section` overrides it.
    void legacyINIBySection(CoreIniPass& file, const QString& section);
    // Every "<prefix>::<name>=value" entry, wherever it stands, becomes an override definition.
    void legacyINIPaths(CoreIniPass& file, const QString& prefix);
    // The fixed pairs read before the command line (`beforeArguments`) or after everything else.
    void applyCoreIniPairs(CoreIniPass& file, bool beforeArguments);
    void applyEnvironmentNameArgument();
    // A copy of the override name map's definitions, taken under its read lock.
    static QList<const Setting*> overrideDefinitions();
    // The scope and name of every definition of the non-override name map enciphered with
    // `encryption`, stored or not, taken under its read lock, in order of scope and name.
    static QList<QPair<Setting::Scope, QString>> keysEncipheredWith(Setting::Encryption encryption);
    // Removes the key from the scope's store and announces the change; false without a store.
    // Without `whenAbsent`, a key that the store does not hold is neither removed nor announced
    // (false).
    static bool removeStoredValue(Setting::Scope scope, const QString& key, bool whenAbsent);

    // The non-override name map's read lock, which the legacy import holds across its walk, and a
    // lookup in that map alone (the caller holds the lock).
    static std::shared_lock<std::shared_mutex> lockInternalSettingsMap();
    static const Setting* findInInternalSettingsMap(const QString& key);

    // The store member of a scope and the lock that guards it; null for scopes without a store.
    static QSettings* SettingsManager::*storeMember(Setting::Scope scope);
    static std::shared_mutex* lockFor(Setting::Scope scope);

    QSettings::Format mSettingsFormat;
    QSettings::Format mOverrideFormat;
    QSettings* mLocalMachineSettings = nullptr;
    QSettings* mLocalUserSettings = nullptr;
    QSettings* mLocalPerAccountSettings = nullptr;
    QSettings* mOverrideSettings = nullptr;
    ServerUserSettings::ServerUserSettingsManager* mServerUserSettings = nullptr;
    QHash<QString, const Setting*> mServerUserSettingsDefinitions;
    Session::SessionRef mLoadedSession;
    QByteArray mEVPKey;
    QByteArray mAES256Key;

    static QScopedPointer<SettingsManager> s_instance;
    // One lock per store, never two at once. Standard locks (visible to ThreadSanitizer) that live
    // as long as the process, so that a late reader never meets a deleted lock.
    static std::shared_mutex mLocalMachineSettingsLock;
    static std::shared_mutex mLocalUserSettingsLock;
    static std::shared_mutex mLocalPerAccountSettingsLock;
    static std::shared_mutex mOverrideSettingsLock;
    static std::shared_mutex mServerUserSettingsLock;
    // Held around every call into a settings store object, inside the store's own lock. A store
    // object is not safe for concurrent calls, and the stores share Qt's objects of their common
    // fallback files, whose own locks ThreadSanitizer cannot see.
    static std::mutex mQSettingsCallMutex;
    static QSet<QString> mProductOverrideSettingsPrefixes;
};

// ---- the setting functions through which the whole system reads and writes settings ----
// A non-null session first switches the user store to that session's; a null one uses whichever
// user store is loaded. Reads always yield a value; a failed write is logged and dropped.

Variant readSetting(const Setting& definition, Session::SessionRef session = Session::SessionRef());
// Null for a key that names no definition; the key is matched without case.
Variant readSetting(const QString& key, Session::SessionRef session = Session::SessionRef());
Variant readSettingAsAscii(const Setting& definition,
                           Session::SessionRef session = Session::SessionRef());
void writeSetting(const Setting& definition, const Variant& value,
                  Session::SessionRef session = Session::SessionRef());
void reset(const Setting& definition, Session::SessionRef session = Session::SessionRef());
bool isDefault(const Setting& definition, Session::SessionRef session = Session::SessionRef());
void deleteSetting(const Setting& definition, Session::SessionRef session = Session::SessionRef());
bool isSettingSupported(const QString& key, Session::SessionRef session = Session::SessionRef());
// Stores the cookie as "value||domain||expiry||path"; the remember-me and two-factor cookies also
// stamp "RememberMeTFATimestamp" with the trusted time.
void saveCookieToSetting(const Setting& definition, const QNetworkCookie& cookie);

} // namespace Services
} // namespace Velmar
