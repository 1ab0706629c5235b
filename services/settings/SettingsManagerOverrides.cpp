// The core ini file ("YarroCore.ini"): the fixed pairs that override settings one by one, the
// generic pass over [URLS], the per-product override definitions and "-EnvironmentName:".

#include "services/crypto/DeobfuscateString.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/settings/EnvironmentName.h"
#include "services/settings/OverrideKeys.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "support/io/IniFile.h"
#include "oslayer/MachineRoot.h"

#include <FramedOverrideKeys.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QUuid>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Velmar {
namespace Services {

// Restored from their scrambled form while the program starts.
const QString OverrideConnectPortalBaseUrl =
    QString::fromStdString(deobfuscateString(framed::OVERRIDE_CONNECT_PORTAL_BASE_URL_KEY));
const QString OverrideIdentityPortalBaseUrl =
    QString::fromStdString(deobfuscateString(framed::OVERRIDE_IDENTITY_PORTAL_BASE_URL_KEY));
const QString OverrideLoginSuccessRedirectUrl =
    QString::fromStdString(deobfuscateString(framed::OVERRIDE_LOGIN_SUCCESS_REDIRECT_URL_KEY));
const QString OverrideSignInPortalBaseUrl =
    QString::fromStdString(deobfuscateString(framed::OVERRIDE_SIGN_IN_PORTAL_BASE_URL_KEY));
const QString OverrideClientId =
    QString::fromStdString(deobfuscateString(framed::OVERRIDE_CLIENT_ID_KEY));
const QString OverrideClientSecret =
    QString::fromStdString(deobfuscateString(framed::OVERRIDE_CLIENT_SECRET_KEY));

namespace {

// The file that loads read instead of the one beside the program, when not empty. Set by init
// and by components that moved the file, possibly from another thread than a load.
std::mutex sCoreIniPathLock;
QString sCoreIniPath;

enum class Handling {
    Text,                   // as text; the setting's own type decides
    TextLowerCase,          // as text, lower-cased
    Integer,                // decimal 32-bit integer, 0 when no number
    Integer64,              // decimal 64-bit integer, 0 when no number
    TrueIfTrue,             // true when the lower-cased value is "true"
    TrueIfTrueOrOne,        // true when the lower-cased value is "true" or "1"
    TrueIfExactlyTrueOrOne, // true when the value is exactly "true" or "1"
    OnlyTrueIfTrueOrOne,    // true when "true" or "1" in any case; otherwise nothing is written
    EulaLocation,           // text, only a file, http or https URL of plain characters
};

// What an entry that is absent or has an empty value writes.
enum class Fallback { None, OverridesEnabled, KglTimer, SessionKey, ClientSecret };

struct CoreIniPair {
    const char* section;
    QString key;
    const char* setting; // the key of the setting written; null for `key` itself
    Handling handling;
    bool appliedWhenEmpty = false;
    Fallback fallback = Fallback::None;
};

// Read before the command line's environment name.
const std::vector<CoreIniPair>& pairsBeforeArguments()
{
    static const std::vector<CoreIniPair> pairs = {
        {"Connection", QStringLiteral("EnvironmentName"), nullptr, Handling::TextLowerCase},
        {"Connection", QStringLiteral("GameEnvironmentName"), nullptr, Handling::TextLowerCase},
        {"Connection", QStringLiteral("FlushWebCache"), nullptr, Handling::OnlyTrueIfTrueOrOne},
        {"Group", QStringLiteral("MaxGroupSize"), nullptr, Handling::Integer},
        {"URLS", QStringLiteral("StoreProductURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("VelmarXURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("VelmarXcmsStage"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("VelmarXconfigURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("VelmarXUserAgent"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StoreOrderHistoryURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("HelpShortcutsURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StoreSecurityURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StorePrivacyURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StoreRedemptionURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StorePaymentAndShippingURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("AvatarURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("SignInPortalBaseURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("NewUserExpURL"), nullptr, Handling::Text},
    };
    return pairs;
}

// Read last. Apart from the fallbacks, no two of all pairs write one setting with different
// values, so their order among themselves shows nowhere.
const std::vector<CoreIniPair>& pairsAfterEverything()
{
    static const std::vector<CoreIniPair> pairs = {
        {"Connection", QStringLiteral("OverrideInitURL"), nullptr, Handling::Text},
        {"Services", QStringLiteral("GeolocationIPAddress"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("VelmarAccountURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("UpdateURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("VelmarConfigServiceURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("AchievementsBasePageURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("MyVelmarPageURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("OverrideCustomerSupportPageUrl"), "CustomerSupportURL", Handling::Text},
        {"URLS", QStringLiteral("StoreProductURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StoreMasterTitleURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StorePathURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("StoreEntitleFreeGameURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("EcommerceV1URL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("EcommerceURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("InicisSsoCheckoutBaseURL"), nullptr, Handling::Text},
        {"URLS", QStringLiteral("VoiceURL"), nullptr, Handling::Text},
        {"QA", QStringLiteral("LPXPort"), nullptr, Handling::Text},
        {"QA", QStringLiteral("EnableProgressiveInstallerSimulator"), nullptr, Handling::Text},
        {"QA", QStringLiteral("ProgressiveInstallerSimulatorConfig"), nullptr, Handling::Text},
        {"QA", QStringLiteral("DebugVelmarParties"), nullptr, Handling::Text},
        {"QA", QStringLiteral("SocialSdkDebug"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("CloudSavesDebug"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("ContentDebug"), nullptr, Handling::TrueIfTrue, false, Fallback::OverridesEnabled},
        {"QA", QStringLiteral("OverrideRefreshEntitlementsOnQuillmarks"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverrideQuillmarksEntitlementRefreshTimeout"), nullptr, Handling::Integer},
        {"QA", QStringLiteral("OverrideQuillmarksTelemetryDelay"), nullptr, Handling::Integer},
        {"QA", QStringLiteral("FakeQuillmarksMessageFile"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverrideFullEntitlementRefreshThrottle"), nullptr, Handling::Integer, true},
        {"QA", QStringLiteral("OverrideLoginPageRefreshTimer"), nullptr, Handling::Integer, true},
        {"QA", QStringLiteral("KGLTimer"), nullptr, Handling::Text, false, Fallback::KglTimer},
        {"QA", QStringLiteral("DebugMenuEntitlementID"), nullptr, Handling::Text},
        {"QA", QStringLiteral("DebugMenuEulaPathOverride"), nullptr, Handling::Text},
        {"QA", QStringLiteral("ForceContentWatermarking"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("EnableGameLaunchCancel"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("DisableEntitlementFilter"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("EnableFeatureCallouts"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("EnableDownloadOverrideTelemetry"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("DisableEmbargoMode"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("OverrideOSVersion"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverrideCatalogDefinitionLookupTelemetryInterval"), nullptr, Handling::Integer64},
        {"QA", QStringLiteral("OverrideCatalogDefinitionLookupRetryInterval"), nullptr, Handling::Integer64},
        {"QA", QStringLiteral("OverrideCatalogDefinitionRefreshInterval"), nullptr, Handling::Integer64},
        {"QA", QStringLiteral("OverrideCatalogDefinitionMaxAgeDays"), nullptr, Handling::Integer64},
        {"QA", QStringLiteral("OverrideLoadTimeoutError"), nullptr, Handling::Integer64},
        {"QA", QStringLiteral("EnableLumoDebugMenu"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("LumoReducedBrowser"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("LumoMiniAppBrowser"), nullptr, Handling::TrueIfTrueOrOne},
        {"QA", QStringLiteral("MinNetPromoterTestRange"), nullptr, Handling::Integer},
        {"QA", QStringLiteral("MaxNetPromoterTestRange"), nullptr, Handling::Integer},
        {"QA", QStringLiteral("ShowNetPromoter"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("ShowGameNetPromoter"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("ShowSubsNetPromoter"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("CredentialsUserName"), nullptr, Handling::Text},
        {"QA", QStringLiteral("CredentialsPassword"), nullptr, Handling::Text},
        {"QA", OverrideConnectPortalBaseUrl, "ConnectPortalBaseUrl", Handling::Text},
        {"QA", OverrideIdentityPortalBaseUrl, "IdentityPortalBaseUrl", Handling::Text},
        {"QA", OverrideLoginSuccessRedirectUrl, "LoginSuccessRedirectUrl", Handling::Text},
        {"QA", OverrideSignInPortalBaseUrl, "SignInPortalBaseURL", Handling::Text},
        {"QA", OverrideClientId, "ClientId", Handling::Text},
        {"QA", OverrideClientSecret, "ClientSecret", Handling::Text, false, Fallback::ClientSecret},
        {"QA", QStringLiteral("OverrideCatalogLumoDefaultURL"), nullptr, Handling::Text},
        {"QA", QStringLiteral("MaxOfflineWebApplicationCacheSize"), nullptr, Handling::Text},
        {"QA", QStringLiteral("ReduceQuillmarksCappedTimeout"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("ShowDebugMenu"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("VoiceEnable"), nullptr, Handling::Text},
        {"QA", QStringLiteral("DeleteOldThinSetupVersionFolders"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("NavigationDebugging"), nullptr, Handling::Text},
        {"QA", QStringLiteral("VoipAddressBefore"), nullptr, Handling::Text},
        {"QA", QStringLiteral("VoipAddressAfter"), nullptr, Handling::Text},
        {"QA", QStringLiteral("VoipForceSurvey"), nullptr, Handling::Text},
        {"QA", QStringLiteral("VoipForceUnexpectedEnd"), nullptr, Handling::Text},
        {"QA", QStringLiteral("ForceChatGroupDeleteFail"), nullptr, Handling::Text},
        {"QA", QStringLiteral("RessaOneMinuteInactivityTimeout"), nullptr, Handling::TrueIfTrue},
        {"QA", QStringLiteral("SilentSDKConnection"), nullptr, Handling::Text},
        {"QA", QStringLiteral("RessaTestingAudioError"), nullptr, Handling::Text},
        {"QA", QStringLiteral("RessaTestingRegisterPacketLossPercentage"), nullptr, Handling::Text},
        {"QA", QStringLiteral("RessaTestingEmptyConversationTimeoutDuration"), nullptr, Handling::Text},
        {"QA", QStringLiteral("RessaTestingUserLocation"), nullptr, Handling::Text},
        {"QA", QStringLiteral("RessaTestingVoiceServerRegisterResponse"), nullptr, Handling::Text},
        {"QA", QStringLiteral("VelmarSessionKey"), nullptr, Handling::Text, false, Fallback::SessionKey},
        {"QA", QStringLiteral("OverridePcSignMachineHash"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverridePcSignBiosSerialNumber"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverridePcSignMotherboardSerialNumber"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverridePcSignHddSerialNumber"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverridePcSignVideoAdapterID"), nullptr, Handling::Text},
        {"QA", QStringLiteral("OverridePcSignMacAddr"), nullptr, Handling::Text},
        {"Feature", QStringLiteral("ShowMyVelmar"), nullptr, Handling::TrueIfTrue},
        {"Feature", QStringLiteral("AchievementsEnabled"), nullptr, Handling::TrueIfTrue},
        {"Feature", QStringLiteral("SubscriptionEnabled"), nullptr, Handling::TrueIfTrue},
        {"Feature", QStringLiteral("SubscriptionEntitlementOfferId"), nullptr, Handling::Text},
        {"Feature", QStringLiteral("SubscriptionEntitlementMasterIdUpdateAvaliable"), nullptr, Handling::Text},
        {"Feature", QStringLiteral("BlockingBehavior"), nullptr, Handling::TrueIfTrue},
        {"Feature", QStringLiteral("SingleLogin"), nullptr, Handling::TrueIfTrue},
        {"Feature", QStringLiteral("DisableNetPromoter"), nullptr, Handling::TrueIfTrue},
        {"Feature", QStringLiteral("DisableMotd"), nullptr, Handling::TrueIfTrue},
        {"Feature", QStringLiteral("CdnOverride"), nullptr, Handling::Text},
        {"Feature", QStringLiteral("EnableQeshCRCErrors"), nullptr, Handling::TrueIfTrue},
        {"CrashTesting", QStringLiteral("CrashOnStartup"), nullptr, Handling::TrueIfTrue},
        {"CrashTesting", QStringLiteral("CrashOnExit"), nullptr, Handling::TrueIfTrue},
        {"DownloaderTuning", QStringLiteral("MaxWorkersForAllSessions"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("SessionBaseTickRate"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("RateDecreasePerActiveSession"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("MinRequestSize"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("MaxRequestSize"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("MaxWorkersPerFileSession"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("MaxWorkersPerHttpSession"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("IdealFileRequestSize"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("IdealHttpRequestSize"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("MaxUnpackServiceThreads"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("MaxUnpackCompressedChunkSize"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("MaxUnpackUncompressedChunkSize"), nullptr, Handling::Integer},
        {"DownloaderTuning", QStringLiteral("EnableDiagnosticMode"), nullptr, Handling::TrueIfTrue},
        {"DownloaderTuning", QStringLiteral("BatchDownloadPatchFiles"), nullptr, Handling::TrueIfTrue},
        {"LUMO", QStringLiteral("EnableLumoForAll"), nullptr, Handling::TrueIfExactlyTrueOrOne},
        {"LUMO", QStringLiteral("ForceFullLumoLogging"), nullptr, Handling::TrueIfExactlyTrueOrOne},
        {"LUMO", QStringLiteral("ForceMinLumoResolution"), nullptr, Handling::Text},
        {"Cert", QStringLiteral("IgnoreSSLCertError"), nullptr, Handling::TrueIfTrue},
        {"Telemetry", QStringLiteral("TelemetryXML"), nullptr, Handling::TrueIfTrue},
        {"Hallvik", QStringLiteral("UseTestServer"), nullptr, Handling::TrueIfTrue},
        {"Hallvik", QStringLiteral("FullMemoryDump"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogConsoleDevice"), nullptr, Handling::TextLowerCase},
        {"Logging", QStringLiteral("LogDebug"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogCatalog"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogQuillmarks"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogDownload"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessa"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaDirectSoundCapture"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaDirectSoundPlayback"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaJitterMetricsLevel"), nullptr, Handling::Integer},
        {"Logging", QStringLiteral("LogRessaJitterTracing"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaPayloadTracing"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaSpeexCapture"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaSpeexPlayback"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaTiming"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogRessaConnectionStats"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogVoip"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogXep0115"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogXmpp"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogGroupServiceREST"), nullptr, Handling::TrueIfTrue},
        {"Logging", QStringLiteral("LogVoiceServiceREST"), nullptr, Handling::TrueIfTrue},
        {"ProgressiveInstall", QStringLiteral("EnableProgressiveInstall"), nullptr, Handling::TrueIfTrue},
        {"ProgressiveInstall", QStringLiteral("EnableSteppedDownload"), nullptr, Handling::TrueIfTrue},
        {"MacAlphaTrial", QStringLiteral("AlphaLogin"), nullptr, Handling::TrueIfTrue},
        {"Automation", QStringLiteral("NotificationExpiryTime"), nullptr, Handling::Text},
        {"Automation", QStringLiteral("DisableNotifications"), nullptr, Handling::Text},
        {"Automation", QStringLiteral("DisableSingleLoginMachineId"), nullptr, Handling::Text},
        {"Automation", QStringLiteral("DisableIdling"), nullptr, Handling::Text},
        {"Automation", QStringLiteral("VelmarQtWebDriverEnabled"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaClientPingInterval"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaClientTickInterval"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaJitterBufferSize"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaRegisterTimeout"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaRegisterMaxRetries"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkPingInterval"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaEnableRemoteEcho"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaSpeexAgcEnable"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaSpeexAgcLevel"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaSpeexComplexity"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaSpeexQuality"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaSpeexVbrEnable"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaSpeexVbrQuality"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("EchoCancellation"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkGoodLoss"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkGoodJitter"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkGoodPing"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkOkLoss"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkOkJitter"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkOkPing"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkPoorLoss"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkPoorJitter"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkPoorPing"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkQualityPingStartupDuration"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkQualityPingShortInterval"), nullptr, Handling::Text},
        {"Ressa", QStringLiteral("RessaNetworkQualityPingLongInterval"), nullptr, Handling::Text},
        {"Bootstrap", QStringLiteral("EnableUpdating"), "BootstrapEnableUpdating", Handling::TrueIfTrue},
        {"Bootstrap", QStringLiteral("EnableBackgroundUpdating"), "BootstrapEnableBackgroundUpdating", Handling::TrueIfTrue},
        {"Bootstrap", QStringLiteral("Version"), "BootstrapOverrideUpdateVersion", Handling::Text},
        {"Bootstrap", QStringLiteral("Type"), "BootstrapOverrideUpdateType", Handling::Text},
        {"Bootstrap", QStringLiteral("DownloadLocation"), "BootstrapOverrideUpdateDownloadLocation", Handling::Text},
        {"Bootstrap", QStringLiteral("Rule"), "BootstrapOverrideUpdateRule", Handling::Text},
        {"Bootstrap", QStringLiteral("EulaVersion"), "BootstrapOverrideUpdateEulaVersion", Handling::Text},
        {"Bootstrap", QStringLiteral("EulaLocation"), "BootstrapOverrideUpdateEulaLocation", Handling::EulaLocation},
        {"Bootstrap", QStringLiteral("ImpersonateVersion"), "BootstrapImpersonateVersion", Handling::Text},
        {"Bootstrap", QStringLiteral("ImpersonateFromVersion"), "BootstrapImpersonateFromVersion", Handling::Text},
        {"SelfUpdate", QStringLiteral("UpdateCheckIntervalMinutes"), "SelfUpdateUpdateCheckIntervalMinutes", Handling::Text},
        {"SelfUpdate", QStringLiteral("UnattendedInstallEnabled"), "SelfUpdateUnattendedInstallEnabled", Handling::TrueIfTrue},
        {"SelfUpdate", QStringLiteral("UnattendedInstallIdlenessChecksEnabled"), "SelfUpdateUnattendedInstallIdlenessChecksEnabled", Handling::TrueIfTrue},
        {"SelfUpdate", QStringLiteral("UnattendedInstallIdleCheckIntervalSeconds"), "SelfUpdateUnattendedInstallIdleCheckIntervalSeconds", Handling::Text},
        {"SelfUpdate", QStringLiteral("UnattendedInstallMinimumUserIdleMinutes"), "SelfUpdateUnattendedInstallMinimumUserIdleMinutes", Handling::Text},
        {"SelfUpdate", QStringLiteral("PriorityOverride"), "SelfUpdatePriorityOverride", Handling::Text},
        {"Social", QStringLiteral("SocialRtmProductId"), nullptr, Handling::Text},
        {"Social", QStringLiteral("SocialLogLevel"), nullptr, Handling::Text},
    };
    return pairs;
}

// The prefixes of per-product entries, in the order a load reads them; the last two come after
// the generic pass.
const std::vector<QString>& loadingPrefixes()
{
    static const std::vector<QString> prefixes = {
        QStringLiteral("OverrideDownloadPath"), QStringLiteral("OverrideDownloadSyncPackagePath"),
        QStringLiteral("OverrideCommerceProfile"), QStringLiteral("OverrideUseLegacyCatalog"),
        QStringLiteral("OverrideUseLegacyFriendsLimit"), QStringLiteral("OverrideEnableDLCUninstall"),
        QStringLiteral("OverrideMonitoredInstall"), QStringLiteral("OverrideMonitoredPlay"),
        QStringLiteral("OverrideExternalInstallDialog"), QStringLiteral("OverrideExternalPlayDialog"),
        QStringLiteral("OverridePartnerPlatform"), QStringLiteral("OverrideExecuteRegistryKey"),
        QStringLiteral("OverrideExecuteFilename"), QStringLiteral("OverrideInstallRegistryKey"),
        QStringLiteral("OverrideInstallFilename"), QStringLiteral("OverrideGameLauncherURL"),
        QStringLiteral("OverrideGameLauncherURLIntegration"), QStringLiteral("OverrideGameLauncherURLIdentityClientId"),
        QStringLiteral("OverrideGameLauncherSoftwareId"), QStringLiteral("OverrideVersion"),
        QStringLiteral("OverrideUpToDateStatus"), QStringLiteral("OverrideBuildIdentifier"),
        QStringLiteral("OverrideSalePrice"), QStringLiteral("OverrideBundleContents"),
        QStringLiteral("OverrideThumbnailUrl"), QStringLiteral("OverrideReleaseDate"),
        QStringLiteral("OverrideAchievementSet"), QStringLiteral("OverrideSNOFolder"),
        QStringLiteral("OverrideSNOUpdateCheck"), QStringLiteral("OverrideSNOScheduledTime"),
        QStringLiteral("OverrideSNOConfirmBuild"), OverrideConnectPortalBaseUrl,
        OverrideIdentityPortalBaseUrl, OverrideSignInPortalBaseUrl,
        OverrideLoginSuccessRedirectUrl, QStringLiteral("ShowDebugMenu"),
        OverrideClientId, OverrideClientSecret,
        QStringLiteral("OverrideTerminationDate"), QStringLiteral("OverrideUseEndDate"),
        QStringLiteral("OverrideItemSubType"), QStringLiteral("OverrideCloudSaveContentIDFallback"),
        QStringLiteral("OverrideLumoSetting"), QStringLiteral("OverrideLumoAPISetting"),
    };
    return prefixes;
}
constexpr std::size_t kPrefixesAfterGenericPass = 2;

QString coreIniPath()
{
    {
        std::lock_guard<std::mutex> guard(sCoreIniPathLock);
        if (!sCoreIniPath.isEmpty())
            return sCoreIniPath;
    }
    return PlatformService::yarrocoreIniFilename();
}

// Where the line holding `from` ends: at its "\r" or "\n", or at the end of the text.
int endOfLine(const QString& text, int from)
{
    for (int i = from; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('\r') || text.at(i) == QLatin1Char('\n'))
            return i;
    return text.size();
}


// Values that must never reach the log: the client and configuration secrets, the login
// password and whatever the settings store enciphered.
bool isSecret(const Setting& definition)
{
    static const QStringList kSecretKeys = {
        QStringLiteral("ClientSecret"), QStringLiteral("DynamicConfigKey"),
        QStringLiteral("AllowedSecretV1"), QStringLiteral("AllowedSecretV2"),
        QStringLiteral("CredentialsPassword"),
    };
    return definition.encryption() != Setting::NoEncryption
           || kSecretKeys.contains(definition.name(), Qt::CaseInsensitive);
}

QString masked(const QString& value)
{
    return QString(value.size(), QLatin1Char('X'));
}

bool isEulaLocation(const QString& value)
{
    static const QRegularExpression kPattern(
        QStringLiteral("^(file|http|https)://[a-zA-Z0-9._?\\-/]*$"));
    return kPattern.match(value).hasMatch();
}

// Whether a pair decides where the system connects, whether it checks certificates, or which
// environment or identity it uses: such a pair is taken only from a file that the machine's
// administrators alone can change.
bool steersTrust(const CoreIniPair& pair)
{
    if (qstrcmp(pair.section, "URLS") == 0 || qstrcmp(pair.section, "Cert") == 0)
        return true;
    static const QStringList kKeys = {
        QStringLiteral("EnvironmentName"), QStringLiteral("GameEnvironmentName"), QStringLiteral("OverrideInitURL"),
        QStringLiteral("CdnOverride"),     OverrideConnectPortalBaseUrl,          OverrideIdentityPortalBaseUrl,
        OverrideLoginSuccessRedirectUrl,   OverrideSignInPortalBaseUrl,           OverrideClientId,
        OverrideClientSecret,
    };
    return kKeys.contains(pair.key);
}

// The per-product entries that name a portal or the client's identity.
bool isTrustPrefix(const QString& prefix)
{
    return QStringList {OverrideConnectPortalBaseUrl, OverrideIdentityPortalBaseUrl, OverrideLoginSuccessRedirectUrl,
                        OverrideSignInPortalBaseUrl, OverrideClientId, OverrideClientSecret}
        .contains(prefix, Qt::CaseInsensitive);
}

// The value a fallback writes when the entry is absent or empty.
QVariant fallbackValue(Fallback fallback)
{
    switch (fallback) {
    case Fallback::OverridesEnabled:
        return readSetting(SETTING_OverridesEnabled).toQVariant();
    case Fallback::KglTimer:
        return QStringLiteral("3600");
    case Fallback::SessionKey:
        return QUuid::createUuid().toString().toUpper();
    case Fallback::ClientSecret: {
        const QString environment = readSetting(SETTING_EnvironmentName).toString();
        return environment.compare(SETTING_ENV_production, Qt::CaseInsensitive) == 0
                   ? ClientSecretProduction
                   : ClientSecretIntegration;
    }
    case Fallback::None:
        break;
    }
    return QVariant();
}

// The value a pair writes for a present entry; null when it writes nothing.
QVariant pairValue(const CoreIniPair& pair, const QString& value)
{
    const QString lower = value.toLower();
    switch (pair.handling) {
    case Handling::Text:
        return value;
    case Handling::TextLowerCase:
        return lower;
    case Handling::Integer:
        return value.toInt(); // 0 for no number, as for a number out of range
    case Handling::Integer64:
        return value.toLongLong();
    case Handling::TrueIfTrue:
        return lower == QLatin1String("true");
    case Handling::TrueIfTrueOrOne:
        return lower == QLatin1String("true") || lower == QLatin1String("1");
    case Handling::TrueIfExactlyTrueOrOne:
        return value == QLatin1String("true") || value == QLatin1String("1");
    case Handling::OnlyTrueIfTrueOrOne:
        if (lower == QLatin1String("true") || lower == QLatin1String("1"))
            return true;
        return QVariant();
    case Handling::EulaLocation:
        if (isEulaLocation(value))
            return value;
        LOG_EVENT << "Bad EulaLocation override value [\"" << value << "\"], ignored.";
        return QVariant();
    }
    return QVariant();
}

// The environment name is only taken when it can safely become part of file and host names.
bool acceptEnvironmentName(const Setting& definition, const QVariant& value, const char* source)
{
    if (&definition != &SETTING_EnvironmentName || isValidEnvironmentName(value.toString()))
        return true;
    LOG_WARNING << "Environment name from " << source
                << " ignored: only letters, digits, '.', '_' and '-' are allowed";
    return false;
}

void applyPair(const CoreIniPair& pair, int result, const QString& value)
{
    const QString settingKey = pair.setting ? QString::fromLatin1(pair.setting) : pair.key;
    const Setting* definition = nullptr;
    if (!SettingsManager::getSettingByName(settingKey, &definition)) {
        LOG_ERROR << "No setting " << settingKey << " for the core ini key " << pair.key;
        return;
    }
    QVariant written;
    if (result > 0 || (result == 0 && pair.appliedWhenEmpty))
        written = pairValue(pair, value);
    else if (pair.fallback != Fallback::None)
        written = fallbackValue(pair.fallback);
    if (written.isNull() || !acceptEnvironmentName(*definition, written, "the core ini file"))
        return;
    // A value that does not convert to the setting's type leaves the setting as it was.
    SettingsManager::set(*definition, written);
}

// One per-product override definition, owned by the manager through the override name map. An
// entry repeated in the file replaces the definition that the earlier one made.
void makeProductOverride(SettingsManager& manager, const QString& key, const QString& value)
{
    const Setting* replaced = nullptr;
    if (!SettingsManager::getSettingByName(key, &replaced)
        || replaced->scope() != Setting::Override)
        replaced = nullptr;
    const Setting* definition = new Setting(key, Variant::String, Variant(value), Setting::Override,
                                            Setting::ReadOnly, Setting::NoEncryption);
    manager.internalSet(*definition, value);
    // Its own entry in the name map is already the new definition's, so only the object goes.
    delete replaced;
}

} // namespace

// One pass over the core ini file. Its text and its parse are made once, when the pass first
// needs them, and answer every lookup and search of the pass: the file is read again only by the
// next pass.
class CoreIniPass {
public:
    explicit CoreIniPass(const QString& path)
        : mPath(path)
        , mAdministratorsOnly(oslayer::IsAdministratorOnlyFile(QFile::encodeName(path).toStdString()))
    {
    }
    CoreIniPass(const CoreIniPass&) = delete;
    CoreIniPass& operator=(const CoreIniPass&) = delete;

    // Whether settings that steer trust may come from this file; the first refusal of a pass
    // says so once.
    bool trustSettingsAllowed()
    {
        if (!mAdministratorsOnly && !mRefusalLogged) {
            mRefusalLogged = true;
            LOG_WARNING << "Settings that steer trust (addresses, certificate checks, environment, keys) are "
                           "ignored in "
                        << mPath << ": other accounts than the administrators can change it.";
        }
        return mAdministratorsOnly;
    }

    // The whole file as text, read as UTF-8 whatever the locale; null when it cannot be opened.
    const QString* text()
    {
        if (!mTextRead) {
            mTextRead = true;
            QFile file(mPath);
            if (file.open(QIODevice::ReadOnly)) {
                QTextStream stream(&file);
                stream.setCodec("UTF-8");
                mText = stream.readAll();
                mHasText = true;
            }
        }
        return mHasText ? &mText : nullptr;
    }

    // The reader's result for one entry (see `legacyINIpreferenceGet`), its value in UTF-8.
    int readEntry(const QString& section, const QString& key, Yarro::IO::IniFile::String8& value)
    {
        if (!mIniBound) {
            mIniBound = true;
            mIniHasPath = mIni.SetPath(mPath.toStdWString().c_str());
        }
        if (!mIniHasPath)
            return -1;
        // Kept open, the reader parses the file on the first lookup and keeps what it found; a
        // file it cannot open is tried again by the next lookup, as a reader of its own would.
        return mIni.ReadEntry(section.toUtf8().constData(), key.toUtf8().constData(), value);
    }

    // Where each "::" of the text starts (overlapping ones too), found once for the whole pass:
    // a product entry is its prefix right before one of them.
    const std::vector<int>& separators()
    {
        if (!mSeparatorsFound) {
            mSeparatorsFound = true;
            if (const QString* read = text()) {
                const QChar* units = read->constData();
                for (int i = 0; i + 1 < read->size(); ++i)
                    if (units[i] == QLatin1Char(':') && units[i + 1] == QLatin1Char(':'))
                        mSeparators.push_back(i);
            }
        }
        return mSeparators;
    }

private:
    const QString mPath;
    const bool mAdministratorsOnly;
    bool mRefusalLogged = false;
    bool mSeparatorsFound = false;
    std::vector<int> mSeparators;
    bool mTextRead = false;
    bool mHasText = false;
    QString mText;
    Yarro::IO::IniFile mIni {nullptr, Yarro::IO::IniFile::kOptionKeepOpenBit};
    bool mIniBound = false;
    bool mIniHasPath = false;
};

void SettingsManager::updateOverrideYarroCorePath(const QString& path)
{
    std::lock_guard<std::mutex> guard(sCoreIniPathLock);
    sCoreIniPath = path;
}

QString SettingsManager::overrideYarroCorePath()
{
    return coreIniPath();
}

void SettingsManager::loadOverrideSettings()
{
    // 1.
    unloadOverrideSettings();
    // 2.
    QSettings* store = nullptr;
    {
        std::lock_guard<std::mutex> call(mQSettingsCallMutex);
        store = new QSettings(mOverrideFormat, QSettings::SystemScope, QString(), QString());
    }
    replaceStore(Setting::Override, store);
    // 3.
    const QString filePath = coreIniPath();
    // 4.
    const QFileInfo info(filePath);
    writeSetting(SETTING_OverridesEnabled, Variant(info.exists() && info.size() > 0));
    CoreIniPass file(filePath);
    // 5.
    applyCoreIniPairs(file, true);
    // 6.
    applyEnvironmentNameArgument();
    // 7.
    const std::vector<QString>& prefixes = loadingPrefixes();
    const std::size_t beforeGenericPass = prefixes.size() - kPrefixesAfterGenericPass;
    for (std::size_t i = 0; i < beforeGenericPass; ++i)
        legacyINIPaths(file, prefixes[i]);
    // 8.
    legacyINIBySection(file, QStringLiteral("URLS"));
    // 9.
    for (std::size_t i = beforeGenericPass; i < prefixes.size(); ++i)
        legacyINIPaths(file, prefixes[i]);
    // 10.
    applyCoreIniPairs(file, false);
}

void SettingsManager::applyCoreIniPairs(CoreIniPass& file, bool beforeArguments)
{
    const auto& pairs = beforeArguments ? pairsBeforeArguments() : pairsAfterEverything();
    for (const CoreIniPair& pair : pairs) {
        QString value;
        const int result =
            legacyINIpreferenceGet(file, QString::fromLatin1(pair.section), pair.key, value);
        // An entry of an untrusted file counts as absent: the fallback still applies.
        if (result >= 0 && steersTrust(pair) && !file.trustSettingsAllowed()) {
            applyPair(pair, -1, QString());
            continue;
        }
        applyPair(pair, result, value);
    }
}

void SettingsManager::applyEnvironmentNameArgument()
{
    if (!QCoreApplication::instance())
        return;
    const QString option = QStringLiteral("-EnvironmentName:");
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(option, Qt::CaseSensitive))
            continue;
        const QString name = arguments.at(i).mid(option.size()).toLower();
        if (acceptEnvironmentName(SETTING_EnvironmentName, name, "the command line"))
            writeSetting(SETTING_EnvironmentName, Variant(name));
        return;
    }
}

int SettingsManager::legacyINIpreferenceGet(CoreIniPass& file, const QString& section,
                                            const QString& key, QString& value)
{
    // 1.
    Yarro::IO::IniFile::String8 found;
    const int result = file.readEntry(section, key, found);
    // 2.
    value = result >= 0 ? QString::fromUtf8(found.data(), static_cast<int>(found.size()))
                        : QString();
    // 3.
    return result;
}

void SettingsManager::legacyINIBySection(CoreIniPass& file, const QString& section)
{
    // 1.
    const QString* read = file.text();
    if (!read)
        return;
    const QString& text = *read;
    // 2.
    // Matches start only where a run of letters and digits starts: the matches are those of
    // "[a-zA-Z0-9]+[\t ]*=" searched from the start, without retrying every position inside a
    // long run (a long value would take quadratic time).
    static const QRegularExpression kEntryKey(
        QStringLiteral("(?<![a-zA-Z0-9])[a-zA-Z0-9]+[\\t ]*="));
    QRegularExpressionMatchIterator matches = kEntryKey.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const int start = match.capturedStart();
        if (start > 0 && text.at(start - 1) == QLatin1Char(';'))
            continue;
        const QString matched = match.captured();
        const QString key = matched.left(matched.indexOf(QLatin1Char('='))).trimmed();
        QString value;
        if (legacyINIpreferenceGet(file, section, key, value) <= 0)
            continue;
        const Setting* definition = nullptr;
        if (!getSettingByName(key, &definition)) {
            LOG_DEBUG << "Setting not found " << key << " so we can't override it";
            continue;
        }
        // Any setting may be named here, addresses and keys among them.
        if (!file.trustSettingsAllowed())
            return;
        if (!acceptEnvironmentName(*definition, value, "the core ini file"))
            continue;
        set(*definition, value);
        LOG_DEBUG << key << " : " << (isSecret(*definition) ? masked(value) : value);
    }
}

void SettingsManager::legacyINIPaths(CoreIniPass& file, const QString& prefix)
{
    // 1.
    const QString* read = file.text();
    if (!read)
        return;
    const QString& text = *read;
    // 2.
    // A case-blind search for the prefix followed by "::": such matches cannot overlap, so they
    // are exactly the separators that the prefix, compared case-blind, stands right before.
    // A product entry of the client secret's prefix holds a secret as well.
    const bool secret = prefix.compare(OverrideClientSecret, Qt::CaseInsensitive) == 0;
    const int prefixSize = prefix.size();
    for (const int separator : file.separators()) {
        const int start = separator - prefixSize;
        if (start < 0 || text.midRef(start, prefixSize).compare(prefix, Qt::CaseInsensitive) != 0)
            continue;
        if (start > 0 && text.at(start - 1) == QLatin1Char(';'))
            continue;
        // An entry is one line: an "=" on a later line belongs to another entry.
        const int lineEnd = endOfLine(text, start);
        const int equals = text.leftRef(lineEnd).indexOf(QLatin1Char('='), start);
        if (equals < 0)
            continue;
        if (isTrustPrefix(prefix) && !file.trustSettingsAllowed())
            return;
        // The prefix as the list writes it, whatever its case in the file.
        const int nameStart = separator + 2;
        const QString key =
            (prefix + QStringLiteral("::") + text.mid(nameStart, equals - nameStart)).trimmed();
        const QString value = text.mid(equals + 1, lineEnd - equals - 1).trimmed();
        makeProductOverride(*this, key, value);
        LOG_DEBUG << key << " : " << (secret ? masked(value) : value);
    }
}

void SettingsManager::reloadProductOverrideSettings()
{
    // 1.
    QList<const Setting*> products;
    for (const Setting* definition : overrideDefinitions())
        if (isProductOverrideSetting(*definition))
            products.append(definition);
    // 2.
    {
        std::unique_lock<std::shared_mutex> write(mOverrideSettingsLock);
        for (const Setting* definition : products) {
            {
                std::lock_guard<std::mutex> call(mQSettingsCallMutex);
                if (mOverrideSettings)
                    mOverrideSettings->remove(definition->name());
            }
            delete definition;
        }
    }
    // 3. Always the file beside the program.
    CoreIniPass file(PlatformService::yarrocoreIniFilename());
    for (const QString& prefix : mProductOverrideSettingsPrefixes)
        legacyINIPaths(file, prefix);
}

void SettingsManager::unloadOverrideSettings()
{
    // The run-time override definitions belong to the manager; the name map goes with the last.
    for (const Setting* definition : overrideDefinitions())
        delete definition;
    replaceStore(Setting::Override, nullptr);
}

} // namespace Services
} // namespace Velmar
