// The settings manager's value operations: the layered lookup, the deciphering read, the
// enciphering write and the removal of a stored value.

#include "services/settings/SettingsManager.h"

#include "services/settings/DeclaredTypeConversion.h"
#include "services/settings/ServerUserSettings.h"

#include <mutex>
#include <shared_mutex>

namespace Velmar {
namespace Services {

namespace {

QVariant defaultOf(const Setting& definition)
{
    return definition.defaultValue().toQVariant();
}

bool isFileOrOverrideScope(Setting::Scope scope)
{
    return scope == Setting::LocalMachine || scope == Setting::LocalPerAccount
           || scope == Setting::LocalUser || scope == Setting::Override;
}

// The stored form of an enciphered value: the cipher text in lower-case hexadecimal.
QString cipherText(Setting::Encryption encryption, const QByteArray& plain)
{
    QByteArray cipher;
    SettingsManager::encrypt(encryption, cipher, plain);
    return QString::fromLatin1(cipher.toHex());
}

// Deciphered bytes in the declared type. Text is decoded over the bytes' whole length: a value
// may hold zero bytes (the account's AES-256 key does), and QVariant's own conversion of a byte
// array to text would stop at the first one.
QVariant plainValue(const Setting& definition, const QByteArray& plain, bool asLatin1)
{
    QVariant value = definition.type() == Variant::String
                         ? QVariant(QString::fromUtf8(plain.constData(), plain.size()))
                         : QVariant(plain);
    if (!convertToDeclaredType(value, definition.type()))
        return defaultOf(definition);
    if (asLatin1)
        return QString::fromLatin1(plain.constData(), plain.size());
    return value;
}

} // namespace

// Qt counts the store's references inside its own library, where ThreadSanitizer cannot see them;
// values that cross the store's lock are therefore copied under it, and the store's own copies are
// only ever touched under it.
QVariant SettingsManager::detached(const QVariant& value)
{
    if (value.type() != QVariant::String)
        return value;
    const QString text = value.toString();
    return QVariant(QString(text.constData(), text.size()));
}

QVariant SettingsManager::get(const Setting& definition)
{
    SettingsManager* manager = instance();
    return manager ? manager->decipheredValue(definition, false) : defaultOf(definition);
}

QVariant SettingsManager::getAsAscii(const Setting& definition)
{
    SettingsManager* manager = instance();
    return manager ? manager->decipheredValue(definition, true) : defaultOf(definition);
}

QVariant SettingsManager::decipheredValue(const Setting& definition, bool asLatin1)
{
    // The account's key first: when it has to be made, the values enciphered with the lost one
    // leave their store before the raw value is read.
    if (definition.encryption() == Setting::EncryptedAES256)
        checkUpdateEncryptionKeyAES256();
    // 1. The raw value; invalid only when the scope's store is absent.
    const QVariant raw = internalGet(definition);
    // 2.
    if (!raw.isValid())
        return defaultOf(definition);
    // 4. Plain settings, and encrypted ones stored in another type, come back as stored.
    if (definition.encryption() == Setting::NoEncryption || raw.type() != QVariant::String)
        return raw;
    // 3.
    QByteArray plain;
    if (decrypt(definition.encryption(), plain, QByteArray::fromHex(raw.toString().toLatin1())))
        return plainValue(definition, plain, asLatin1);
    // Not deciphered (another machine's key, plain text, a damaged file): the enciphered default
    // replaces the stored value, so that the next read deciphers.
    QVariant fallback = defaultOf(definition);
    if (convertToDeclaredType(fallback, definition.type()))
        internalSet(definition, cipherText(definition.encryption(), defaultOf(definition).toByteArray()));
    return defaultOf(definition);
}

QVariant SettingsManager::internalGet(const Setting& definition) const
{
    const QString& key = definition.name();
    const QVariant fallback = defaultOf(definition);
    // 1. The override store wins over every scope.
    {
        std::shared_lock<std::shared_mutex> read(mOverrideSettingsLock);
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        if (mOverrideSettings && mOverrideSettings->contains(key)) {
            const QVariant value = mOverrideSettings->value(key, fallback);
            if (value.isValid())
                return detached(value);
        }
    }
    // A read-only setting is never written to a store: one found in a file (the machine's is open
    // to every account) would be whatever another account put there, and these settings say where
    // the program connects and what it downloads. Only the override store and the default count.
    if (definition.mutability() == Setting::ReadOnly)
        return fallback;
    QVariant accountValue;
    if (accountOwnedValue(definition, accountValue))
        return accountValue;
    // 2. By scope.
    const Setting::Scope scope = definition.scope();
    if (isFileOrOverrideScope(scope)) {
        std::shared_lock<std::shared_mutex> read(*lockFor(scope));
        const QSettings* store = settingsFor(scope);
        if (!store)
            return QVariant();
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        const QVariant value = store->value(key, fallback);
        return detached(value);
    }
    if (scope == Setting::ServerUser) {
        std::shared_lock<std::shared_mutex> read(mServerUserSettingsLock);
        return mServerUserSettings ? mServerUserSettings->get(key, fallback) : QVariant(0);
    }
    return QVariant();
}

bool SettingsManager::set(const Setting& definition, const QVariant& value)
{
    // 1.
    QVariant stored = value;
    if (!convertToDeclaredType(stored, definition.type()))
        return false;
    // 2.
    if (definition.encryption() != Setting::NoEncryption)
        stored = cipherText(definition.encryption(), value.toByteArray());
    // 3. A write that lands in no store is a failure the caller logs, not a silent loss.
    SettingsManager* manager = instance();
    if (!manager)
        return false;
    const StoreResult result = manager->storeValue(definition, stored);
    if (result == StoreResult::NoStore)
        return false;
    if (result == StoreResult::Changed)
        emit manager->settingChanged(definition.name(), Variant(value));
    // 4.
    return true;
}

bool SettingsManager::internalSet(const Setting& definition, const QVariant& value)
{
    return storeValue(definition, value) == StoreResult::Changed;
}

SettingsManager::StoreResult SettingsManager::storeValue(const Setting& definition,
                                                         const QVariant& value)
{
    // 1. Read-only settings take the value as their in-memory default.
    if (definition.mutability() == Setting::ReadOnly) {
        const_cast<Setting&>(definition).updateDefaultValue(Variant(value));
        return StoreResult::Changed;
    }
    // 2.
    const Setting::Scope scope = storedScope(definition);
    if (scope == Setting::ServerUser)
        return storeServerUserValue(definition, value);
    if (!isFileOrOverrideScope(scope))
        return StoreResult::NoStore;
    ensureReadWritePermission(scope);
    StoreResult result = StoreResult::Unchanged;
    {
        // Compared and stored under one write lock, so that two writers of one key cannot both
        // announce a change.
        std::unique_lock<std::shared_mutex> write(*lockFor(scope));
        QSettings* store = settingsFor(scope);
        if (!store)
            return StoreResult::NoStore;
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        // An equal value in a file the store falls back to is no reason to leave the account's
        // own file without it.
        const bool ownOnly = isAccountOwned(definition);
        if (ownOnly)
            store->setFallbacksEnabled(false);
        const bool changed = store->value(definition.name()) != value;
        if (ownOnly)
            store->setFallbacksEnabled(true);
        if (changed) {
            store->setValue(definition.name(), detached(value));
            result = StoreResult::Changed;
        }
    }
    if (scope != definition.scope())
        forgetMachineCopy(definition);
    return result;
}

SettingsManager::StoreResult SettingsManager::storeServerUserValue(const Setting& definition,
                                                                  const QVariant& value)
{
    std::unique_lock<std::shared_mutex> write(mServerUserSettingsLock);
    if (!mServerUserSettings)
        return StoreResult::NoStore;
    // The cache accepts an equal value as well; only a real change is announced.
    const QVariant missing;
    if (mServerUserSettings->isLoaded() && mServerUserSettings->get(definition.name(), missing) == value)
        return StoreResult::Unchanged;
    // A refusal (nothing loaded yet, a value the service cannot carry) stores nothing.
    return mServerUserSettings->set(definition.name(), value) ? StoreResult::Changed : StoreResult::NoStore;
}

bool SettingsManager::unset(const Setting& definition)
{
    return removeStoredValue(storedScope(definition), definition.name(), true);
}

bool SettingsManager::removeStoredValue(Setting::Scope scope, const QString& key, bool whenAbsent)
{
    // 1.
    SettingsManager* manager = instance();
    if (!manager || !isFileOrOverrideScope(scope))
        return false;
    // 2. Under the store's own lock: a removal must not meet a read, a write or a switch of the
    // same store.
    {
        std::unique_lock<std::shared_mutex> write(*lockFor(scope));
        QSettings* store = manager->settingsFor(scope);
        if (!store)
            return false;
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        if (!whenAbsent && !store->contains(key))
            return false;
        store->remove(key);
    }
    // 3.
    emit manager->settingChanged(key, Variant());
    return true;
}

bool SettingsManager::isSettingSpecified(const Setting& definition) const
{
    if (definition.mutability() == Setting::ReadOnly)
        return definition.hasDefaultValueUpdated();
    const Setting::Scope scope = storedScope(definition);
    if (!isFileOrOverrideScope(scope))
        return false;
    std::shared_lock<std::shared_mutex> read(*lockFor(scope));
    const QSettings* store = settingsFor(scope);
    if (!store)
        return false;
    std::lock_guard<std::mutex> call(mQSettingsCallMutex);
    return !store->value(definition.name()).isNull();
}

} // namespace Services
} // namespace Velmar
