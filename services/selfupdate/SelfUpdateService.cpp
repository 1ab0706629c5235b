// The instance, its settings, the check timer, the update query and the download through the
// package protocol.
#include "services/selfupdate/SelfUpdateService.h"

#include "services/selfupdate/SelfUpdateLog.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/downloader/source/protocols/ContentProtocolPackage.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/rest/UpdateQueryResponse.h"
#include "services/rest/UpdateServiceClient.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Services {

using Downloader::ContentProtocolPackage;
using Downloader::DownloadErrorInfo;

std::mutex SelfUpdateService::sInitLock;
SelfUpdateService* SelfUpdateService::sInstance = nullptr;

namespace {

constexpr int kRecheckDelayMs = 60000;

// The build's own client version, as the update service knows it.
QString ownVersion()
{
    return QStringLiteral(VELMAR_CLIENT_VERSION);
}

// A decimal setting within [1, max], else the fall-back.
int boundedSetting(const Setting& setting, int max, int fallback)
{
    bool converted = false;
    const int value = readSetting(setting).toString().toInt(&converted, 10);
    return converted && value >= 1 && value <= max ? value : fallback;
}

bool entryPresent(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The package comes from the update service's answer; only a web address may reach the download
// session, which would otherwise also open local files.
bool isWebUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

} // namespace

bool operator==(const AvailableUpdate& a, const AvailableUpdate& b)
{
    return a.version == b.version && a.buildType == b.buildType && a.downloadURL == b.downloadURL
           && a.updateRule == b.updateRule && a.eulaVersion == b.eulaVersion && a.eulaURL == b.eulaURL;
}

// ---- statics ----

void SelfUpdateService::init()
{
    std::lock_guard<std::mutex> lock(sInitLock);
    qRegisterMetaType<AvailableUpdate>("Velmar::Services::AvailableUpdate");
    if (!sInstance)
        sInstance = new SelfUpdateService();
}

SelfUpdateService* SelfUpdateService::instance()
{
    {
        std::lock_guard<std::mutex> lock(sInitLock);
        if (sInstance)
            return sInstance;
    }
    init();
    return sInstance;
}

void SelfUpdateService::release()
{
    SelfUpdateService* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(sInitLock);
        doomed = sInstance;
        sInstance = nullptr;
    }
    delete doomed;
}

int SelfUpdateService::getSelfUpdateCheckIntervalMinutes()
{
    return boundedSetting(SETTING_SelfUpdateUpdateCheckIntervalMinutes, 999, 15);
}

int SelfUpdateService::getUnattendedInstallIdleCheckIntervalSeconds()
{
    return boundedSetting(SETTING_SelfUpdateUnattendedInstallIdleCheckIntervalSeconds, 9999, 30);
}

int SelfUpdateService::getUnattendedInstallMinimumUserIdleMinutes()
{
    return boundedSetting(SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes, 999, 5);
}

bool SelfUpdateService::isUnattendInstallIdlenessCheckingEnabled()
{
    return readSetting(SETTING_SelfUpdateUnattendedInstallIdlenessChecksEnabled);
}

bool SelfUpdateService::isUnattendedInstallEnabled()
{
    return readSetting(SETTING_SelfUpdateUnattendedInstallEnabled) && readSetting(SETTING_AUTOUPDATE)
           && readSetting(SETTING_BootstrapEnableBackgroundUpdating);
}

// ---- construction ----

SelfUpdateService::SelfUpdateService() : mCheckTimer(this), mCoreIniWatcher(this)
{
    mCheckTimer.setObjectName(QStringLiteral("checkTimer"));
    const QString separator = QDir::separator();
    mWorkingPath = QStringLiteral("%1SelfUpdate%2").arg(PlatformService::commonAppDataPath(), separator);
    mStagedPath = QStringLiteral("%1Staged%2").arg(mWorkingPath, separator);
    connect(&mCheckTimer, &QTimer::timeout, this, &SelfUpdateService::checkForUpdate);
    startUpdateCheckTimer();
    SU_EVENT << "Using SelfUpdate working path: " << mWorkingPath;
}

SelfUpdateService::~SelfUpdateService()
{
    // A download still running belongs to the protocol thread; it goes with its own event loop.
    if (mProtocol)
        mProtocol->deleteLater();
}

void SelfUpdateService::setClientWasRestartedForUpdate(bool restarted)
{
    SU_EVENT << "Set flag 'Client Was Restarted For Update' to " << (restarted ? "true" : "false");
    mRestartedForUpdate = restarted;
}

// ---- the check timer ----

void SelfUpdateService::startUpdateCheckTimer()
{
    const int minutes = getSelfUpdateCheckIntervalMinutes();
    if (minutes == mCheckInterval)
        return;
    mCheckTimer.stop();
    SU_EVENT << "Update check interval: " << minutes << " minutes.";
    mCheckTimer.start(minutes * 60000);
    if (mCheckInterval == 0 || minutes < mCheckInterval) {
        SU_EVENT << "Update check interval changed, will check for update in 1 minute.";
        scheduleRecheck();
    }
    mCheckInterval = minutes;
}

void SelfUpdateService::scheduleRecheck()
{
    // A timer of its own per request, as a child, so that it ends with the service.
    auto* once = new QTimer(this);
    once->setObjectName(QStringLiteral("recheckTimer"));
    once->setSingleShot(true);
    connect(once, &QTimer::timeout, this, &SelfUpdateService::checkForUpdate);
    connect(once, &QTimer::timeout, once, &QObject::deleteLater);
    once->start(kRecheckDelayMs);
}

// ---- checking ----

void SelfUpdateService::checkForUpdate()
{
    // 1.
    if (mProtocol) {
        SU_EVENT << "Auto-updater currently downloading.  Skipping update check.";
        return;
    }
    // 2.
    SU_EVENT << "Checking for update";
    if (mCoreIniWatcherStarted && SettingsManager::instance())
        SettingsManager::instance()->sync();
    emit checkingForUpdate();
    // 3.
    const QString locale = readSetting(SETTING_LOCALE).toString();
    const Session::SessionRef session =
        Session::SessionService::hasValidSession() ? Session::SessionService::currentSession() : Session::SessionRef();
    const QString type = readSetting(SETTING_BETAOPTIN, session) ? QStringLiteral("BETA") : QStringLiteral("PROD");
    const QString platform = PlatformService::catalogStringFromSupportedPlatfom(PlatformService::runningPlatform());
    // 4.
    UpdateQueryResponse* response = UpdateServiceClient::isUpdateAvailable(locale, type, platform, ownVersion());
    mPendingQuery = response;
    if (response)
        connect(response, &HttpServiceResponse::finished, this, &SelfUpdateService::onCheckForUpdateComplete);
}

void SelfUpdateService::onCheckForUpdateComplete()
{
    // An earlier query that a later check replaced answers too late to count.
    const QObject* answered = sender();
    if (answered && answered != mPendingQuery.data())
        return;
    // 1.
    if (!mPendingQuery) {
        SU_WARNING << "Update check failed.";
        return;
    }
    if (mPendingQuery->error() != 0) {
        SU_WARNING << "Update check failed.  REST Error: " << mPendingQuery->errorString();
        mPendingQuery = nullptr;
        return;
    }
    // 2. The response deletes itself after this slot: the offer is copied.
    const AvailableUpdate offer = mPendingQuery->getUpdate();
    mPendingQuery = nullptr;
    // 3.
    if (offer.downloadURL.isEmpty()) {
        SU_WARNING << "Update details contained no download URL, ignoring...";
        return;
    }
    if (!isWebUrl(offer.downloadURL)) {
        SU_WARNING << "Update details contained a download URL that is not a web address, ignoring...";
        return;
    }
    // 4.
    if (!mTempFoldersCleaned) {
        mTempFoldersCleaned = true;
        cleanupThinSetupTempFolders();
    }
    // 5.
    if (offer.version == ownVersion()) {
        SU_EVENT << "No update available.";
        emit updateNotAvailable();
        return;
    }
    // 6.
    if (mDownloading && offer.version != mCurrentOffer.version) {
        stopDownloading();
        mReadyToInstall = false;
        SU_EVENT << "New update available version: " << offer.version
                 << ", must stop download of existing update version: " << mCurrentOffer.version;
        scheduleRecheck();
        return;
    }
    // 7.
    if (offer != mCurrentOffer || offer.activationDate != mCurrentOffer.activationDate) {
        mCurrentOffer = offer;
        SU_EVENT << "New update pending, version: " << offer.version;
        emit updatePending(mCurrentOffer);
    }
    // 8.
    if (mDownloading) {
        SU_EVENT << "Update already in progress, version: " << mCurrentOffer.version;
    } else if (updateAlreadyDownloaded(mCurrentOffer)) {
        SU_EVENT << "Update already downloaded, version: " << mCurrentOffer.version;
    } else if (readSetting(SETTING_AUTOUPDATE) || readSetting(SETTING_BootstrapEnableBackgroundUpdating)) {
        SU_EVENT << "Update will be downloaded, version: " << mCurrentOffer.version;
        downloadUpdate(mCurrentOffer);
    } else {
        SU_EVENT << "Update will not be downloaded, user has opted out of updates, version: " << mCurrentOffer.version;
    }
}

bool SelfUpdateService::updateAlreadyDownloaded(const AvailableUpdate& update)
{
    if (!validateStagedUpdateData(update.version))
        return false;
    mReadyToInstall = true;
    emit updateReadyToInstall(update);
    return true;
}

// ---- downloading ----

void SelfUpdateService::downloadUpdate(AvailableUpdate update)
{
    // 1.
    if (mInhibited) {
        SU_EVENT << "Auto-updating currently inhibited.  Skipping update download.";
        return;
    }
    // 2. The folder inherits the rights of the data folder; no elevation is asked for.
    for (const QString& path : {mWorkingPath, mStagedPath}) {
        if (!QDir().mkpath(path))
            SU_ERROR << "Unable to create working path: " << path;
    }
    // 3.
    if (validateStagedUpdateData(update.version)) {
        mReadyToInstall = true;
        emit updateReadyToInstall(update);
        return;
    }
    // 4. What a new download writes is checked in full again.
    emit updateDownloading(update);
    mReadyToInstall = false;
    mVerifiedVersion.clear();
    GetTelemetryInterface()->Metric_APP_UPDATE_STAGING_BEGIN(update.version.toUtf8().constData(),
                                                            mStagedVersion.toUtf8().constData());
    // 5.
    const QString manifest = manifestPath();
    if (entryPresent(manifest)) {
        SU_EVENT << "Removing old update manifest: " << manifest;
        if (::unlink(QFile::encodeName(manifest).constData()) != 0) {
            SU_WARNING << "Unable to clear staged update manifest from: " << manifest;
            return;
        }
    }
    // 6.
    SU_EVENT << "Beginning background download of update version " << update.version;
    forceStagedUpdateCRCKey();
    // 7.
    auto* protocol = new ContentProtocolPackage(QStringLiteral("Client_Update"), mWorkingPath, QString(),
                                                ContentProtocolPackage::SessionWeakRef());
    protocol->setGameTitle(QStringLiteral("Velmar Client Update - %1").arg(update.version));
    protocol->SetUnpackDirectory(mStagedPath);
    protocol->SetUpdateFlag(true, false);
    protocol->SetRepairFlag(true);
    protocol->SetSafeCancelFlag(false);
    protocol->SetCrcMapKey(QStringLiteral("selfupdate"));
    Downloader::ContentProtocols::RegisterProtocol(protocol);
    mProtocol = protocol;
    mStopping = false;
    // 8.
    const auto queued = Qt::QueuedConnection;
    connect(protocol, &ContentProtocolPackage::Initialized, this, &SelfUpdateService::onProtocolInitialized, queued);
    connect(protocol, &ContentProtocolPackage::IContentProtocol_Error, this, &SelfUpdateService::Protocol_Error,
            queued);
    connect(protocol, &ContentProtocolPackage::ContentLength, this, &SelfUpdateService::onProtocolContentLength,
            queued);
    connect(protocol, &ContentProtocolPackage::Started, this, &SelfUpdateService::onProtocolStarted, queued);
    connect(protocol, &ContentProtocolPackage::Resumed, this, &SelfUpdateService::onProtocolResumed, queued);
    connect(protocol, &ContentProtocolPackage::Paused, this, &SelfUpdateService::onProtocolPaused, queued);
    connect(protocol, &ContentProtocolPackage::Canceled, this, &SelfUpdateService::onProtocolCanceled, queued);
    connect(protocol, &ContentProtocolPackage::Finished, this, &SelfUpdateService::onProtocolFinished, queued);
    connect(protocol, &ContentProtocolPackage::Finalized, this, &SelfUpdateService::onProtocolFinalized, queued);
    connect(protocol, &ContentProtocolPackage::TransferProgress, this,
            &SelfUpdateService::onProtocolTransferProgress, queued);
    protocol->SetSkipElevatedFolderCreation(true);
    protocol->Initialize(update.downloadURL, mStagedPath, false);
    mDownloading = true;
}

// ---- protocol events ----

// A signal queued before the protocol was cleaned up may still arrive: it is not the current one's.
#define SU_FROM_CURRENT_PROTOCOL()                                                                                     \
    do {                                                                                                               \
        if (!mProtocol || sender() != mProtocol)                                                                       \
            return;                                                                                                    \
    } while (0)

void SelfUpdateService::onProtocolInitialized()
{
    SU_FROM_CURRENT_PROTOCOL();
    if (mProtocol->protocolState() != Downloader::ContentProtocolInitialized) {
        SU_ERROR << "Failed to initialize protocol with URL.";
        return;
    }
    SU_EVENT << "Update download initialized.";
    if (mInhibited) {
        SU_EVENT << "Updating inhibited, cleaning up protocol.";
        cleanupProtocol();
        return;
    }
    mProtocol->GetContentLength();
}

void SelfUpdateService::onProtocolContentLength(qint64 uncompressedBytes, qint64 compressedBytes)
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_EVENT << "Update content length received: " << uncompressedBytes;
    mContentLengthUncompressed = uncompressedBytes;
    mContentLengthCompressed = compressedBytes;
    if (mInhibited) {
        SU_EVENT << "Updating inhibited, cleaning up protocol.";
        cleanupProtocol();
        return;
    }
    mProtocol->Start();
}

void SelfUpdateService::onProtocolStarted()
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_EVENT << "Started download.";
    if (mInhibited) {
        SU_EVENT << "Updating inhibited, stopping protocol.";
        stopDownloading();
    }
}

void SelfUpdateService::onProtocolResumed()
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_EVENT << "Resumed download.";
    if (mInhibited) {
        SU_EVENT << "Updating inhibited, stopping protocol.";
        stopDownloading();
    }
}

void SelfUpdateService::onProtocolPaused()
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_EVENT << "Paused download.";
    cleanupProtocol();
}

void SelfUpdateService::onProtocolCanceled()
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_EVENT << "Canceled download.";
    cleanupProtocol();
}

void SelfUpdateService::onProtocolTransferProgress(qint64 done, qint64 total, qint64 rate, qint64)
{
    SU_FROM_CURRENT_PROTOCOL();
    if (rate != 0)
        mTransferRate = rate;
    SU_EVENT << "Progress.  Bytes Downloaded: " << done << " Total Bytes: " << total;
}

void SelfUpdateService::onProtocolFinished()
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_EVENT << "Finished update download, finalizing.";
    mProtocol->Finalize();
}

void SelfUpdateService::onProtocolFinalized()
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_EVENT << "Update download finalized.";
    const QString previousStaged = mStagedVersion;
    const bool saved = saveUpdateManifest();
    cleanupProtocol();
    if (!saved) {
        sendStagingFailed(Downloader::ContentDownloadError::UNKNOWN, 0,
                          QStringLiteral("Unable to save the staged update manifest."), __FILE__, __LINE__);
        return;
    }
    // Only staged data that passes the check may be offered for installation.
    if (!validateStagedUpdateData(mCurrentOffer.version)) {
        const QString manifest = manifestPath();
        if (::unlink(QFile::encodeName(manifest).constData()) != 0)
            SU_WARNING << "Unable to clear staged update manifest from: " << manifest;
        sendStagingFailed(Downloader::ContentDownloadError::UNKNOWN, 0,
                          QStringLiteral("Staged update data could not be validated."), __FILE__, __LINE__);
        return;
    }
    // Right after the check, so that what the list states is what this account just staged.
    if (!saveStagedFileList())
        SU_WARNING << "Unable to keep the list of the staged files: the setup will not install them.";
    GetTelemetryInterface()->Metric_APP_UPDATE_STAGING_END(
        mCurrentOffer.version.toUtf8().constData(), previousStaged.toUtf8().constData(),
        static_cast<unsigned int>(mContentLengthCompressed), static_cast<unsigned int>(mTransferRate));
    mReadyToInstall = true;
    if (!mInhibited)
        emit updateReadyToInstall(mCurrentOffer);
}

void SelfUpdateService::Protocol_Error(DownloadErrorInfo error)
{
    SU_FROM_CURRENT_PROTOCOL();
    SU_WARNING << "Protocol error: [errorCode:" << error.code << ", errorType:" << error.type << "]";
    cleanupProtocol();
    sendStagingFailed(error.type, error.code, error.contextText, error.sourceFile.toUtf8().constData(),
                      error.sourceLine);
}

void SelfUpdateService::sendStagingFailed(qint32 type, qint32 code, const QString& context, const char* file,
                                          int line)
{
    GetTelemetryInterface()->Metric_APP_UPDATE_STAGING_FAILED(mCurrentOffer.version.toUtf8().constData(), type,
                                                             code, context.toUtf8().constData(), file,
                                                             static_cast<unsigned int>(line));
}

void SelfUpdateService::cleanupProtocol()
{
    mDownloading = false;
    SU_EVENT << "Cleaning up protocol.";
    if (mProtocol)
        mProtocol->deleteLater();
    mProtocol = nullptr;
}

// ---- stopping, inhibit and disable ----

void SelfUpdateService::stopDownloading()
{
    if (!mProtocol)
        return;
    if (mStopping) {
        cleanupProtocol();
        return;
    }
    if (mProtocol->protocolState() == Downloader::ContentProtocolRunning) {
        SU_EVENT << "Stopping in-progress download.";
        mStopping = true;
        mProtocol->Pause(false);
    }
}

void SelfUpdateService::setDisableUpdateFlag(bool disabled)
{
    if (disabled) {
        SU_EVENT << "Update downloading disabled.";
        mInhibited = true;
    }
    mDisabled = disabled;
}

void SelfUpdateService::setUpdateInhibitFlag(bool inhibited)
{
    if (mDisabled) {
        SU_EVENT << "Ignoring update inhibit state change, update downloading disabled.";
        return;
    }
    if (mInhibited && !inhibited) {
        SU_EVENT << "Resume normal auto-updating behavior.";
        scheduleRecheck();
        mInhibited = false;
    } else if (!mInhibited && inhibited) {
        SU_EVENT << "Inhibit auto-updating.";
        stopDownloading();
        mInhibited = true;
    }
}

void SelfUpdateService::onInhibitSelfUpdating()
{
    SU_EVENT << "Inhibit auto-update.";
    setUpdateInhibitFlag(true);
}

void SelfUpdateService::onUninhibitSelfUpdating()
{
    SU_EVENT << "Uninhibit auto-update.";
    setUpdateInhibitFlag(false);
}

QString SelfUpdateService::manifestPath() const
{
    return mWorkingPath + QStringLiteral("stagedupdate.json");
}

QString SelfUpdateService::crcMapPath() const
{
    return mWorkingPath + QStringLiteral("map.crc");
}

} // namespace Services
} // namespace Velmar
