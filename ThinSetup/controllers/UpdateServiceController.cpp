#include "ThinSetup/controllers/UpdateServiceController.h"

#include "ThinSetup/ThinSetupEntry.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/MachineRoot.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceLocale.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/rest/UpdateQueryResponse.h"
#include "services/rest/UpdateServiceClient.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

namespace Velmar {
namespace ThinSetup {

namespace {

using namespace Velmar::Services;

constexpr int kQueryTimeoutMs = 5000;
constexpr int kRetryDelayMs = 1000;
constexpr int kMaxTransportRetries = 2;

QString settingText(const Setting& setting)
{
    return readSetting(setting).toString();
}

QString platformText()
{
    switch (PlatformService::runningPlatform()) {
    case PlatformService::PlatformPCWin:
        return QStringLiteral("PCWIN");
    case PlatformService::PlatformMac:
        return QStringLiteral("MAC");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

// The override settings decide what the elevated copy downloads and installs, so they are taken
// only from a core ini that no account but the machine's administrators can change.
bool overridesFileTrusted()
{
    const QString path = SettingsManager::overrideYarroCorePath();
    return oslayer::IsAdministratorOnlyFile(path.toStdString());
}

} // namespace

UpdateServiceController::UpdateServiceController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches)
    : mInstallDetails(installDetails)
    , mSwitches(switches)
{
    mQueryTimer.setParent(this);
    mQueryTimer.setInterval(kQueryTimeoutMs);
    mQueryTimer.setSingleShot(true);
    // A coarse timer may end an attempt up to 5 % early.
    mQueryTimer.setTimerType(Qt::PreciseTimer);
}

UpdateServiceController::~UpdateServiceController()
{
    if (mUpdateAvailableResponse) {
        // The response deletes itself once its reply has ended.
        QObject::disconnect(mUpdateAvailableResponse, nullptr, this, nullptr);
        mUpdateAvailableResponse->abort();
    }
}

void UpdateServiceController::startCheckForUpdate()
{
    const QString locale =
        PlatformService::getEulaLocale(mSwitches ? mSwitches->value(ThinSetupArgsParser::kEulaLocale) : QString());
    const QString buildType =
        static_cast<bool>(readSetting(SETTING_BETAOPTIN)) ? QStringLiteral("BETA") : QStringLiteral("PROD");
    const QString platform = platformText();
    if (applyOverrideSettings())
        return;

    const QString version = queryVersion();
    mUpdateAvailableResponse = UpdateServiceClient::isUpdateAvailable(locale, buildType, platform, version);
    connect(mUpdateAvailableResponse, &HttpServiceResponse::finished, this,
            &UpdateServiceController::onCheckForUpdateComplete);
    connect(&mQueryTimer, &QTimer::timeout, mUpdateAvailableResponse, &HttpServiceResponse::abort);
    mQueryTimer.start();
}

bool UpdateServiceController::applyOverrideSettings()
{
    const QString version = settingText(SETTING_BootstrapOverrideUpdateVersion);
    const QString type = settingText(SETTING_BootstrapOverrideUpdateType);
    const QString location = settingText(SETTING_BootstrapOverrideUpdateDownloadLocation);
    const QString rule = settingText(SETTING_BootstrapOverrideUpdateRule);
    const QString eulaVersion = settingText(SETTING_BootstrapOverrideUpdateEulaVersion);
    const QString eulaLocation = settingText(SETTING_BootstrapOverrideUpdateEulaLocation);
    if (version.isEmpty() || type.isEmpty() || location.isEmpty() || rule.isEmpty() || eulaVersion.isEmpty()
        || eulaLocation.isEmpty())
        return false;
    if (!overridesFileTrusted()) {
        LOG_WARNING << "Bootstrap update override settings ignored: the core ini file can be changed by other "
                       "accounts than the administrators.";
        return false;
    }

    LOG_EVENT << "Bootstrap update override settings present.  Version: " << version
              << " URL: " << Logger::CensorUrl(location);
    mAvailableUpdate.version = version;
    mAvailableUpdate.buildType = type;
    mAvailableUpdate.downloadURL = location;
    mAvailableUpdate.eulaVersion = eulaVersion;
    mAvailableUpdate.eulaURL = eulaLocation;
    if (rule.compare(QLatin1String("OPTIONAL"), Qt::CaseInsensitive) == 0)
        mAvailableUpdate.updateRule = AvailableUpdate::Optional;
    else if (rule.compare(QLatin1String("REQUIRED"), Qt::CaseInsensitive) == 0)
        mAvailableUpdate.updateRule = AvailableUpdate::Required;
    else if (rule.compare(QLatin1String("MANDATORY"), Qt::CaseInsensitive) == 0)
        mAvailableUpdate.updateRule = AvailableUpdate::Mandatory;
    else
        LOG_WARNING << "Invalid update rule.  Value: " << rule;
    QMetaObject::invokeMethod(this, "onCheckForUpdateCompleteOverride", Qt::QueuedConnection);
    return true;
}

QString UpdateServiceController::queryVersion() const
{
    const QString ownVersion = QString::fromLatin1(thinSetupVersion);
    const QString impersonate = settingText(SETTING_BootstrapImpersonateVersion);
    const QString impersonateFrom = settingText(SETTING_BootstrapImpersonateFromVersion);
    if (!impersonate.isEmpty()) {
        if (impersonateFrom.isEmpty())
            return impersonate;
        if (impersonateFrom.compare(ownVersion, Qt::CaseInsensitive) == 0) {
            LOG_EVENT << "Using version override from YarroCore: " << impersonate;
            return impersonate;
        }
        // A from-version for another setup: this one asks as itself.
        return ownVersion;
    }
    if (!mVersionOverride.isEmpty())
        return mVersionOverride;
    const bool staged = mSwitches && mSwitches->flag(ThinSetupArgsParser::kUseStagedUpdate);
    const QString installed = mInstallDetails ? mInstallDetails->getInstalledVersion() : QString();
    if (!staged && mInstallDetails && mInstallDetails->isInstalled() && !installed.isEmpty() && installed != ownVersion) {
        LOG_WARNING << "Running copy of ThinSetup (" << ownVersion << ") doesn't match installed (" << installed
                    << ") version.  Using installed version for autopatch query.";
        return installed;
    }
    return ownVersion;
}

void UpdateServiceController::onCheckForUpdateComplete()
{
    mQueryTimer.stop();
    ThinSetupError error(ThinSetupError::kNoError);
    if (!mUpdateAvailableResponse) {
        error = ThinSetupError(ThinSetupError::kUpdateServiceError);
        error.code = 1;
        error.retryable = 1;
        THINSETUP_ERROR_CONTEXT(&error) << "onCheckForUpdateComplete called while mUpdateAvailableResponse is null";
        emit updateCheckComplete(error);
        return;
    }

    const int code = mUpdateAvailableResponse->error();
    if (code == 0) {
        mAvailableUpdate = mUpdateAvailableResponse->getUpdate();
    } else if (code < 0 && ++mRetryCount <= kMaxTransportRetries) {
        LOG_WARNING << "Unable to retrieve update data from server: " << code << ".  Retrying in " << kRetryDelayMs
                    << " ms.";
        releaseResponse();
        QTimer::singleShot(kRetryDelayMs, Qt::PreciseTimer, this, &UpdateServiceController::startCheckForUpdate);
        return;
    } else {
        error = ThinSetupError(ThinSetupError::kUpdateServiceError);
        error.code = code;
        error.retryable = 1;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to retrieve update data from server: " << code;
    }
    mRetryCount = 0;
    releaseResponse();
    emit updateCheckComplete(error);
}

void UpdateServiceController::releaseResponse()
{
    // The response deletes itself after finished(); only the link to it goes.
    disconnect(&mQueryTimer, &QTimer::timeout, nullptr, nullptr);
    if (mUpdateAvailableResponse)
        disconnect(mUpdateAvailableResponse, nullptr, this, nullptr);
    mUpdateAvailableResponse = nullptr;
}

void UpdateServiceController::onCheckForUpdateCompleteOverride()
{
    emit updateCheckComplete(ThinSetupError(ThinSetupError::kNoError));
}

} // namespace ThinSetup
} // namespace Velmar
