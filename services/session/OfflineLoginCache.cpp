#include "services/session/OfflineLoginCache.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/MachineRoot.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/session/Authentication2.h"
#include "services/session/OfflineLoginRecord.h"
#include "services/settings/Setting.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Services {
namespace Session {

namespace {

// Owner-only, in the account's own profile: the file names a user of this machine even though
// its contents are enciphered, and no other account may read or replace it.
const unsigned kCacheFileMode = 0600;
const unsigned kCacheFolderMode = 0700;

QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void notifyError(const char* text, const QString& detail)
{
    GetTelemetryInterface()->Metric_ERROR_NOTIFY(text, detail.toLocal8Bit().constData());
}

// The settings that link keys and users are made when needed: their names are hashes. The link
// holds the offline key, so it lives in the account's own store under the account's random key;
// another account can neither read it nor derive the key that enciphers it.
Setting offlineLoginSetting(const QString& name)
{
    return Setting(name, Variant::String, Variant(QStringLiteral("")), Setting::LocalPerAccount,
                   Setting::ReadWrite, Setting::EncryptedAES256);
}

// Where earlier versions kept the links: the machine's store, which every account reads and
// deciphers. A user's entries there go as soon as the user's own links are written.
Setting machineOfflineLoginSetting(const QString& name)
{
    return Setting(name, Variant::String, Variant(QStringLiteral("")), Setting::LocalMachine,
                   Setting::ReadWrite, Setting::Encrypted);
}

// Where earlier versions kept the cache: the shared data folder. The user's own file there goes
// once the profile holds the cache; a file of another account's is not this user's to remove.
void removeSharedOfflineLoginFile(const QString& relativePath)
{
    const QByteArray path = QFile::encodeName(PlatformService::commonAppDataPath() + relativePath);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::unlink(path.constData());
}

void removeMachineOfflineLoginSettings(const QString& canonicalId)
{
    const Setting userLink = machineOfflineLoginSetting(md5Hex(canonicalId.toUtf8()));
    const QString oldKey = readSetting(userLink).toString();
    if (!oldKey.isEmpty())
        SettingsManager::unset(machineOfflineLoginSetting(md5Hex(oldKey.toUtf8())));
    SettingsManager::unset(userLink);
}

QString readOfflineLoginSetting(const QString& name)
{
    const Setting definition = offlineLoginSetting(name);
    return readSetting(definition).toString();
}

void writeOfflineLoginSetting(const QString& name, const QString& value)
{
    const Setting definition = offlineLoginSetting(name);
    writeSetting(definition, Variant(value));
}

QString environmentName()
{
    return readSetting(SETTING_EnvironmentName).toString();
}

// The environment name becomes a folder name; it must stay one folder below the data folder.
bool isPlainFolderName(const QString& name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

QString offlineLoginCacheFilePath(const QString& fileNameHash, bool createFolder)
{
    QString folder = PlatformService::localAppDataPath();
    const QString environment = environmentName().toLower();
    if (environment != SETTING_ENV_production) {
        if (!isPlainFolderName(environment)) {
            LOG_ERROR << "Offline cache: the environment name is not a folder name: " << environment;
            return QString();
        }
        folder += environment + QLatin1Char('/');
    }
    if (createFolder && !QFileInfo::exists(folder))
        oslayer::CreateDirectories(QFile::encodeName(folder).toStdString(), kCacheFolderMode);
    return folder + fileNameHash + QStringLiteral(".olc");
}

QByteArray offlineLoginCacheKey(const QByteArray& offlineKey, bool aes)
{
    QCryptographicHash hash(aes ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1);
    hash.addData(offlineKey);
    hash.addData(PlatformService::machineHashAsString().toUtf8());
    return hash.result();
}

QString offlineLoginCanonicalUserId(const QString& yarroId)
{
    QString canonical = yarroId;
    if (environmentName() != SETTING_ENV_production)
        canonical += QStringLiteral("Int");
    return canonical.toLower();
}

bool storeOfflineLoginInfo(const QByteArray& offlineKey, const Authentication2& login)
{
    // 1.
    if (offlineKey.isEmpty()) {
        notifyError("Empty offline cache key for write", QString());
        LOG_ERROR << "Invalid offline cache key.";
        return false;
    }
    Logger::AddStringToCensorList(QString::fromUtf8(offlineKey));

    // 2., 3.
    const QString canonicalId = offlineLoginCanonicalUserId(login.user.yarroId);
    const QString path = offlineLoginCacheFilePath(md5Hex(canonicalId.toUtf8()), true);
    if (login.user.yarroId.isEmpty())
        LOG_ERROR << "empty id";
    if (canonicalId.isEmpty())
        LOG_ERROR << "empty canonical id";

    // 4.-6. The new contents replace the old file in one step: a failed write leaves the old
    // cache whole.
    const QByteArray contents = sealOfflineLoginFile(login.user, offlineLoginCacheKey(offlineKey, true));
    const std::string localPath = path.toLocal8Bit().toStdString();
    if (path.isEmpty() || contents.isEmpty()
        || oslayer::ReplaceFileAtomically(localPath, contents.toStdString(), kCacheFileMode) != 0) {
        notifyError("OLC not open for write", path);
        LOG_EVENT << "storeOfflineLoginInfo" << " : " << "COULD NOT OPEN: ";
        return false;
    }
    // A file of an earlier writer keeps its mode through the replace.
    ::chmod(localPath.c_str(), kCacheFileMode);
    LOG_EVENT << "storeOfflineLoginInfo" << " : " << "Opened successfully: ";

    // 7.
    removeOfflineLoginSettings(canonicalId);
    addOfflineLoginSettings(canonicalId, offlineKey);
    removeMachineOfflineLoginSettings(canonicalId);
    removeSharedOfflineLoginFile(path.mid(PlatformService::localAppDataPath().size()));
    return true;
}

bool retrieveOfflineLoginInfo(const QString& userId, const QByteArray& offlineKey, Authentication2& login)
{
    // 1.
    if (offlineKey.isEmpty()) {
        notifyError("Empty offline cache key for read", QString());
        LOG_ERROR << "Invalid offline cache key.";
        return false;
    }
    Logger::AddStringToCensorList(QString::fromUtf8(offlineKey));

    // 2.
    const QString canonicalId = userId.toLower();
    if (canonicalId.isEmpty())
        LOG_ERROR << "canonical user empty";

    // 3.
    const QString path = offlineLoginCacheFilePath(md5Hex(canonicalId.toUtf8()), false);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        notifyError("OLC file not exist", path);
        LOG_EVENT << "retrieveOfflineLoginInfo" << " : " << "DOES NOT EXIST: " << path;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        notifyError("OLC could not open", path);
        LOG_EVENT << "retrieveOfflineLoginInfo" << " : " << "COULD NOT OPEN: " << path;
        return false;
    }

    // 4.-6.
    const OfflineRecordStatus status = openOfflineLoginFile(
        file.readAll(), offlineLoginCacheKey(offlineKey, true), offlineLoginCacheKey(offlineKey, false), login.user);
    switch (status) {
    case OfflineRecordStatus::Sealed:
    case OfflineRecordStatus::Unsealed:
        return true;
    case OfflineRecordStatus::BadVersion:
        notifyError("OLC mismatch version", path);
        return false;
    case OfflineRecordStatus::Malformed:
    case OfflineRecordStatus::BadSeal:
        break;
    }
    LOG_ERROR << "retrieveOfflineLoginInfo" << " : " << "damaged or altered: " << path;
    return false;
}

void addOfflineLoginSettings(const QString& userId, const QByteArray& offlineKey)
{
    const QString canonicalId = userId.toLower();
    writeOfflineLoginSetting(md5Hex(offlineKey), canonicalId);
    if (canonicalId.isEmpty())
        LOG_ERROR << "empty id";
    writeOfflineLoginSetting(md5Hex(canonicalId.toUtf8()), QString::fromUtf8(offlineKey));
}

void removeOfflineLoginSettings(const QString& userId)
{
    const QString oldKey = readOfflineLoginSetting(md5Hex(userId.toLower().toUtf8()));
    writeOfflineLoginSetting(md5Hex(oldKey.toUtf8()), QString());
}

QString offlineLoginUserForKey(const QString& offlineKey)
{
    return readOfflineLoginSetting(md5Hex(offlineKey.toUtf8()));
}

} // namespace Session
} // namespace Services
} // namespace Velmar
