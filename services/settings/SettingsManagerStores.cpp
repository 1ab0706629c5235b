// The settings manager's file stores: making and switching them, probing their files, repairing
// the files' permissions and syncing them to disk.

#include "services/settings/SettingsManager.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "services/escalation/IEscalationClient.h"
#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Services {

namespace {

// Cleared at the first reported sync failure: a failing account file is announced once a process.
std::atomic<bool> sSyncFailureUnreported {true};

// Serialises switches of the user store; recursive because a switch imports old values, whose
// change announcements may reach a receiver that reads with a session again.
std::recursive_mutex sUserStoreSwitchMutex;

std::mutex sUserIdLookupMutex;

// The account's store holds the account's secrets (the key of its AES-256 values, the offline
// login links), so it is the owner's alone, however it was made: Qt writes a new file with the
// default mode and keeps the mode of an existing one. A link or another account's file at its
// name is left alone.
void keepOwnerOnly(const QString& fileName)
{
    if (fileName.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}
SettingsManager::UserIdLookup sUserIdLookup;

// Without a role object (a process that created none) the mode reads as off.
bool currentProcessHasPermissions()
{
    RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    return !mode || mode->currentProcessHasPermissions();
}

// One open of the file in the C library's mode; the Windows error of a failure in `error`.
bool probeOpen(const QString& fileName, const char* mode, oslayer::DWORD* error = nullptr)
{
    const QByteArray name = QFile::encodeName(fileName);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.constData(), mode),
                                                        &std::fclose);
    if (error)
        *error = file ? oslayer::ERROR_SUCCESS : oslayer::ErrnoToWinError(errno);
    return file != nullptr;
}

struct Probe {
    bool readable = false;
    bool writable = false;
};

// Opening for appending creates an empty file when the file is missing and its folder exists.
Probe probeFile(const QString& fileName)
{
    Probe probe;
    probe.readable = probeOpen(fileName, "rb");
    probe.writable = probeOpen(fileName, "ab");
    return probe;
}

QString environmentPrefix()
{
    const QString environment = SettingsManager::get(SETTING_EnvironmentName).toString();
    return environment.compare(SETTING_ENV_production, Qt::CaseInsensitive) == 0 ? QString()
                                                                                  : environment;
}

QString userIdOf(const Session::SessionRef& session)
{
    std::lock_guard<std::mutex> guard(sUserIdLookupMutex);
    return sUserIdLookup ? sUserIdLookup(session) : Session::SessionService::corvaneUser(session);
}

int knownFileOf(Setting::Scope scope)
{
    return (scope == Setting::LocalMachine || scope == Setting::LocalPerAccount
            || scope == Setting::LocalUser)
               ? static_cast<int>(scope)
               : 255;
}

bool isVelmarClient()
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return program.compare(QLatin1String("Velmar.exe"), Qt::CaseInsensitive) == 0;
}

// Steps 3 to 6 of the repair: the privileged service resets the file's access list.
void escalateFilePermissions(int knownFile)
{
    bool running = false;
    const bool installed =
        Escalation::QueryVelmarServiceStatus(QStringLiteral("Velmar Client Service"), running);
    const QString reason =
        QStringLiteral("SettingsManager: fix file permissions on known file [%1]").arg(knownFile);
    int error = 0;
    QSharedPointer<Escalation::IEscalationClient> client;
    if (!installed || !Escalation::IEscalationClient::quickEscalate(reason, error, client)
        || !client) {
        LOG_ERROR << "Failed to escalate for fixing file permissions on known file [" << knownFile
                  << "].  Error: " << error;
        return;
    }
    const int result = client->setFilePermissions(static_cast<Escalation::KnownFile>(knownFile));
    if (!Escalation::IEscalationClient::evaluateEscalationResult(
            reason, QStringLiteral("setFilePermissions"), result, client->getSystemError()))
        LOG_ERROR << "Failed to fix file permissions on known file [" << knownFile
                  << "].  Error: " << result;
    // A service started for this repair alone goes again; the client keeps its own running.
    if (!isVelmarClient() && !running) {
        LOG_EVENT << "Stopping escalation service...";
        client->stopService(false);
    }
}

// The repair of a file that a probe found unreadable or unwritable. True when the file is usable
// afterwards; the caller then syncs its store.
bool handleAccessError(Setting::Scope scope, const QString& fileName)
{
    // 1.
    if (!currentProcessHasPermissions())
        return false;
    // 2. The quick fix: the owner's permission bits.
    const bool quickFix = QFile::setPermissions(
        fileName, QFile::permissions(fileName) | QFileDevice::ReadOwner | QFileDevice::WriteOwner
                      | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // 3.-6.
    escalateFilePermissions(knownFileOf(scope));
    // 7.
    const Probe probe = probeFile(fileName);
    QString censored = fileName;
    Logger::CensorString(censored);
    const bool fixed = probe.readable && probe.writable;
    GetTelemetryInterface()->Metric_SETTINGS_FILE_FIX_RESULT(
        fixed ? KairoTelemetryAPI::SettingFixSucceeded : KairoTelemetryAPI::SettingFixFailed,
        probe.readable, probe.writable, quickFix, censored.toUtf8().constData());
    return fixed;
}

// Qt syncs a changed store later from the event loop of the store's thread, outside every lock of
// the manager. This filter, living in that thread too, hands that sync to the manager instead.
class DeferredSyncFilter : public QObject {
public:
    DeferredSyncFilter(std::function<void()> sync, QObject* parent)
        : QObject(parent), mSync(std::move(sync))
    {
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return false;
        mSync();
        return true;
    }

private:
    std::function<void()> mSync;
};

} // namespace

void SettingsManager::watchDeferredSync(QSettings* store, Setting::Scope scope)
{
    std::lock_guard<std::mutex> call(mQSettingsCallMutex);
    store->installEventFilter(new DeferredSyncFilter([this, scope] { syncStore(scope); }, store));
}

QSettings* SettingsManager::settingsFor(Setting::Scope scope) const
{
    QSettings* SettingsManager::*const member = storeMember(scope);
    return member ? this->*member : nullptr;
}

QSettings* SettingsManager::*SettingsManager::storeMember(Setting::Scope scope)
{
    switch (scope) {
    case Setting::LocalMachine:
        return &SettingsManager::mLocalMachineSettings;
    case Setting::LocalPerAccount:
        return &SettingsManager::mLocalPerAccountSettings;
    case Setting::LocalUser:
        return &SettingsManager::mLocalUserSettings;
    case Setting::Override:
        return &SettingsManager::mOverrideSettings;
    default:
        return nullptr;
    }
}

std::shared_mutex* SettingsManager::lockFor(Setting::Scope scope)
{
    switch (scope) {
    case Setting::LocalMachine:
        return &mLocalMachineSettingsLock;
    case Setting::LocalPerAccount:
        return &mLocalPerAccountSettingsLock;
    case Setting::LocalUser:
        return &mLocalUserSettingsLock;
    case Setting::Override:
        return &mOverrideSettingsLock;
    case Setting::ServerUser:
        return &mServerUserSettingsLock;
    default:
        return nullptr;
    }
}

void SettingsManager::setUserIdLookup(UserIdLookup lookup)
{
    std::lock_guard<std::mutex> guard(sUserIdLookupMutex);
    sUserIdLookup = std::move(lookup);
}

QSettings* SettingsManager::makeFileStore(QSettings::Scope scope, const QString& application) const
{
    std::lock_guard<std::mutex> call(mQSettingsCallMutex);
    return new QSettings(mSettingsFormat, scope, QStringLiteral("Velmar"), application);
}

QString SettingsManager::storeFileName(Setting::Scope scope) const
{
    std::shared_lock<std::shared_mutex> read(*lockFor(scope));
    const QSettings* store = settingsFor(scope);
    if (!store)
        return QString();
    std::lock_guard<std::mutex> call(mQSettingsCallMutex);
    const QString name = store->fileName();
    return QString(name.constData(), name.size());
}

void SettingsManager::deleteStore(QSettings* store)
{
    std::lock_guard<std::mutex> call(mQSettingsCallMutex);
    delete store; // writes its pending changes
}

// Swapped under the store's lock, so that no read or write meets a store being replaced; the old
// store is synced first and deleted once nothing can reach it.
void SettingsManager::replaceStore(Setting::Scope scope, QSettings* store)
{
    if (store)
        watchDeferredSync(store, scope);
    QSettings* old = nullptr;
    {
        std::unique_lock<std::shared_mutex> write(*lockFor(scope));
        QSettings* SettingsManager::*const member = storeMember(scope);
        old = this->*member;
        if (old) {
            std::lock_guard<std::mutex> call(mQSettingsCallMutex);
            old->sync();
        }
        this->*member = store;
    }
    deleteStore(old);
}

void SettingsManager::loadLocalMachineSettings()
{
    const QString application = environmentPrefix() + QStringLiteral("local");
    replaceStore(Setting::LocalMachine, makeFileStore(QSettings::SystemScope, application));
    ensureReadWritePermission(Setting::LocalMachine);
}

void SettingsManager::loadLocalPerAccountSettings()
{
    const QString application = environmentPrefix() + QStringLiteral("local");
    replaceStore(Setting::LocalPerAccount, makeFileStore(QSettings::UserScope, application));
    ensureReadWritePermission(Setting::LocalPerAccount);
    keepOwnerOnly(storeFileName(Setting::LocalPerAccount));
}

void SettingsManager::loadLocalUserSettings(Session::SessionRef session)
{
    // 1.
    {
        std::shared_lock<std::shared_mutex> read(mLocalUserSettingsLock);
        if (mLoadedSession == session)
            return;
    }
    std::lock_guard<std::recursive_mutex> switching(sUserStoreSwitchMutex);
    {
        std::shared_lock<std::shared_mutex> read(mLocalUserSettingsLock);
        if (mLoadedSession == session)
            return;
    }
    // 2.
    unloadLocalUserSettings();
    // 3.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(userIdOf(session).toLatin1(), QCryptographicHash::Md5).toHex());
    const QString application =
        QStringLiteral("%1_%2").arg(environmentPrefix() + QStringLiteral("local"), hash);
    // 4. The session and its store appear together.
    QSettings* store = makeFileStore(QSettings::UserScope, application);
    watchDeferredSync(store, Setting::LocalUser);
    {
        std::unique_lock<std::shared_mutex> write(mLocalUserSettingsLock);
        mLocalUserSettings = store;
        mLoadedSession = session;
    }
    // 5.
    ensureReadWritePermission(Setting::LocalUser);
    // 6.
    loadOverrideSettings();
    importOldSettings(false, true);
}

void SettingsManager::unloadLocalUserSettings()
{
    std::lock_guard<std::recursive_mutex> switching(sUserStoreSwitchMutex);
    QSettings* old = nullptr;
    {
        std::unique_lock<std::shared_mutex> write(mLocalUserSettingsLock);
        mLoadedSession.clear();
        old = mLocalUserSettings;
        mLocalUserSettings = nullptr;
    }
    deleteStore(old);
}

void SettingsManager::ensureReadWritePermission(Setting::Scope scope)
{
    // 1.
    if (scope != Setting::LocalMachine && scope != Setting::LocalPerAccount
        && scope != Setting::LocalUser)
        return;
    const QString fileName = storeFileName(scope);
    if (fileName.isEmpty())
        return;
    // 2.
    const Probe probe = probeFile(fileName);
    // 3.
    if (QFileInfo::exists(fileName) && !(probe.readable && probe.writable))
        repairIfUnusable(scope);
}

void SettingsManager::repairIfUnusable(Setting::Scope scope)
{
    const QString fileName = storeFileName(scope);
    if (!fileName.isEmpty() && handleAccessError(scope, fileName))
        syncStore(scope);
}

void SettingsManager::syncStore(Setting::Scope scope)
{
    std::unique_lock<std::shared_mutex> write(*lockFor(scope));
    std::lock_guard<std::mutex> call(mQSettingsCallMutex);
    if (QSettings* store = settingsFor(scope)) {
        store->sync();
        if (scope == Setting::LocalPerAccount)
            keepOwnerOnly(store->fileName());
    }
}

void SettingsManager::sync()
{
    // 1.
    syncStore(Setting::LocalMachine);
    syncStore(Setting::LocalUser);
    // 2.
    QString fileName;
    QSettings::Status status = QSettings::NoError;
    {
        std::unique_lock<std::shared_mutex> write(mLocalPerAccountSettingsLock);
        if (!mLocalPerAccountSettings) {
            write.unlock();
            // 3.
            const QString isNull = QStringLiteral("isNull");
            emit localPerAccountSettingFileError(isNull, isNull, false, false, 0, 0, isNull, isNull);
            return;
        }
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        mLocalPerAccountSettings->sync();
        status = mLocalPerAccountSettings->status();
        const QString name = mLocalPerAccountSettings->fileName();
        fileName = QString(name.constData(), name.size());
        keepOwnerOnly(fileName);
    }
    if (status == QSettings::NoError || !sSyncFailureUnreported.exchange(false))
        return;
    reportSyncFailure(fileName, status);
    if (status == QSettings::AccessError)
        repairIfUnusable(Setting::LocalPerAccount);
}

void SettingsManager::reportSyncFailure(const QString& fileName, QSettings::Status status)
{
    // 1.
    QString error;
    if (status == QSettings::AccessError)
        error = QStringLiteral("AccessError");
    else if (status == QSettings::FormatError)
        error = QStringLiteral("FormatError");
    else
        error = QStringLiteral("UNKOWN-") + QString::number(status);
    // 3.
    if (!QFileInfo::exists(fileName)) {
        const QString noExist = QStringLiteral("noExist");
        emit localPerAccountSettingFileError(fileName, error, false, false, 0, 0, noExist, noExist);
        return;
    }
    // 2.
    oslayer::DWORD readError = 0;
    oslayer::DWORD writeError = 0;
    const bool readable = probeOpen(fileName, "rb", &readError);
    const bool writable = probeOpen(fileName, "ab", &writeError);
    const oslayer::DWORD attributes =
        oslayer::GetFileAttributesA(std::string(QFile::encodeName(fileName).constData()));
    emit localPerAccountSettingFileError(fileName, error, readable, writable, readError, writeError,
                                         QStringLiteral("0x%1").arg(attributes, 0, 16), QString());
}

void SettingsManager::reportSettingFileError(QString file, QString error, bool readable,
                                             bool writable, uint readError, uint writeError,
                                             QString attributes, QString permissions)
{
    Logger::CensorString(file);
    GetTelemetryInterface()->Metric_SETTINGS_SYNC_FAILED(
        file.toUtf8().constData(), error.toUtf8().constData(), readable, writable, readError,
        writeError, attributes.toUtf8().constData(), permissions.toUtf8().constData());
}

QStringList SettingsManager::activeMachineEnvironments() const
{
    // 1.
    const QString fileName = storeFileName(Setting::LocalUser);
    if (fileName.isEmpty())
        return QStringList();
    const QString folder = QFileInfo(fileName).absolutePath();
    // 2.
    const QStringList names = QDir(folder).entryList(QStringList(QStringLiteral("*.xml")),
                                                     QDir::Files, QDir::Unsorted);
    // 3.
    QStringList environments;
    for (const QString& name : names) {
        const QStringList parts =
            name.split(QStringLiteral("local_"), Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (parts.size() == 2)
            environments.append(parts.first().isEmpty() ? SETTING_ENV_production : parts.first());
    }
    // 4.
    environments.removeDuplicates();
    return environments;
}

} // namespace Services
} // namespace Velmar
