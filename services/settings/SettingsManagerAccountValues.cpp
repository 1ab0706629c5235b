// Values that are each account's own. The machine's settings file is open to every account (the
// service grants that on request), so a value there that says where an account's client downloads,
// whether it opens local servers, what it is started with or what it downloads would be any
// account's choice for all of them. Such values are kept in the account's own store; the machine's
// files give them only when no account but the administrators can change the file.

#include "services/settings/SettingsManager.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/UniqueFd.h"
#include "services/log/Logger.h"
#include "services/settings/XmlSettingsFormat.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Services {

namespace {

// What the machine's files may still give when the account's own file lacks the value.
enum class MachineFallback {
    // Nothing: a value that the account makes for itself alone.
    None,
    // A file that no account but the administrators can change, else nothing (with a warning).
    AdministratorsOnly,
    // The machine's store as earlier versions kept the value there; the account's first write
    // takes it out.
    EarlierCopy,
};

struct AccountOwned {
    const char* key;
    Setting::Scope declared;
    MachineFallback fallback;
};

const AccountOwned kAccountOwned[] = {
    // Where the client downloads and writes.
    {"CacheDir", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"DownloadInPlaceDir", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    // Whether it opens local servers.
    {"LocalHostEnabled", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"LocalHostResponderEnabled", Setting::LocalMachine, MachineFallback::AdministratorsOnly},
    // What it is started with, and which builds it downloads.
    {"CommandLine", Setting::LocalMachine, MachineFallback::AdministratorsOnly},
    {"BetaOptIn", Setting::LocalMachine, MachineFallback::AdministratorsOnly},
    // The key of the account's AES-256 values: one found in a shared file would be known to
    // whoever put it there, and one that every account shares is no account's own.
    {"EncryptedAES256Key", Setting::LocalPerAccount, MachineFallback::None},
    // The rest of what the account keeps for itself: how it clears its downloads, which pages
    // the client trusts to be ready, and its sign-in (a planted remember-me or two-factor value
    // would sign the account in as whoever planted it). Machine-bound ciphering hides none of it
    // from another account, which can make such a value as well as read it.
    {"CacheDirRemoval", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"KeepInstallers", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"SPADocumentReadyDomains", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"SPALoadFinishedDomains", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"SPAPrecachedDomains", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"LastUsernameToLoginInt", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"LastUsernameToLoginInt_Secure", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"LastUsernameToLoginProd", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"LastUsernameToLoginProd_Secure", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"RememberMeInt", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"RememberMeProd", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"RememberMeTFATimestamp", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"RememberMeUserIdInt", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"RememberMeUserIdProd", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"TFAIdInt", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    {"TFAIdProd", Setting::LocalPerAccount, MachineFallback::AdministratorsOnly},
    // The account's user on the service: every account could read and decipher it in the
    // machine's file.
    {"LoginEmail", Setting::LocalMachine, MachineFallback::EarlierCopy},
};

const AccountOwned* accountOwnedOf(const Setting& definition)
{
    for (const AccountOwned& owned : kAccountOwned)
        if (definition.scope() == owned.declared && definition.name() == QLatin1String(owned.key))
            return &owned;
    return nullptr;
}

std::mutex sWarnedFilesMutex;
QSet<QString> sWarnedFiles;

constexpr const char kSteeringValues[] =
    "Settings that steer each account's client (download folders, local servers, start arguments, beta opt-in)";

void warnIgnoredOnce(const QString& file, const char* what = kSteeringValues)
{
    {
        std::lock_guard<std::mutex> guard(sWarnedFilesMutex);
        if (sWarnedFiles.contains(file))
            return;
        sWarnedFiles.insert(file);
    }
    LOG_WARNING << what << " are ignored in " << file << ": other accounts than the administrators can change it.";
}

// Who may have written a file's contents, judged on the descriptor they are read from: a file
// replaced after the judgement is not the one read.
enum class Writers { NoFile, AdministratorsOnly, ThisAccountOrAdministrators, OtherAccounts };

Writers writersOf(const struct stat& st)
{
    if ((st.st_mode & 022) != 0)
        return Writers::OtherAccounts;
    if (oslayer::TrustedMachineFileOwner(st.st_uid))
        return Writers::AdministratorsOnly;
    return st.st_uid == ::geteuid() ? Writers::ThisAccountOrAdministrators : Writers::OtherAccounts;
}

Writers readSettingsFile(const QString& path, QSettings::SettingsMap& map)
{
    map.clear();
    if (path.isEmpty())
        return Writers::NoFile;
    const oslayer::UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Writers::NoFile;
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Writers::NoFile;
    readXmlSettingsFile(file, map);
    return writersOf(st);
}

Writers writersOf(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? writersOf(st) : Writers::NoFile;
}

// The organisation-wide file beside a store's folder, which the store falls back to.
QString organisationFileOf(const QString& storeFile)
{
    if (storeFile.isEmpty())
        return QString();
    return QFileInfo(QFileInfo(storeFile).absolutePath()).absolutePath() + QStringLiteral("/Velmar.xml");
}

// The files a store only falls back to and no program of the product writes: the organisation-
// wide file and the logged-in user's file beside the machine's store. An administrator puts
// them there; in the shared data folder, which every account may write, any account could.
bool isFallbackOnlyFile(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name == QLatin1String("Velmar.xml") || name.contains(QLatin1String("local_"));
}

} // namespace

bool SettingsManager::readStoreFile(QIODevice& device, QSettings::SettingsMap& map)
{
    const bool read = readXmlSettingsFile(device, map);
    const QFile* file = qobject_cast<const QFile*>(&device);
    const Writers writers = file ? writersOf(file->handle()) : Writers::NoFile;
    if (writers != Writers::OtherAccounts)
        return read;
    if (isFallbackOnlyFile(file->fileName())) {
        // Another account's defaults for every account: nothing of it is taken.
        if (!map.isEmpty())
            warnIgnoredOnce(file->fileName(), "The settings of a file that only administrators place");
        map.clear();
        return read;
    }
    // A store keeps what it read when it writes its file again: values that another account put
    // in a file open to it would pass into a file of this account's (root's above all), which
    // then looks like its own. They are left out as they are read.
    for (const AccountOwned& owned : kAccountOwned)
        if (owned.fallback != MachineFallback::EarlierCopy)
            map.remove(QLatin1String(owned.key));
    return read;
}

bool SettingsManager::givesAccountValues(const QFile& file)
{
    return writersOf(file.handle()) == Writers::AdministratorsOnly;
}

void SettingsManager::warnAccountValuesIgnored(const QString& file)
{
    warnIgnoredOnce(file);
}

Setting::Scope SettingsManager::storedScope(const Setting& definition)
{
    return accountOwnedOf(definition) ? Setting::LocalPerAccount : definition.scope();
}

bool SettingsManager::isAccountOwned(const Setting& definition)
{
    return accountOwnedOf(definition) != nullptr;
}

bool SettingsManager::accountOwnedValue(const Setting& definition, QVariant& value) const
{
    const AccountOwned* owned = accountOwnedOf(definition);
    if (!owned)
        return false;
    const QString& key = definition.name();
    QString accountFile;
    {
        std::shared_lock<std::shared_mutex> read(mLocalPerAccountSettingsLock);
        QSettings* store = mLocalPerAccountSettings;
        if (!store) {
            value = QVariant();
            return true;
        }
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        store->setFallbacksEnabled(false);
        const bool found = store->contains(key);
        if (found)
            value = detached(store->value(key));
        store->setFallbacksEnabled(true);
        if (found)
            return true;
        const QString name = store->fileName();
        accountFile = QString(name.constData(), name.size());
    }
    value = definition.defaultValue().toQVariant();
    if (owned->fallback == MachineFallback::EarlierCopy) {
        std::shared_lock<std::shared_mutex> read(mLocalMachineSettingsLock);
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        if (mLocalMachineSettings && mLocalMachineSettings->contains(key))
            value = detached(mLocalMachineSettings->value(key));
        return true;
    }
    if (owned->fallback == MachineFallback::None)
        return true;
    // The files that the account's store falls back to, in their order: the account's own
    // organisation-wide file, then the machine's store and its organisation-wide file.
    QSettings::SettingsMap map;
    const Writers own = readSettingsFile(organisationFileOf(accountFile), map);
    if ((own == Writers::AdministratorsOnly || own == Writers::ThisAccountOrAdministrators) && map.contains(key)) {
        value = map.value(key);
        return true;
    }
    const QString machineFile = storeFileName(Setting::LocalMachine);
    for (const QString& file : {machineFile, organisationFileOf(machineFile)}) {
        const Writers writers = readSettingsFile(file, map);
        if (!map.contains(key))
            continue;
        if (writers == Writers::AdministratorsOnly) {
            value = map.value(key);
            return true;
        }
        warnIgnoredOnce(file);
    }
    return true;
}

void SettingsManager::forgetMachineCopy(const Setting& definition)
{
    const AccountOwned* owned = accountOwnedOf(definition);
    if (!owned || owned->fallback != MachineFallback::EarlierCopy)
        return;
    std::unique_lock<std::shared_mutex> write(mLocalMachineSettingsLock);
    std::lock_guard<std::mutex> call(mQSettingsCallMutex);
    if (!mLocalMachineSettings)
        return;
    mLocalMachineSettings->setFallbacksEnabled(false);
    if (mLocalMachineSettings->contains(definition.name()))
        mLocalMachineSettings->remove(definition.name());
    mLocalMachineSettings->setFallbacksEnabled(true);
}

} // namespace Services
} // namespace Velmar
