// The setting definitions table. It is one translation unit because C++ orders dynamic
// initialisation only within a file: the constants that keys and defaults use must exist before
// the definitions that copy them.

#include "services/settings/SettingDefinitions.h"

#include "services/crypto/DeobfuscateString.h"
#include "services/settings/SettingsManager.h"

#include <FramedSettingValues.h>

#include <QStringList>

#include <iterator>
#include <string>

namespace Velmar {
namespace Services {

namespace {

QString restored(const std::string& framedValue)
{
    return QString::fromStdString(deobfuscateString(framedValue));
}

} // namespace

const QString SETTING_INVALID_MOST_RECENT_USER_NAME = QStringLiteral("invalid");
const QString SETTING_INVALID_REMEMBER_ME = QStringLiteral("invalid");
const QString SETTING_INVALID_REMEMBER_ME_USERID = QStringLiteral("invalid");
const QString SETTING_INVALID_TFAID = QStringLiteral("invalid");
const QString SETTING_ENV_production = QStringLiteral("production");

const QString ServerUserSettings::BroadcastTokenKey = QStringLiteral("video_broadcast_token");
const QString ServerUserSettings::EnableCloudSavesKey = QStringLiteral("cloud_saves_enabled");
const QString ServerUserSettings::EnableLumoForAllGamesKey = QStringLiteral("in_game_all_games");
const QString ServerUserSettings::EnableTelemetryKey = QStringLiteral("telemetry_enabled");
const QString ServerUserSettings::FavoriteProductIdsKey = QStringLiteral("favorite_product_ids");
const QString ServerUserSettings::HiddenProductIdsKey = QStringLiteral("hidden_product_ids");
const QString ServerUserSettings::OthOfferKey = QStringLiteral("last_dissmissed_oth_offer");
const QString ServerUserSettings::ShowVelmarAfterGameplayKey = QStringLiteral("ShowVelmarAfterGameplay");

const QString ClientSecretProduction = restored(framed::CLIENT_SECRET_PRODUCTION);
const QString ClientSecretIntegration = restored(framed::CLIENT_SECRET_INTEGRATION);

namespace {

// Kept out of the program's readable text: the keys of the stored commerce and geo-location
// values, the service endpoints and the machine-identity token secrets.
const QString kCommerceCountryKey = restored(framed::COMMERCE_COUNTRY_KEY);
const QString kCommerceCurrencyKey = restored(framed::COMMERCE_CURRENCY_KEY);
const QString kGeoCountryKey = restored(framed::GEO_COUNTRY_KEY);
const QString kConnectPortalBaseUrl = restored(framed::CONNECT_PORTAL_BASE_URL);
const QString kIdentityPortalBaseUrl = restored(framed::IDENTITY_PORTAL_BASE_URL);
const QString kVelmarConfigServiceUrl = restored(framed::CONFIG_SERVICE_URL);
const QString kSignInPortalBaseUrl = restored(framed::SIGN_IN_PORTAL_BASE_URL);
const QString kAllowedSecretV1 = restored(framed::ALLOWED_SECRET_V1);
const QString kAllowedSecretV2 = restored(framed::ALLOWED_SECRET_V2);

} // namespace

// The definitions, by store and mutability; "static" marks those reached by key only.

// Machine store, read-only: a write replaces only the default in memory.
Setting SETTING_AchievementsBasePageURL(QStringLiteral("AchievementsBasePageURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AchievementsEnabled(QStringLiteral("AchievementsEnabled"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AchievementServiceURL(QStringLiteral("AchievementServiceURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AllowedSecretV1(QStringLiteral("AllowedSecretV1"), Variant::String, Variant(kAllowedSecretV1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AllowedSecretV2(QStringLiteral("AllowedSecretV2"), Variant::String, Variant(kAllowedSecretV2),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AlphaLogin(QStringLiteral("AlphaLogin"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AuthenticationApiURL(QStringLiteral("AuthenticationApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_auto_patch(QStringLiteral("auto_patch"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_autodecrypt(QStringLiteral("autodecrypt"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AvatarApiURL(QStringLiteral("AvatarApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_AvatarURL(QStringLiteral("AvatarURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BatchDownloadPatchFiles(QStringLiteral("BatchDownloadPatchFiles"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BlockingBehavior(QStringLiteral("BlockingBehavior"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapEnableBackgroundUpdating(QStringLiteral("BootstrapEnableBackgroundUpdating"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapEnableUpdating(QStringLiteral("BootstrapEnableUpdating"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapImpersonateFromVersion(QStringLiteral("BootstrapImpersonateFromVersion"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapImpersonateVersion(QStringLiteral("BootstrapImpersonateVersion"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapOverrideUpdateDownloadLocation(QStringLiteral("BootstrapOverrideUpdateDownloadLocation"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapOverrideUpdateEulaLocation(QStringLiteral("BootstrapOverrideUpdateEulaLocation"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapOverrideUpdateEulaVersion(QStringLiteral("BootstrapOverrideUpdateEulaVersion"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapOverrideUpdateRule(QStringLiteral("BootstrapOverrideUpdateRule"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapOverrideUpdateType(QStringLiteral("BootstrapOverrideUpdateType"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BootstrapOverrideUpdateVersion(QStringLiteral("BootstrapOverrideUpdateVersion"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CdnOverride(QStringLiteral("CdnOverride"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ChatApiURL(QStringLiteral("ChatApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ChatURL(QStringLiteral("ChatURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ClientId(QStringLiteral("ClientId"), Variant::String, Variant(QStringLiteral("VELMAR_PC")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ClientSecret(QStringLiteral("ClientSecret"), Variant::String, Variant(ClientSecretProduction),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CloudSavesBlacklistURL(QStringLiteral("CloudSavesBlacklistURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CloudSavesDebug(QStringLiteral("CloudSavesDebug"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CloudSyncAPIURL(QStringLiteral("CloudSyncApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CmdLineAuthToken(QStringLiteral("cmdLineAuthToken"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_Connection(QStringLiteral("Connection"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ConnectPortalBaseUrl(QStringLiteral("ConnectPortalBaseUrl"), Variant::String, Variant(kConnectPortalBaseUrl),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ContentDebug(QStringLiteral("ContentDebug"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_COPPADownloadHelpURL(QStringLiteral("COPPADownloadHelpURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_COPPAPlayHelpURL(QStringLiteral("COPPAPlayHelpURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_country(QStringLiteral("country"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CrashOnExit(QStringLiteral("CrashOnExit"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CrashOnStartup(QStringLiteral("CrashOnStartup"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CredentialsPassword(QStringLiteral("CredentialsPassword"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CredentialsUserName(QStringLiteral("CredentialsUserName"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_current_path(QStringLiteral("current_path"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CustomerSupportHomeURL(QStringLiteral("CustomerSupportHomeURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_CustomerSupportURL(QStringLiteral("CustomerSupportURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DebugLanguage(QStringLiteral("DebugLanguage"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DebugMenuEntitlementID(QStringLiteral("DebugMenuEntitlementID"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DebugMenuEulaPathOverride(QStringLiteral("DebugMenuEulaPathOverride"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DebugVelmarParties(QStringLiteral("DebugVelmarParties"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DeleteOldThinSetupVersionFolders(QStringLiteral("DeleteOldThinSetupVersionFolders"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_PKGAutoInstallTried(QStringLiteral("PKGAutoInstallTried"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableEmbargoMode(QStringLiteral("DisableEmbargoMode"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableEntitlementFilter(QStringLiteral("DisableEntitlementFilter"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableIdling(QStringLiteral("DisableIdling"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableMotd(QStringLiteral("DisableMotd"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableNetPromoter(QStringLiteral("DisableNetPromoter"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableNotifications(QStringLiteral("DisableNotifications"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableSingleLoginMachineId(QStringLiteral("DisableSingleLoginMachineId"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DisableTwitchBlacklist(QStringLiteral("DisableTwitchBlacklist"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_DL_History(QStringLiteral("DL_History"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
static Setting SETTING_EchoCancellation(QStringLiteral("EchoCancellation"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EcommerceURL(QStringLiteral("EcommerceURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EcommerceV1URL(QStringLiteral("EcommerceV1URL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableDiagnosticMode(QStringLiteral("EnableDiagnosticMode"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableDownloadOverrideTelemetry(QStringLiteral("EnableDownloadOverrideTelemetry"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableFeatureCallouts(QStringLiteral("EnableFeatureCallouts"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableGameLaunchCancel(QStringLiteral("EnableGameLaunchCancel"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableLumoDebugMenu(QStringLiteral("EnableLumoDebugMenu"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableLumoForAll(QStringLiteral("EnableLumoForAll"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableProgressiveInstall(QStringLiteral("EnableProgressiveInstall"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ENABLE_PROGRESSIVE_INSTALLER_SIMULATOR(QStringLiteral("EnableProgressiveInstallerSimulator"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableQeshCRCErrors(QStringLiteral("EnableQeshCRCErrors"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableSteppedDownload(QStringLiteral("EnableSteppedDownload"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnvironmentName(QStringLiteral("EnvironmentName"), Variant::String, Variant(QStringLiteral("production")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EulaURL(QStringLiteral("EulaURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EuPrivacyPolicyURL(QStringLiteral("EuPrivacyPolicyKey"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_FakeQuillmarksMessageFile(QStringLiteral("FakeQuillmarksMessageFile"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_FerroURL(QStringLiteral("FerroURL"), Variant::String, Variant(QStringLiteral("https://api1.velmar.com/{cmsstage}ferro")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_FlushWebCache(QStringLiteral("FlushWebCache"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ForceChatGroupDeleteFail(QStringLiteral("ForceChatGroupDeleteFail"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ForceContentWatermarking(QStringLiteral("ForceContentWatermarking"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ForceFullLumoLogging(QStringLiteral("ForceFullLumoLogging"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ForceMinLumoResolution(QStringLiteral("ForceMinLumoResolution"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_FriendApiURL(QStringLiteral("FriendApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_FriendsURL(QStringLiteral("FriendsURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_full_exe_path(QStringLiteral("full_exe_path"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_FullMemoryDump(QStringLiteral("FullMemoryDump"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GameDetailsURL(QStringLiteral("GameDetailURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GameEnvironmentName(QStringLiteral("GameEnvironmentName"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GamesServiceURL(QStringLiteral("GamesServiceURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GenerateStagedURL(QStringLiteral("GenerateStagedURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GeolocationIPAddress(QStringLiteral("GeolocationIPAddress"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GNUURL(QStringLiteral("GNUURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GPLURL(QStringLiteral("GPLURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_GroupsURL(QStringLiteral("GroupsURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_HeartbeatURL(QStringLiteral("HeartbeatURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_HelpShortcutsURL(QStringLiteral("HelpShortcutsURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_IdealFileRequestSize(QStringLiteral("IdealFileRequestSize"), Variant::ULongLong, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_IdealHttpRequestSize(QStringLiteral("IdealHttpRequestSize"), Variant::ULongLong, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_IdentityPortalBaseUrl(QStringLiteral("IdentityPortalBaseUrl"), Variant::String, Variant(kIdentityPortalBaseUrl),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_IgnoreSSLCertError(QStringLiteral("IgnoreSSLCertError"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_InicisSsoCheckoutBaseURL(QStringLiteral("InicisSsoCheckoutBaseURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_KairoForumSSOURL(QStringLiteral("KairoForumSSOURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_KairoForumURL(QStringLiteral("KairoForumURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_KGLTimer(QStringLiteral("KGLTimer"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LastGeoCheck(QStringLiteral("LastGeoCheck"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LocalhostSSOtoken(QStringLiteral("localhostSSOtoken"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LocalizationSurveyURL(QStringLiteral("LocalizationSurvey"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogCatalog(QStringLiteral("LogCatalog"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogConsoleDevice(QStringLiteral("LogConsoleDevice"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogDebug(QStringLiteral("LogDebug"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogDownload(QStringLiteral("LogDownload"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogGroupServiceREST(QStringLiteral("LogGroupServiceREST"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogId(QStringLiteral("LogId"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LoginGCSApiURL(QStringLiteral("LoginGCSApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LoginSuccessRedirectUrl(QStringLiteral("LoginSuccessRedirectUrl"), Variant::String, Variant(QStringLiteral("qrc:///html/login_successful.html")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogoutSuccessRedirectUrl(QStringLiteral("LogoutSuccessRedirectUrl"), Variant::String, Variant(QStringLiteral("qrc:///html/logout.html")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogQuillmarks(QStringLiteral("LogQuillmarks"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessa(QStringLiteral("LogRessa"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaConnectionStats(QStringLiteral("LogRessaConnectionStats"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaDirectSoundCapture(QStringLiteral("LogRessaDirectSoundCapture"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaDirectSoundPlayback(QStringLiteral("LogRessaDirectSoundPlayback"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaJitterMetricsLevel(QStringLiteral("LogRessaJitterMetricsLevel"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaJitterTracing(QStringLiteral("LogRessaJitterTracing"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaPayloadTracing(QStringLiteral("LogRessaPayloadTracing"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaSpeexCapture(QStringLiteral("LogRessaSpeexCapture"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaSpeexPlayback(QStringLiteral("LogRessaSpeexPlayback"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogRessaTiming(QStringLiteral("LogRessaTiming"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogVoiceServiceREST(QStringLiteral("LogVoiceServiceREST"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogVoip(QStringLiteral("LogVoip"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogXep0115(QStringLiteral("LogXep0115"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LogXmpp(QStringLiteral("LogXmpp"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LPX_PORT(QStringLiteral("LPXPort"), Variant::Int, Variant(3216),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LumoDefaultSearchURL(QStringLiteral("LumoDefaultSearchURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LumoDefaultURL(QStringLiteral("LumoDefaultURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LumoMiniAppBrowser(QStringLiteral("LumoMiniAppBrowser"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_LumoReducedBrowser(QStringLiteral("LumoReducedBrowser"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_Max_DL_Chunksize(QStringLiteral("Max_DL_Chunksize"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_Max_DL_Threads(QStringLiteral("Max_DL_Threads"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxGroupSize(QStringLiteral("MaxGroupSize"), Variant::Int, Variant(16),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxNetPromoterTestRange(QStringLiteral("MaxNetPromoterTestRange"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxOfflineWebApplicationCacheSize(QStringLiteral("MaxOfflineWebApplicationCacheSize"), Variant::ULongLong, Variant(15728640),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxRequestSize(QStringLiteral("MaxRequestSize"), Variant::ULongLong, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxTimeOutAllowed(QStringLiteral("MaxTimeOutAllowed"), Variant::ULongLong, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxTimeOutAllowedDVD(QStringLiteral("MaxTimeOutAllowedDVD"), Variant::ULongLong, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxUnpackCompressedChunkSize(QStringLiteral("MaxUnpackCompressedChunkSize"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxUnpackServiceThreads(QStringLiteral("MaxUnpackServiceThreads"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxUnpackUncompressedChunkSize(QStringLiteral("MaxUnpackUncompressedChunkSize"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxWorkersForAllSessions(QStringLiteral("MaxWorkersForAllSessions"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxWorkersPerFileSession(QStringLiteral("MaxWorkersPerFileSession"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MaxWorkersPerHttpSession(QStringLiteral("MaxWorkersPerHttpSession"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_Min_DL_Chunksize(QStringLiteral("Min_DL_Chunksize"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_Min_DL_Threads(QStringLiteral("Min_DL_Threads"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MinNetPromoterTestRange(QStringLiteral("MinNetPromoterTestRange"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MinRequestSize(QStringLiteral("MinRequestSize"), Variant::ULongLong, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_MyVelmarPageURL(QStringLiteral("MyVelmarPageURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_NavigationDebugging(QStringLiteral("NavigationDebugging"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
static Setting SETTING_NewUserExperienceURL(QStringLiteral("NewUserExperienceURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_NewUserExpURL(QStringLiteral("NewUserExpURL"), Variant::String, Variant(QStringLiteral("https://accounts.velmar.com/cp-ui/avatar/index")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_NotificationExpiryTime(QStringLiteral("NotificationExpiryTime"), Variant::Int, Variant(720),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OfflineLoginServiceUrl(QStringLiteral("OfflineLoginServiceUrl"), Variant::String, Variant(QStringLiteral("p/pc/offline")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OnlineLoginServiceUrl(QStringLiteral("OnlineLoginServiceUrl"), Variant::String, Variant(QStringLiteral("p/pc/login")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideAchievementSet(QStringLiteral("OverrideAchievementSet"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideBuildIdentifier(QStringLiteral("OverrideBuildIdentifier"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideBundleContents(QStringLiteral("OverrideBundleContents"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCatalogDefinitionLookupRetryInterval(QStringLiteral("OverrideCatalogDefinitionLookupRetryInterval"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCatalogDefinitionLookupTelemetryInterval(QStringLiteral("OverrideCatalogDefinitionLookupTelemetryInterval"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCatalogDefinitionMaxAgeDays(QStringLiteral("OverrideCatalogDefinitionMaxAgeDays"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCatalogDefinitionRefreshInterval(QStringLiteral("OverrideCatalogDefinitionRefreshInterval"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCatalogLumoDefaultURL(QStringLiteral("OverrideCatalogLumoDefaultURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCloudSaveContentIDFallback(QStringLiteral("OverrideCloudSaveContentIDFallback"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCommerceProfile(QStringLiteral("OverrideCommerceProfile"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideCustomerSupportPageUrl(QStringLiteral("OverrideCustomerSupportPageUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideDownloadPath(QStringLiteral("OverrideDownloadPath"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideDownloadSyncPackagePath(QStringLiteral("OverrideDownloadSyncPackagePath"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideEnableDLCUninstall(QStringLiteral("OverrideEnableDLCUninstall"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideEntitlementResponse(QStringLiteral("OverrideEntitlementResponse"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideExecuteFilename(QStringLiteral("OverrideExecuteFilename"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideExecuteRegistryKey(QStringLiteral("OverrideExecuteRegistryKey"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideExternalInstallDialog(QStringLiteral("OverrideExternalInstallDialog"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideExternalPlayDialog(QStringLiteral("OverrideExternalPlayDialog"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideFullEntitlementRefreshThrottle(QStringLiteral("OverrideFullEntitlementRefreshThrottle"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideGameLauncherSoftwareId(QStringLiteral("OverrideGameLauncherSoftwareId"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideGameLauncherURL(QStringLiteral("OverrideGameLauncherURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideGameLauncherURLIdentityClientId(QStringLiteral("OverrideGameLauncherURLIdentityClientId"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideGameLauncherURLIntegration(QStringLiteral("OverrideGameLauncherURLIntegration"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideInitURL(QStringLiteral("OverrideInitURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideInstallFilename(QStringLiteral("OverrideInstallFilename"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideInstallRegistryKey(QStringLiteral("OverrideInstallRegistryKey"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideItemSubType(QStringLiteral("OverrideItemSubType"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideLoadTimeoutError(QStringLiteral("OverrideLoadTimeoutError"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideLoginPageRefreshTimer(QStringLiteral("OverrideLoginPageRefreshTimer"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideLumoAPISetting(QStringLiteral("OverrideLumoAPISetting"), Variant::Bool, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideLumoSetting(QStringLiteral("OverrideLumoSetting"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideMonitoredInstall(QStringLiteral("OverrideMonitoredInstall"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideMonitoredPlay(QStringLiteral("OverrideMonitoredPlay"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideOSVersion(QStringLiteral("OverrideOSVersion"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridePartnerPlatform(QStringLiteral("OverridePartnerPlatform"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridePcSignBiosSerialNumber(QStringLiteral("OverridePcSignBiosSerialNumber"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridePcSignHddSerialNumber(QStringLiteral("OverridePcSignHddSerialNumber"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridePcSignMacAddr(QStringLiteral("OverridePcSignMacAddr"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridePcSignMachineHash(QStringLiteral("OverridePcSignMachineHash"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridePcSignMotherboardSerialNumber(QStringLiteral("OverridePcSignMotherboardSerialNumber"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridePcSignVideoAdapterID(QStringLiteral("OverridePcSignVideoAdapterID"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideQuillmarksEntitlementRefreshTimeout(QStringLiteral("OverrideQuillmarksEntitlementRefreshTimeout"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideQuillmarksTelemetryDelay(QStringLiteral("OverrideQuillmarksTelemetryDelay"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideRefreshEntitlementsOnQuillmarks(QStringLiteral("OverrideRefreshEntitlementsOnQuillmarks"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideReleaseDate(QStringLiteral("OverrideReleaseDate"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideSalePrice(QStringLiteral("OverrideSalePrice"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverridesEnabled(QStringLiteral("OverridesEnabled"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideSNOConfirmBuild(QStringLiteral("OverrideSNOConfirmBuild"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideSNOFolder(QStringLiteral("OverrideSNOFolder"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideSNOScheduledTime(QStringLiteral("OverrideSNOScheduledTime"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideSNOUpdateCheck(QStringLiteral("OverrideSNOUpdateCheck"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideTerminationDate(QStringLiteral("OverrideTerminationDate"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideThumbnailUrl(QStringLiteral("OverrideThumbnailUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideUpToDateStatus(QStringLiteral("OverrideUpToDateStatus"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideUseEndDate(QStringLiteral("OverrideUseEndDate"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideUseLegacyCatalog(QStringLiteral("OverrideUseLegacyCatalog"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideUseLegacyFriendsLimit(QStringLiteral("OverrideUseLegacyFriendsLimit"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_OverrideVersion(QStringLiteral("OverrideVersion"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_PrivacyPolicyURL(QStringLiteral("PrivacyPolicyKey"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_PROGRESSIVE_INSTALLER_SIMULATOR_CONFIG(QStringLiteral("ProgressiveInstallerSimulatorConfig"), Variant::String, Variant(QStringLiteral("PISimulator.xml")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_QuillmarksServiceHostname(QStringLiteral("QuillmarksServiceHostName"), Variant::String, Variant(QStringLiteral("quillmarks.velmar.com")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_QuillmarksServiceResource(QStringLiteral("QuillmarksServiceResource"), Variant::String, Variant(QStringLiteral("/quillmarks/events/")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RandomMachineHashTestMode(QStringLiteral("RandomMachineHashTestMode"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RateDecreasePerActiveSession(QStringLiteral("RateDecreasePerActiveSession"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RedeemCodeReturnURL(QStringLiteral("RedeemCode.ReturnUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ReduceQuillmarksCappedTimeout(QStringLiteral("ReduceQuillmarksCappedTimeout"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ReleaseNotesURL(QStringLiteral("ReleaseNotesURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaClientPingInterval(QStringLiteral("RessaClientPingInterval"), Variant::Int, Variant(20000),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaClientTickInterval(QStringLiteral("RessaClientTickInterval"), Variant::Int, Variant(100),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaEnableRemoteEcho(QStringLiteral("RessaEnableRemoteEcho"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaJitterBufferSize(QStringLiteral("RessaJitterBufferSize"), Variant::Int, Variant(7),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkGoodJitter(QStringLiteral("RessaNetworkGoodJitter"), Variant::Int, Variant(2),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkGoodLoss(QStringLiteral("RessaNetworkGoodLoss"), Variant::Int, Variant(1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkGoodPing(QStringLiteral("RessaNetworkGoodPing"), Variant::Int, Variant(90),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkOkJitter(QStringLiteral("RessaNetworkOkJitter"), Variant::Int, Variant(3),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkOkLoss(QStringLiteral("RessaNetworkOkLoss"), Variant::Int, Variant(2),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkOkPing(QStringLiteral("RessaNetworkOkPing"), Variant::Int, Variant(180),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkPingInterval(QStringLiteral("RessaNetworkPingInterval"), Variant::Int, Variant(100),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkPoorJitter(QStringLiteral("RessaNetworkPoorJitter"), Variant::Int, Variant(4),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkPoorLoss(QStringLiteral("RessaNetworkPoorLoss"), Variant::Int, Variant(3),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkPoorPing(QStringLiteral("RessaNetworkPoorPing"), Variant::Int, Variant(300),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkQualityPingLongInterval(QStringLiteral("RessaNetworkQualityPingLongInterval"), Variant::Int, Variant(2000),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkQualityPingShortInterval(QStringLiteral("RessaNetworkQualityPingShortInterval"), Variant::Int, Variant(200),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaNetworkQualityPingStartupDuration(QStringLiteral("RessaNetworkQualityPingStartupDuration"), Variant::Int, Variant(3000),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaOneMinuteInactivityTimeout(QStringLiteral("RessaOneMinuteInactivityTimeout"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaRegisterMaxRetries(QStringLiteral("RessaRegisterMaxRetries"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaRegisterTimeout(QStringLiteral("RessaRegisterTimeout"), Variant::Int, Variant(10000),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaSpeexAgcEnable(QStringLiteral("RessaSpeexAgcEnable"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaSpeexAgcLevel(QStringLiteral("RessaSpeexAgcLevel"), Variant::Double, Variant(3500.0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaSpeexComplexity(QStringLiteral("RessaSpeexComplexity"), Variant::Int, Variant(4),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaSpeexQuality(QStringLiteral("RessaSpeexQuality"), Variant::Int, Variant(6),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaSpeexVbrEnable(QStringLiteral("RessaSpeexVbrEnable"), Variant::Int, Variant(1),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaSpeexVbrQuality(QStringLiteral("RessaSpeexVbrQuality"), Variant::Double, Variant(6.0f),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaTestingAudioError(QStringLiteral("RessaTestingAudioError"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaTestingEmptyConversationTimeoutDuration(QStringLiteral("RessaTestingEmptyConversationTimeoutDuration"), Variant::Int, Variant(900000),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaTestingRegisterPacketLossPercentage(QStringLiteral("RessaTestingRegisterPacketLossPercentage"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaTestingUserLocation(QStringLiteral("RessaTestingUserLocation"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RessaTestingVoiceServerRegisterResponse(QStringLiteral("RessaTestingVoiceServerRegisterResponse"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RestrictedAccessMode(QStringLiteral("RestrictedAccessMode"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RestrictedAccessModeHelpUrl(QStringLiteral("RestrictedAccessModeHelpUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_RetrieveJITURL(QStringLiteral("RetrieveJITURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SelfUpdatePriorityOverride(QStringLiteral("SelfUpdatePriorityOverride"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SelfUpdateUnattendedInstallEnabled(QStringLiteral("SelfUpdateUnattendedInstallEnabled"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SelfUpdateUnattendedInstallIdleCheckIntervalSeconds(QStringLiteral("SelfUpdateUnattendedInstallIdleCheckIntervalSeconds"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SelfUpdateUnattendedInstallIdlenessChecksEnabled(QStringLiteral("SelfUpdateUnattendedInstallIdlenessChecksEnabled"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes(QStringLiteral("SelfUpdateUnattendedInstallMinimumUserIdleMinutes"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SelfUpdateUpdateCheckIntervalMinutes(QStringLiteral("SelfUpdateUpdateCheckIntervalMinutes"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ServerIdleAutoShutdown_ms(QStringLiteral("ServerIdleAutoShutdown_ms"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SessionBaseTickRate(QStringLiteral("SessionBaseTickRate"), Variant::Int, Variant(0),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
static Setting SETTING_SETTING_ShowDebugMenu(QStringLiteral("SETTING_ShowDebugMenu"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SharedServerID(QStringLiteral("SharedServerID"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ShowDebugMenu(QStringLiteral("ShowDebugMenu"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ShowGameNetPromoter(QStringLiteral("ShowGameNetPromoter"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ShowMyVelmar(QStringLiteral("ShowMyVelmar"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ShowNetPromoter(QStringLiteral("ShowNetPromoter"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ShowSubsNetPromoter(QStringLiteral("ShowSubsNetPromoter"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SignInPortalBaseUrl(QStringLiteral("SignInPortalBaseURL"), Variant::String, Variant(kSignInPortalBaseUrl),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SilentSDKConnection(QStringLiteral("SilentSDKConnection"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SingleLogin(QStringLiteral("SingleLogin"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SocialFriendsUrl(QStringLiteral("SocialFriendsUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SocialGroupsUrl(QStringLiteral("SocialGroupsUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SocialRtmUrl(QStringLiteral("SocialRtmUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SocialSdkDebug(QStringLiteral("SocialSdkDebug"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SteamSupportURL(QStringLiteral("SteamSupportURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StoreOrderHistoryURL(QStringLiteral("StoreOrderHistoryURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StorePaymentAndShippingURL(QStringLiteral("StorePaymentAndShippingURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StorePrivacyURL(QStringLiteral("StorePrivacyURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StoreRedemptionURL(QStringLiteral("StoreRedemptionURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StoreSecurityURL(QStringLiteral("StoreSecurityURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SubscriptionEnabled(QStringLiteral("SubscriptionEnabled"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SubscriptionEntitlementMasterIdUpdateAvaliable(QStringLiteral("SubscriptionEntitlementMasterIdUpdateAvaliable"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SubscriptionEntitlementOfferId(QStringLiteral("SubscriptionEntitlementOfferId"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_SubscriptionServiceURL(QStringLiteral("SubscriptionServiceURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_TelemetryEnabled(QStringLiteral("TelemetryEnabled"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_TelemetryPort(QStringLiteral("TelemetryPort"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_TelemetryServer(QStringLiteral("TelemetryServer"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_TelemetryXML(QStringLiteral("TelemetryXML"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_TermsOfSaleURL(QStringLiteral("TermsOfSaleURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_TokenExtensionApiURL(QStringLiteral("TokenExtensionApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_ToSURL(QStringLiteral("ToSURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UpdateURL(QStringLiteral("UpdateURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlAutoDownload(QStringLiteral("urlAutoDownload"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlCmdParams(QStringLiteral("urlCmdParams"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlLibraryGameIds(QStringLiteral("urlGameIds"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlGameTitle(QStringLiteral("urlGameTitle"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlHost(QStringLiteral("urlHost"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlItemSubType(QStringLiteral("urlItemSubType"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlRefresh(QStringLiteral("urlRefresh"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlRestart(QStringLiteral("urlRestart"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlSSOauthCode(QStringLiteral("urlSSOauthcode"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlSSOauthRedirectUrl(QStringLiteral("urlSSOauthRedirectUrl"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlSSOtoken(QStringLiteral("urlSSOtoken"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UrlStoreProductBarePath(QStringLiteral("urlStoreProductBarePath"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UserIdURL(QStringLiteral("UserIdURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UserPersonalizationServiceURL(QStringLiteral("UserPersonalizationServiceURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UseStandAloneServer(QStringLiteral("UseStandAloneServer"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_UseTestServer(QStringLiteral("UseTestServer"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarAccountURL(QStringLiteral("VelmarAccountURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarConfigServiceURL(QStringLiteral("VelmarConfigServiceURL"), Variant::String, Variant(kVelmarConfigServiceUrl),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarDeveloperToolEnabled(QStringLiteral("VelmarDeveloperToolEnabled"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarDeveloperToolSelectedOffer(QStringLiteral("VelmarDeveloperToolSelectedOffer"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarOfflineMode(QStringLiteral("VelmarOfflineMode"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarQtWebDriverEnabled(QStringLiteral("VelmarQtWebDriverEnabled"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
static Setting SETTING_VelmarQtWebDriverPort(QStringLiteral("VelmarQtWebDriverPort"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarSessionKey(QStringLiteral("VelmarSessionKey"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarXcmsStage(QStringLiteral("VelmarXcmsStage"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarXconfigURL(QStringLiteral("VelmarXconfigURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarXURL(QStringLiteral("VelmarXURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VelmarXUserAgent(QStringLiteral("VelmarXUserAgent"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VoiceEnable(QStringLiteral("VoiceEnable"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VoiceURL(QStringLiteral("VoiceURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VoipAddressAfter(QStringLiteral("VoipAddressAfter"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VoipAddressBefore(QStringLiteral("VoipAddressBefore"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VoipForceSurvey(QStringLiteral("VoipForceSurvey"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_VoipForceUnexpectedEnd(QStringLiteral("VoipForceUnexpectedEnd"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_WebDebugEnabled(QStringLiteral("WebDebugEnabled"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_WebWidgetUpdateURL(QStringLiteral("WebWidgetUpdateURL"), Variant::String, Variant(QStringLiteral("https://stage.secure.download.velmar.com/widgets/{appVersion}/{widgetName}.wgt")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_XMPPApiURL(QStringLiteral("XMPPApiURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);

// Machine store, read-write.
Setting SETTING_ACCEPTEDEULALOCATION(QStringLiteral("AcceptedEULALocation"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_ACCEPTEDEULAVERSION(QStringLiteral("AcceptedEULAVersion"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_APPLOGOUTSCREENNUMBER(QStringLiteral("AppLogOutScreenNumber"), Variant::Int, Variant(-1),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_AUTOPATCHGLOBAL(QStringLiteral("AutoPatchGlobal"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_AUTOUPDATE(QStringLiteral("AutoUpdate"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BETAOPTIN(QStringLiteral("BetaOptIn"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_COMMANDLINE(QStringLiteral("CommandLine"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_FIRSTLAUNCH(QStringLiteral("FirstLaunch"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_FIRST_RUN(QStringLiteral("FirstRun"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_FIRSTTIMESTARTED(QStringLiteral("FirstTimeStarted"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_VELMARX_GEOSTOREFRONT(QStringLiteral("GeoStoreFront"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_INSTALLTIMESTAMP(QStringLiteral("InstallTimestamp"), Variant::ULongLong, Variant(0),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_LOCALE(QStringLiteral("Locale"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_LOCALHOSTRESPONDERENABLED(QStringLiteral("LocalHostResponderEnabled"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_LOGINEMAIL(QStringLiteral("LoginEmail"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_MachineID_Components(QStringLiteral("MachineID_Components"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_PREFERRED_STOREFRONT(QStringLiteral("PreferredStorefront"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_PREFERRED_STOREFRONT_COUNTRY(QStringLiteral("PreferredStorefrontCountry"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_RUNONSYSTEMSTART(QStringLiteral("RunOnSystemStart"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_CommerceCountry(kCommerceCountryKey, Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_CommerceCurrency(kCommerceCurrencyKey, Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_GeoCountry(kGeoCountryKey, Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_SocialLogLevel(QStringLiteral("SocialLogLevel"), Variant::Int, Variant(5),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SocialRtmProductId(QStringLiteral("SocialRtmProductId"), Variant::String, Variant(QStringLiteral("velmar")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_VELMARX_SPALOCALE(QStringLiteral("SPALocale"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_StoreLocale(QStringLiteral("StoreLocale"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_supportsClientSideHistoryInjection(QStringLiteral("supportsClientSideHistoryInjection"), Variant::Bool, Variant(true),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_CRASH_DATA_OPTOUT(QStringLiteral("TelemetryCrashDataOptOut"), Variant::Int, Variant(2),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_HW_SURVEY_OPTOUT(QStringLiteral("TelemetryHWSurveyOptOut"), Variant::Bool, Variant(false),
    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);

// Windows-account store, read-write.
Setting SETTING_DOWNLOAD_CACHEDIR(QStringLiteral("CacheDir"), Variant::String, Variant(SettingsManager::downloadCacheDefault()),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_DOWNLOAD_CACHEDIRREMOVAL(QStringLiteral("CacheDirRemoval"), Variant::Bool, Variant(false),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_DOWNLOADINPLACEDIR(QStringLiteral("DownloadInPlaceDir"), Variant::String, Variant(SettingsManager::downloadInPlaceDefault()),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_EncryptedAES256Key(QStringLiteral("EncryptedAES256Key"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_KEEPINSTALLERS(QStringLiteral("KeepInstallers"), Variant::Bool, Variant(false),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_MOST_RECENT_USER_NAME_INT(QStringLiteral("LastUsernameToLoginInt"), Variant::String, Variant(SETTING_INVALID_MOST_RECENT_USER_NAME),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_MOST_RECENT_USER_NAME_INT_SECURE(QStringLiteral("LastUsernameToLoginInt_Secure"), Variant::String, Variant(SETTING_INVALID_MOST_RECENT_USER_NAME),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::EncryptedAES256);
Setting SETTING_MOST_RECENT_USER_NAME_PROD(QStringLiteral("LastUsernameToLoginProd"), Variant::String, Variant(SETTING_INVALID_MOST_RECENT_USER_NAME),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_MOST_RECENT_USER_NAME_PROD_SECURE(QStringLiteral("LastUsernameToLoginProd_Secure"), Variant::String, Variant(SETTING_INVALID_MOST_RECENT_USER_NAME),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::EncryptedAES256);
Setting SETTING_LOCALHOSTENABLED(QStringLiteral("LocalHostEnabled"), Variant::Bool, Variant(true),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_REMEMBER_ME_INT(QStringLiteral("RememberMeInt"), Variant::String, Variant(SETTING_INVALID_REMEMBER_ME),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_REMEMBER_ME_PROD(QStringLiteral("RememberMeProd"), Variant::String, Variant(SETTING_INVALID_REMEMBER_ME),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_REMEMBERME_TFA_TIMESTAMP(QStringLiteral("RememberMeTFATimestamp"), Variant::ULongLong, Variant(0),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_REMEMBER_ME_USERID_INT(QStringLiteral("RememberMeUserIdInt"), Variant::String, Variant(SETTING_INVALID_REMEMBER_ME_USERID),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_REMEMBER_ME_USERID_PROD(QStringLiteral("RememberMeUserIdProd"), Variant::String, Variant(SETTING_INVALID_REMEMBER_ME_USERID),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_VELMARX_SPADOCUMENTREADY_DOMAINS(QStringLiteral("SPADocumentReadyDomains"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_VELMARX_SPALOADFINISHED_DOMAINS(QStringLiteral("SPALoadFinishedDomains"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_VELMARX_SPAPRECACHED_DOMAINS(QStringLiteral("SPAPrecachedDomains"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_TFAID_INT(QStringLiteral("TFAIdInt"), Variant::String, Variant(SETTING_INVALID_TFAID),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);
Setting SETTING_TFAID_PROD(QStringLiteral("TFAIdProd"), Variant::String, Variant(SETTING_INVALID_TFAID),
    Setting::LocalPerAccount, Setting::ReadWrite, Setting::Encrypted);

// Windows-account store, read-only.
Setting SETTING_VELMARX_SPA_DOMAIN(QStringLiteral("SPAdomain"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalPerAccount, Setting::ReadOnly, Setting::NoEncryption);

// Logged-in user's store, read-write.
Setting SETTING_3PDD_PLAYDIALOG_SHOW(QStringLiteral("3PDDShowPlayDialog"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_ACHIEVEMENTUNLOCKED(QStringLiteral("AchievementNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_AllowNonSecureDownloads(QStringLiteral("AllowNonSecureDownloads"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_APPSIZEPOSITION(QStringLiteral("AppSizePosition"), Variant::String, Variant(QStringLiteral("0,0|0,0")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_AUTOPATCH(QStringLiteral("AutoPatch"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_AUTOPATCHTIMESTAMP(QStringLiteral("AutoPatchTimestamp"), Variant::ULongLong, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_BANNEDUSER(QStringLiteral("BannedUserNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_AUTOSTART(QStringLiteral("BroadcastAutoStart"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_BITRATE(QStringLiteral("BroadcastBitrate"), Variant::Int, Variant(1500),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_FIRST_TIME_CONNECT(QStringLiteral("BroadcastFirstTimeConnect"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_FRAMERATE(QStringLiteral("BroadcastFramerate"), Variant::Int, Variant(4),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_GAMENAME(QStringLiteral("BroadcastGameName"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_MIC_MUTE(QStringLiteral("BroadcastMicMute"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_MIC_VOL(QStringLiteral("BroadcastMicVolume"), Variant::Int, Variant(50),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_QUALITY(QStringLiteral("BroadcastQuality"), Variant::Int, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_RESOLUTION(QStringLiteral("BroadcastResolution"), Variant::Int, Variant(2),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_BroadcastShowViewersNum(QStringLiteral("BroadcastShowViewersNum"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_BroadcastUseOptimizedEncoder(QStringLiteral("BroadcastUseOptimizedEncoder"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_Callout_GroupsTabShown(QStringLiteral("Callout_GroupsTabShown"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_Callout_SocialUserAreaShown(QStringLiteral("Callout_SocialUserAreaShown"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_Callout_VoipButtonGroupShown(QStringLiteral("Callout_VoipButtonGroupShown"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_Callout_VoipButtonOneToOneShown(QStringLiteral("Callout_VoipButtonOneToOneShown"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_ChatOnlineTimestamp(QStringLiteral("ChatOnlineTimestamp "), Variant::ULongLong, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_CHATWINDOWSSIZEPOSITION(QStringLiteral("ChatSizePosition"), Variant::String, Variant(QStringLiteral("-999,-999|-999,-999")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_CLOSEGAMETOJOIN(QStringLiteral("CloseGameToJoinInvite"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_CREATEDESKTOPSHORTCUT(QStringLiteral("CreateDesktopShortcut"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_CREATESTARTMENUSHORTCUT(QStringLiteral("CreateStartMenuShortcut"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_DefaultTab(QStringLiteral("DefaultTab"), Variant::String, Variant(QStringLiteral("decide")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_DOWNLOADERROR(QStringLiteral("DownloadErrorNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_DownloadQueue(QStringLiteral("DownloadQueue"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_EnableChatTextToSpeech(QStringLiteral("EnableChatTextToSpeech"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_EnableDownloaderSafeMode(QStringLiteral("EnableDownloaderSafeMode"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_ENABLEINGAMELOGGING(QStringLiteral("EnableInGameLogging"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_EnableLumo(QStringLiteral("EnableLumo"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FINISHEDDOWNLOAD(QStringLiteral("FinishedDownloadNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FINISHEDINSTALL(QStringLiteral("FinishedInstallNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_FIRSTLAUNCHMESSAGESHOWN(QStringLiteral("FirstLaunchMessageShown"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_INGAME_FPS_DISPLAY(QStringLiteral("FpsDisplay"), Variant::Int, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_INGAME_FPS_OPACITY(QStringLiteral("FpsOpacity"), Variant::Int, Variant(128),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_INGAME_FPS_SIZE(QStringLiteral("FpsSize"), Variant::Int, Variant(14),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FRIENDQUITSGAME(QStringLiteral("FriendQuitsGameNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FRIENDSIGNINGIN(QStringLiteral("FriendSigningInNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FRIENDSIGNINGOUT(QStringLiteral("FriendSigningOutNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_FRIENDSLISTWINDOWSIZEPOSITION(QStringLiteral("FriendsListSizePosition"), Variant::String, Variant(QStringLiteral("0,0|0,0")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FRIENDSTARTBROADCAST(QStringLiteral("FriendStartBroadcastNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FRIENDSTARTSGAME(QStringLiteral("FriendStartsGameNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_FRIENDSTOPBROADCAST(QStringLiteral("FriendStopBroadcastNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_GAMECOMMANDLINEARGUMENTS(QStringLiteral("GameCommandLineArguments"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_GAMEINVITE(QStringLiteral("GameInviteNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_GameLibraryTileSize(QStringLiteral("GameLibraryTileSize"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_GAME_MUTE(QStringLiteral("GameMicMute"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_GAME_VOL(QStringLiteral("GameMicVolume"), Variant::Int, Variant(50),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_GROUPCHATINVITE(QStringLiteral("GroupChatInviteNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_HIDEEXITCONFIRMATION(QStringLiteral("HideExitConfirmation"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_HIDEOFFLINELOGINMODEDUETONETWORKNOTICE(QStringLiteral("HideOfflineLoginModeDueToNetworkNotice"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_HIDEOFFLINELOGINMODEDUETOYARROSERVERSNOTICE(QStringLiteral("HideOfflineLoginModeDueToYarroServersNotice"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_INGAME_HOTKEY(QStringLiteral("HotKey"), Variant::ULongLong, Variant(SettingsManager::inGameHotkeyDefault()),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_INGAME_HOTKEYSTRING(QStringLiteral("HotKeyString"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_IGNORE_NON_MANDATORY_GAME_UPDATES(QStringLiteral("IgnoreNonMandatoryGameUpdates"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_INCOMINGCECHAT(QStringLiteral("IncomingCEChatNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_IncomingChatRoomMessageNotification(QStringLiteral("IncomingChatRoomMessageNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_INCOMINGPARTYINVITE(QStringLiteral("IncomingPartyInviteNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_INCOMINGTEXTCHAT(QStringLiteral("IncomingTextChatNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_INCOMINGVOIPCALL(QStringLiteral("IncomingVoIPCallNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_InviteToChatRoomNotification(QStringLiteral("InviteToChatRoomNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_ISBETA(QStringLiteral("IsBeta"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_JUMPLIST_RECENTLIST(QStringLiteral("JumplistRecentList"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_LOGIN_AS_INVISIBLE(QStringLiteral("LoginAsInvisible"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_MANUALLYCLOSEGAMETOJOIN(QStringLiteral("ManuallyCloseGameToJoinInvite"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_MaxDownloadRateBpsInGame(QStringLiteral("MaxDownloadRateBpsInGame"), Variant::ULongLong, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_MaxDownloadRateBpsOutOfGame(QStringLiteral("MaxDownloadRateBpsOutOfGame"), Variant::ULongLong, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_MULTILAUNCHPRODUCTIDSANDIDS(QStringLiteral("MultiLaunchProductIdsAndIDs"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_MULTILAUNCHPRODUCTIDSANDTITLES(QStringLiteral("MultiLaunchProductIdsAndTitles"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NETPROMOTER_GAME_LASTSHOWN(QStringLiteral("NetPromoterGameLastShown"), Variant::Int, Variant(-1),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NETPROMOTER_LASTSHOWN(QStringLiteral("NetPromoterLastShown"), Variant::Int, Variant(-1),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NETPROMOTER_SUBS_LASTSHOWN(QStringLiteral("NetPromoterSubsLastShown"), Variant::Int, Variant(-1),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_NONFRIENDINVITE(QStringLiteral("NonFriendInviteNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_OFFLINE_MANUAL(QStringLiteral("OfflineManualNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_OFFLINE_NO_INTERNET(QStringLiteral("OfflineNoInternetNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_OFFLINE_SINGLE_LOGIN(QStringLiteral("OfflineSingleLoginNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_INVITEDECLINED(QStringLiteral("PartyInviteAcceptedNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_INVITEDACCEPTED(QStringLiteral("PartyInviteDeclinedNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_PARTYINVITESENT(QStringLiteral("PartyInviteSentNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_PARTYJOINED(QStringLiteral("PartyJoinedNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_LEFTPARTY(QStringLiteral("PartyLeftParty"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_PIN_HOTKEY(QStringLiteral("PinHotKey"), Variant::ULongLong, Variant(SettingsManager::pinHotkeyDefault()),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_PIN_HOTKEYSTRING(QStringLiteral("PinHotKeyString"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SAVECONVERSATIONHISTORY(QStringLiteral("SaveConversationHistory"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SELECTEDFILTER(QStringLiteral("SelectedFilter"), Variant::Int, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_ShowHttpsWarning(QStringLiteral("ShowHttpsWarning"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SHOWLUMONUX(QStringLiteral("ShowLumoNux"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SHOWLUMONUXFIRSTTIME(QStringLiteral("ShowLumoNuxFirstTime"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SHOWTIMESTAMPS(QStringLiteral("ShowTimeStamps"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SHUTDOWN_VELMAR_ON_GAME_FINISHED(QStringLiteral("ShutDownVelmarOnGameFinished"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SUBSCRIPTION_ERROR_MESSAGE_LASTSHOWN(QStringLiteral("SubscriptionErrorMessageLastShown"), Variant::Int, Variant(-1),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_SubscriptionFirstLaunch(QStringLiteral("SubscriptionFirstLaunch"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_TIMESHIDENOTIFICATION(QStringLiteral("TimesHideNotification"), Variant::Int, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_UPGRADEDSAVEGAMESWARNED(QStringLiteral("UpradedSaveGamesWarned"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_USERAVATARCACHEURL(QStringLiteral("UserAvatarCacheURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_NOTIFY_USERJOINED(QStringLiteral("UserJoinedNotification"), Variant::Int, Variant(3),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_VIEWMODE(QStringLiteral("ViewMode"), Variant::Int, Variant(0),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_VIGDISABLEDGAMES(QStringLiteral("VigDisabledGames"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_ZoomIndex2(QStringLiteral("ZoomIndex2"), Variant::Int, Variant(7),
    Setting::LocalUser, Setting::ReadWrite, Setting::NoEncryption);

// Logged-in user's store, read-only.
Setting SETTING_AddonPreviewAllowed(QStringLiteral("AddonPreviewAllowed"), Variant::Bool, Variant(false),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BROADCAST_CHANNEL_URL(QStringLiteral("BroadcastChannel"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BROADCAST_SAVE_VIDEO(QStringLiteral("BroadcastSaveVideo"), Variant::Bool, Variant(true),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_BROADCAST_SAVE_VIDEO_URL(QStringLiteral("BroadcastSaveVideoFix"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_EnableJTL(QStringLiteral("EnableJTL"), Variant::String, Variant(QStringLiteral("T")),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StoreEntitleFreeGameURL(QStringLiteral("StoreEntitleFreeGameURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StoreMasterTitleURL(QStringLiteral("StoreMasterTitleURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StorePathURL(QStringLiteral("StorePathURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);
Setting SETTING_StoreProductURL(QStringLiteral("StoreProductURL"), Variant::String, Variant(QStringLiteral("")),
    Setting::LocalUser, Setting::ReadOnly, Setting::NoEncryption);

// Server-side user settings.
Setting SETTING_EnableCloudSaves(ServerUserSettings::EnableCloudSavesKey, Variant::Bool, Variant(true),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_FavoriteProductIds(ServerUserSettings::FavoriteProductIdsKey, Variant::StringList, Variant(QStringList()),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_HiddenProductIds(ServerUserSettings::HiddenProductIdsKey, Variant::StringList, Variant(QStringList()),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_EnableLumoForAllGames(ServerUserSettings::EnableLumoForAllGamesKey, Variant::Bool, Variant(false),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);
static Setting SETTING_last_dissmissed_oth_offer(ServerUserSettings::OthOfferKey, Variant::String, Variant(QStringLiteral("")),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_ShowVelmarAfterGameplay(ServerUserSettings::ShowVelmarAfterGameplayKey, Variant::Bool, Variant(true),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_ServerSideEnableTelemetry(ServerUserSettings::EnableTelemetryKey, Variant::Bool, Variant(true),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);
Setting SETTING_BROADCAST_TOKEN(ServerUserSettings::BroadcastTokenKey, Variant::String, Variant(QStringLiteral("")),
    Setting::ServerUser, Setting::ReadWrite, Setting::NoEncryption);

namespace {

const SettingsTableRow kTableRows[] = {
    {"SETTING_AchievementsBasePageURL", &SETTING_AchievementsBasePageURL},
    {"SETTING_AchievementsEnabled", &SETTING_AchievementsEnabled},
    {"SETTING_AchievementServiceURL", &SETTING_AchievementServiceURL},
    {"SETTING_AllowedSecretV1", &SETTING_AllowedSecretV1},
    {"SETTING_AllowedSecretV2", &SETTING_AllowedSecretV2},
    {"SETTING_AlphaLogin", &SETTING_AlphaLogin},
    {"SETTING_AuthenticationApiURL", &SETTING_AuthenticationApiURL},
    {"SETTING_auto_patch", &SETTING_auto_patch},
    {"SETTING_autodecrypt", &SETTING_autodecrypt},
    {"SETTING_AvatarApiURL", &SETTING_AvatarApiURL},
    {"SETTING_AvatarURL", &SETTING_AvatarURL},
    {"SETTING_BatchDownloadPatchFiles", &SETTING_BatchDownloadPatchFiles},
    {"SETTING_BlockingBehavior", &SETTING_BlockingBehavior},
    {"SETTING_BootstrapEnableBackgroundUpdating", &SETTING_BootstrapEnableBackgroundUpdating},
    {"SETTING_BootstrapEnableUpdating", &SETTING_BootstrapEnableUpdating},
    {"SETTING_BootstrapImpersonateFromVersion", &SETTING_BootstrapImpersonateFromVersion},
    {"SETTING_BootstrapImpersonateVersion", &SETTING_BootstrapImpersonateVersion},
    {"SETTING_BootstrapOverrideUpdateDownloadLocation", &SETTING_BootstrapOverrideUpdateDownloadLocation},
    {"SETTING_BootstrapOverrideUpdateEulaLocation", &SETTING_BootstrapOverrideUpdateEulaLocation},
    {"SETTING_BootstrapOverrideUpdateEulaVersion", &SETTING_BootstrapOverrideUpdateEulaVersion},
    {"SETTING_BootstrapOverrideUpdateRule", &SETTING_BootstrapOverrideUpdateRule},
    {"SETTING_BootstrapOverrideUpdateType", &SETTING_BootstrapOverrideUpdateType},
    {"SETTING_BootstrapOverrideUpdateVersion", &SETTING_BootstrapOverrideUpdateVersion},
    {"SETTING_CdnOverride", &SETTING_CdnOverride},
    {"SETTING_ChatApiURL", &SETTING_ChatApiURL},
    {"SETTING_ChatURL", &SETTING_ChatURL},
    {"SETTING_ClientId", &SETTING_ClientId},
    {"SETTING_ClientSecret", &SETTING_ClientSecret},
    {"SETTING_CloudSavesBlacklistURL", &SETTING_CloudSavesBlacklistURL},
    {"SETTING_CloudSavesDebug", &SETTING_CloudSavesDebug},
    {"SETTING_CloudSyncAPIURL", &SETTING_CloudSyncAPIURL},
    {"SETTING_CmdLineAuthToken", &SETTING_CmdLineAuthToken},
    {"SETTING_Connection", &SETTING_Connection},
    {"SETTING_ConnectPortalBaseUrl", &SETTING_ConnectPortalBaseUrl},
    {"SETTING_ContentDebug", &SETTING_ContentDebug},
    {"SETTING_COPPADownloadHelpURL", &SETTING_COPPADownloadHelpURL},
    {"SETTING_COPPAPlayHelpURL", &SETTING_COPPAPlayHelpURL},
    {"SETTING_country", &SETTING_country},
    {"SETTING_CrashOnExit", &SETTING_CrashOnExit},
    {"SETTING_CrashOnStartup", &SETTING_CrashOnStartup},
    {"SETTING_CredentialsPassword", &SETTING_CredentialsPassword},
    {"SETTING_CredentialsUserName", &SETTING_CredentialsUserName},
    {"SETTING_current_path", &SETTING_current_path},
    {"SETTING_CustomerSupportHomeURL", &SETTING_CustomerSupportHomeURL},
    {"SETTING_CustomerSupportURL", &SETTING_CustomerSupportURL},
    {"SETTING_DebugLanguage", &SETTING_DebugLanguage},
    {"SETTING_DebugMenuEntitlementID", &SETTING_DebugMenuEntitlementID},
    {"SETTING_DebugMenuEulaPathOverride", &SETTING_DebugMenuEulaPathOverride},
    {"SETTING_DebugVelmarParties", &SETTING_DebugVelmarParties},
    {"SETTING_DeleteOldThinSetupVersionFolders", &SETTING_DeleteOldThinSetupVersionFolders},
    {"SETTING_PKGAutoInstallTried", &SETTING_PKGAutoInstallTried},
    {"SETTING_DisableEmbargoMode", &SETTING_DisableEmbargoMode},
    {"SETTING_DisableEntitlementFilter", &SETTING_DisableEntitlementFilter},
    {"SETTING_DisableIdling", &SETTING_DisableIdling},
    {"SETTING_DisableMotd", &SETTING_DisableMotd},
    {"SETTING_DisableNetPromoter", &SETTING_DisableNetPromoter},
    {"SETTING_DisableNotifications", &SETTING_DisableNotifications},
    {"SETTING_DisableSingleLoginMachineId", &SETTING_DisableSingleLoginMachineId},
    {"SETTING_DisableTwitchBlacklist", &SETTING_DisableTwitchBlacklist},
    {"SETTING_DL_History", &SETTING_DL_History},
    {nullptr, &SETTING_EchoCancellation},
    {"SETTING_EcommerceURL", &SETTING_EcommerceURL},
    {"SETTING_EcommerceV1URL", &SETTING_EcommerceV1URL},
    {"SETTING_EnableDiagnosticMode", &SETTING_EnableDiagnosticMode},
    {"SETTING_EnableDownloadOverrideTelemetry", &SETTING_EnableDownloadOverrideTelemetry},
    {"SETTING_EnableFeatureCallouts", &SETTING_EnableFeatureCallouts},
    {"SETTING_EnableGameLaunchCancel", &SETTING_EnableGameLaunchCancel},
    {"SETTING_EnableLumoDebugMenu", &SETTING_EnableLumoDebugMenu},
    {"SETTING_EnableLumoForAll", &SETTING_EnableLumoForAll},
    {"SETTING_EnableProgressiveInstall", &SETTING_EnableProgressiveInstall},
    {"SETTING_ENABLE_PROGRESSIVE_INSTALLER_SIMULATOR", &SETTING_ENABLE_PROGRESSIVE_INSTALLER_SIMULATOR},
    {"SETTING_EnableQeshCRCErrors", &SETTING_EnableQeshCRCErrors},
    {"SETTING_EnableSteppedDownload", &SETTING_EnableSteppedDownload},
    {"SETTING_EnvironmentName", &SETTING_EnvironmentName},
    {"SETTING_EulaURL", &SETTING_EulaURL},
    {"SETTING_EuPrivacyPolicyURL", &SETTING_EuPrivacyPolicyURL},
    {"SETTING_FakeQuillmarksMessageFile", &SETTING_FakeQuillmarksMessageFile},
    {"SETTING_FerroURL", &SETTING_FerroURL},
    {"SETTING_FlushWebCache", &SETTING_FlushWebCache},
    {"SETTING_ForceChatGroupDeleteFail", &SETTING_ForceChatGroupDeleteFail},
    {"SETTING_ForceContentWatermarking", &SETTING_ForceContentWatermarking},
    {"SETTING_ForceFullLumoLogging", &SETTING_ForceFullLumoLogging},
    {"SETTING_ForceMinLumoResolution", &SETTING_ForceMinLumoResolution},
    {"SETTING_FriendApiURL", &SETTING_FriendApiURL},
    {"SETTING_FriendsURL", &SETTING_FriendsURL},
    {"SETTING_full_exe_path", &SETTING_full_exe_path},
    {"SETTING_FullMemoryDump", &SETTING_FullMemoryDump},
    {"SETTING_GameDetailsURL", &SETTING_GameDetailsURL},
    {"SETTING_GameEnvironmentName", &SETTING_GameEnvironmentName},
    {"SETTING_GamesServiceURL", &SETTING_GamesServiceURL},
    {"SETTING_GenerateStagedURL", &SETTING_GenerateStagedURL},
    {"SETTING_GeolocationIPAddress", &SETTING_GeolocationIPAddress},
    {"SETTING_GNUURL", &SETTING_GNUURL},
    {"SETTING_GPLURL", &SETTING_GPLURL},
    {"SETTING_GroupsURL", &SETTING_GroupsURL},
    {"SETTING_HeartbeatURL", &SETTING_HeartbeatURL},
    {"SETTING_HelpShortcutsURL", &SETTING_HelpShortcutsURL},
    {"SETTING_IdealFileRequestSize", &SETTING_IdealFileRequestSize},
    {"SETTING_IdealHttpRequestSize", &SETTING_IdealHttpRequestSize},
    {"SETTING_IdentityPortalBaseUrl", &SETTING_IdentityPortalBaseUrl},
    {"SETTING_IgnoreSSLCertError", &SETTING_IgnoreSSLCertError},
    {"SETTING_InicisSsoCheckoutBaseURL", &SETTING_InicisSsoCheckoutBaseURL},
    {"SETTING_KairoForumSSOURL", &SETTING_KairoForumSSOURL},
    {"SETTING_KairoForumURL", &SETTING_KairoForumURL},
    {"SETTING_KGLTimer", &SETTING_KGLTimer},
    {"SETTING_LastGeoCheck", &SETTING_LastGeoCheck},
    {"SETTING_LocalhostSSOtoken", &SETTING_LocalhostSSOtoken},
    {"SETTING_LocalizationSurveyURL", &SETTING_LocalizationSurveyURL},
    {"SETTING_LogCatalog", &SETTING_LogCatalog},
    {"SETTING_LogConsoleDevice", &SETTING_LogConsoleDevice},
    {"SETTING_LogDebug", &SETTING_LogDebug},
    {"SETTING_LogDownload", &SETTING_LogDownload},
    {"SETTING_LogGroupServiceREST", &SETTING_LogGroupServiceREST},
    {"SETTING_LogId", &SETTING_LogId},
    {"SETTING_LoginGCSApiURL", &SETTING_LoginGCSApiURL},
    {"SETTING_LoginSuccessRedirectUrl", &SETTING_LoginSuccessRedirectUrl},
    {"SETTING_LogoutSuccessRedirectUrl", &SETTING_LogoutSuccessRedirectUrl},
    {"SETTING_LogQuillmarks", &SETTING_LogQuillmarks},
    {"SETTING_LogRessa", &SETTING_LogRessa},
    {"SETTING_LogRessaConnectionStats", &SETTING_LogRessaConnectionStats},
    {"SETTING_LogRessaDirectSoundCapture", &SETTING_LogRessaDirectSoundCapture},
    {"SETTING_LogRessaDirectSoundPlayback", &SETTING_LogRessaDirectSoundPlayback},
    {"SETTING_LogRessaJitterMetricsLevel", &SETTING_LogRessaJitterMetricsLevel},
    {"SETTING_LogRessaJitterTracing", &SETTING_LogRessaJitterTracing},
    {"SETTING_LogRessaPayloadTracing", &SETTING_LogRessaPayloadTracing},
    {"SETTING_LogRessaSpeexCapture", &SETTING_LogRessaSpeexCapture},
    {"SETTING_LogRessaSpeexPlayback", &SETTING_LogRessaSpeexPlayback},
    {"SETTING_LogRessaTiming", &SETTING_LogRessaTiming},
    {"SETTING_LogVoiceServiceREST", &SETTING_LogVoiceServiceREST},
    {"SETTING_LogVoip", &SETTING_LogVoip},
    {"SETTING_LogXep0115", &SETTING_LogXep0115},
    {"SETTING_LogXmpp", &SETTING_LogXmpp},
    {"SETTING_LPX_PORT", &SETTING_LPX_PORT},
    {"SETTING_LumoDefaultSearchURL", &SETTING_LumoDefaultSearchURL},
    {"SETTING_LumoDefaultURL", &SETTING_LumoDefaultURL},
    {"SETTING_LumoMiniAppBrowser", &SETTING_LumoMiniAppBrowser},
    {"SETTING_LumoReducedBrowser", &SETTING_LumoReducedBrowser},
    {"SETTING_Max_DL_Chunksize", &SETTING_Max_DL_Chunksize},
    {"SETTING_Max_DL_Threads", &SETTING_Max_DL_Threads},
    {"SETTING_MaxGroupSize", &SETTING_MaxGroupSize},
    {"SETTING_MaxNetPromoterTestRange", &SETTING_MaxNetPromoterTestRange},
    {"SETTING_MaxOfflineWebApplicationCacheSize", &SETTING_MaxOfflineWebApplicationCacheSize},
    {"SETTING_MaxRequestSize", &SETTING_MaxRequestSize},
    {"SETTING_MaxTimeOutAllowed", &SETTING_MaxTimeOutAllowed},
    {"SETTING_MaxTimeOutAllowedDVD", &SETTING_MaxTimeOutAllowedDVD},
    {"SETTING_MaxUnpackCompressedChunkSize", &SETTING_MaxUnpackCompressedChunkSize},
    {"SETTING_MaxUnpackServiceThreads", &SETTING_MaxUnpackServiceThreads},
    {"SETTING_MaxUnpackUncompressedChunkSize", &SETTING_MaxUnpackUncompressedChunkSize},
    {"SETTING_MaxWorkersForAllSessions", &SETTING_MaxWorkersForAllSessions},
    {"SETTING_MaxWorkersPerFileSession", &SETTING_MaxWorkersPerFileSession},
    {"SETTING_MaxWorkersPerHttpSession", &SETTING_MaxWorkersPerHttpSession},
    {"SETTING_Min_DL_Chunksize", &SETTING_Min_DL_Chunksize},
    {"SETTING_Min_DL_Threads", &SETTING_Min_DL_Threads},
    {"SETTING_MinNetPromoterTestRange", &SETTING_MinNetPromoterTestRange},
    {"SETTING_MinRequestSize", &SETTING_MinRequestSize},
    {"SETTING_MyVelmarPageURL", &SETTING_MyVelmarPageURL},
    {"SETTING_NavigationDebugging", &SETTING_NavigationDebugging},
    {nullptr, &SETTING_NewUserExperienceURL},
    {"SETTING_NewUserExpURL", &SETTING_NewUserExpURL},
    {"SETTING_NotificationExpiryTime", &SETTING_NotificationExpiryTime},
    {"SETTING_OfflineLoginServiceUrl", &SETTING_OfflineLoginServiceUrl},
    {"SETTING_OnlineLoginServiceUrl", &SETTING_OnlineLoginServiceUrl},
    {"SETTING_OverrideAchievementSet", &SETTING_OverrideAchievementSet},
    {"SETTING_OverrideBuildIdentifier", &SETTING_OverrideBuildIdentifier},
    {"SETTING_OverrideBundleContents", &SETTING_OverrideBundleContents},
    {"SETTING_OverrideCatalogDefinitionLookupRetryInterval", &SETTING_OverrideCatalogDefinitionLookupRetryInterval},
    {"SETTING_OverrideCatalogDefinitionLookupTelemetryInterval", &SETTING_OverrideCatalogDefinitionLookupTelemetryInterval},
    {"SETTING_OverrideCatalogDefinitionMaxAgeDays", &SETTING_OverrideCatalogDefinitionMaxAgeDays},
    {"SETTING_OverrideCatalogDefinitionRefreshInterval", &SETTING_OverrideCatalogDefinitionRefreshInterval},
    {"SETTING_OverrideCatalogLumoDefaultURL", &SETTING_OverrideCatalogLumoDefaultURL},
    {"SETTING_OverrideCloudSaveContentIDFallback", &SETTING_OverrideCloudSaveContentIDFallback},
    {"SETTING_OverrideCommerceProfile", &SETTING_OverrideCommerceProfile},
    {"SETTING_OverrideCustomerSupportPageUrl", &SETTING_OverrideCustomerSupportPageUrl},
    {"SETTING_OverrideDownloadPath", &SETTING_OverrideDownloadPath},
    {"SETTING_OverrideDownloadSyncPackagePath", &SETTING_OverrideDownloadSyncPackagePath},
    {"SETTING_OverrideEnableDLCUninstall", &SETTING_OverrideEnableDLCUninstall},
    {"SETTING_OverrideEntitlementResponse", &SETTING_OverrideEntitlementResponse},
    {"SETTING_OverrideExecuteFilename", &SETTING_OverrideExecuteFilename},
    {"SETTING_OverrideExecuteRegistryKey", &SETTING_OverrideExecuteRegistryKey},
    {"SETTING_OverrideExternalInstallDialog", &SETTING_OverrideExternalInstallDialog},
    {"SETTING_OverrideExternalPlayDialog", &SETTING_OverrideExternalPlayDialog},
    {"SETTING_OverrideFullEntitlementRefreshThrottle", &SETTING_OverrideFullEntitlementRefreshThrottle},
    {"SETTING_OverrideGameLauncherSoftwareId", &SETTING_OverrideGameLauncherSoftwareId},
    {"SETTING_OverrideGameLauncherURL", &SETTING_OverrideGameLauncherURL},
    {"SETTING_OverrideGameLauncherURLIdentityClientId", &SETTING_OverrideGameLauncherURLIdentityClientId},
    {"SETTING_OverrideGameLauncherURLIntegration", &SETTING_OverrideGameLauncherURLIntegration},
    {"SETTING_OverrideInitURL", &SETTING_OverrideInitURL},
    {"SETTING_OverrideInstallFilename", &SETTING_OverrideInstallFilename},
    {"SETTING_OverrideInstallRegistryKey", &SETTING_OverrideInstallRegistryKey},
    {"SETTING_OverrideItemSubType", &SETTING_OverrideItemSubType},
    {"SETTING_OverrideLoadTimeoutError", &SETTING_OverrideLoadTimeoutError},
    {"SETTING_OverrideLoginPageRefreshTimer", &SETTING_OverrideLoginPageRefreshTimer},
    {"SETTING_OverrideLumoAPISetting", &SETTING_OverrideLumoAPISetting},
    {"SETTING_OverrideLumoSetting", &SETTING_OverrideLumoSetting},
    {"SETTING_OverrideMonitoredInstall", &SETTING_OverrideMonitoredInstall},
    {"SETTING_OverrideMonitoredPlay", &SETTING_OverrideMonitoredPlay},
    {"SETTING_OverrideOSVersion", &SETTING_OverrideOSVersion},
    {"SETTING_OverridePartnerPlatform", &SETTING_OverridePartnerPlatform},
    {"SETTING_OverridePcSignBiosSerialNumber", &SETTING_OverridePcSignBiosSerialNumber},
    {"SETTING_OverridePcSignHddSerialNumber", &SETTING_OverridePcSignHddSerialNumber},
    {"SETTING_OverridePcSignMacAddr", &SETTING_OverridePcSignMacAddr},
    {"SETTING_OverridePcSignMachineHash", &SETTING_OverridePcSignMachineHash},
    {"SETTING_OverridePcSignMotherboardSerialNumber", &SETTING_OverridePcSignMotherboardSerialNumber},
    {"SETTING_OverridePcSignVideoAdapterID", &SETTING_OverridePcSignVideoAdapterID},
    {"SETTING_OverrideQuillmarksEntitlementRefreshTimeout", &SETTING_OverrideQuillmarksEntitlementRefreshTimeout},
    {"SETTING_OverrideQuillmarksTelemetryDelay", &SETTING_OverrideQuillmarksTelemetryDelay},
    {"SETTING_OverrideRefreshEntitlementsOnQuillmarks", &SETTING_OverrideRefreshEntitlementsOnQuillmarks},
    {"SETTING_OverrideReleaseDate", &SETTING_OverrideReleaseDate},
    {"SETTING_OverrideSalePrice", &SETTING_OverrideSalePrice},
    {"SETTING_OverridesEnabled", &SETTING_OverridesEnabled},
    {"SETTING_OverrideSNOConfirmBuild", &SETTING_OverrideSNOConfirmBuild},
    {"SETTING_OverrideSNOFolder", &SETTING_OverrideSNOFolder},
    {"SETTING_OverrideSNOScheduledTime", &SETTING_OverrideSNOScheduledTime},
    {"SETTING_OverrideSNOUpdateCheck", &SETTING_OverrideSNOUpdateCheck},
    {"SETTING_OverrideTerminationDate", &SETTING_OverrideTerminationDate},
    {"SETTING_OverrideThumbnailUrl", &SETTING_OverrideThumbnailUrl},
    {"SETTING_OverrideUpToDateStatus", &SETTING_OverrideUpToDateStatus},
    {"SETTING_OverrideUseEndDate", &SETTING_OverrideUseEndDate},
    {"SETTING_OverrideUseLegacyCatalog", &SETTING_OverrideUseLegacyCatalog},
    {"SETTING_OverrideUseLegacyFriendsLimit", &SETTING_OverrideUseLegacyFriendsLimit},
    {"SETTING_OverrideVersion", &SETTING_OverrideVersion},
    {"SETTING_PrivacyPolicyURL", &SETTING_PrivacyPolicyURL},
    {"SETTING_PROGRESSIVE_INSTALLER_SIMULATOR_CONFIG", &SETTING_PROGRESSIVE_INSTALLER_SIMULATOR_CONFIG},
    {"SETTING_QuillmarksServiceHostname", &SETTING_QuillmarksServiceHostname},
    {"SETTING_QuillmarksServiceResource", &SETTING_QuillmarksServiceResource},
    {"SETTING_RandomMachineHashTestMode", &SETTING_RandomMachineHashTestMode},
    {"SETTING_RateDecreasePerActiveSession", &SETTING_RateDecreasePerActiveSession},
    {"SETTING_RedeemCodeReturnURL", &SETTING_RedeemCodeReturnURL},
    {"SETTING_ReduceQuillmarksCappedTimeout", &SETTING_ReduceQuillmarksCappedTimeout},
    {"SETTING_ReleaseNotesURL", &SETTING_ReleaseNotesURL},
    {"SETTING_RessaClientPingInterval", &SETTING_RessaClientPingInterval},
    {"SETTING_RessaClientTickInterval", &SETTING_RessaClientTickInterval},
    {"SETTING_RessaEnableRemoteEcho", &SETTING_RessaEnableRemoteEcho},
    {"SETTING_RessaJitterBufferSize", &SETTING_RessaJitterBufferSize},
    {"SETTING_RessaNetworkGoodJitter", &SETTING_RessaNetworkGoodJitter},
    {"SETTING_RessaNetworkGoodLoss", &SETTING_RessaNetworkGoodLoss},
    {"SETTING_RessaNetworkGoodPing", &SETTING_RessaNetworkGoodPing},
    {"SETTING_RessaNetworkOkJitter", &SETTING_RessaNetworkOkJitter},
    {"SETTING_RessaNetworkOkLoss", &SETTING_RessaNetworkOkLoss},
    {"SETTING_RessaNetworkOkPing", &SETTING_RessaNetworkOkPing},
    {"SETTING_RessaNetworkPingInterval", &SETTING_RessaNetworkPingInterval},
    {"SETTING_RessaNetworkPoorJitter", &SETTING_RessaNetworkPoorJitter},
    {"SETTING_RessaNetworkPoorLoss", &SETTING_RessaNetworkPoorLoss},
    {"SETTING_RessaNetworkPoorPing", &SETTING_RessaNetworkPoorPing},
    {"SETTING_RessaNetworkQualityPingLongInterval", &SETTING_RessaNetworkQualityPingLongInterval},
    {"SETTING_RessaNetworkQualityPingShortInterval", &SETTING_RessaNetworkQualityPingShortInterval},
    {"SETTING_RessaNetworkQualityPingStartupDuration", &SETTING_RessaNetworkQualityPingStartupDuration},
    {"SETTING_RessaOneMinuteInactivityTimeout", &SETTING_RessaOneMinuteInactivityTimeout},
    {"SETTING_RessaRegisterMaxRetries", &SETTING_RessaRegisterMaxRetries},
    {"SETTING_RessaRegisterTimeout", &SETTING_RessaRegisterTimeout},
    {"SETTING_RessaSpeexAgcEnable", &SETTING_RessaSpeexAgcEnable},
    {"SETTING_RessaSpeexAgcLevel", &SETTING_RessaSpeexAgcLevel},
    {"SETTING_RessaSpeexComplexity", &SETTING_RessaSpeexComplexity},
    {"SETTING_RessaSpeexQuality", &SETTING_RessaSpeexQuality},
    {"SETTING_RessaSpeexVbrEnable", &SETTING_RessaSpeexVbrEnable},
    {"SETTING_RessaSpeexVbrQuality", &SETTING_RessaSpeexVbrQuality},
    {"SETTING_RessaTestingAudioError", &SETTING_RessaTestingAudioError},
    {"SETTING_RessaTestingEmptyConversationTimeoutDuration", &SETTING_RessaTestingEmptyConversationTimeoutDuration},
    {"SETTING_RessaTestingRegisterPacketLossPercentage", &SETTING_RessaTestingRegisterPacketLossPercentage},
    {"SETTING_RessaTestingUserLocation", &SETTING_RessaTestingUserLocation},
    {"SETTING_RessaTestingVoiceServerRegisterResponse", &SETTING_RessaTestingVoiceServerRegisterResponse},
    {"SETTING_RestrictedAccessMode", &SETTING_RestrictedAccessMode},
    {"SETTING_RestrictedAccessModeHelpUrl", &SETTING_RestrictedAccessModeHelpUrl},
    {"SETTING_RetrieveJITURL", &SETTING_RetrieveJITURL},
    {"SETTING_SelfUpdatePriorityOverride", &SETTING_SelfUpdatePriorityOverride},
    {"SETTING_SelfUpdateUnattendedInstallEnabled", &SETTING_SelfUpdateUnattendedInstallEnabled},
    {"SETTING_SelfUpdateUnattendedInstallIdleCheckIntervalSeconds", &SETTING_SelfUpdateUnattendedInstallIdleCheckIntervalSeconds},
    {"SETTING_SelfUpdateUnattendedInstallIdlenessChecksEnabled", &SETTING_SelfUpdateUnattendedInstallIdlenessChecksEnabled},
    {"SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes", &SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes},
    {"SETTING_SelfUpdateUpdateCheckIntervalMinutes", &SETTING_SelfUpdateUpdateCheckIntervalMinutes},
    {"SETTING_ServerIdleAutoShutdown_ms", &SETTING_ServerIdleAutoShutdown_ms},
    {"SETTING_SessionBaseTickRate", &SETTING_SessionBaseTickRate},
    {nullptr, &SETTING_SETTING_ShowDebugMenu},
    {"SETTING_SharedServerID", &SETTING_SharedServerID},
    {"SETTING_ShowDebugMenu", &SETTING_ShowDebugMenu},
    {"SETTING_ShowGameNetPromoter", &SETTING_ShowGameNetPromoter},
    {"SETTING_ShowMyVelmar", &SETTING_ShowMyVelmar},
    {"SETTING_ShowNetPromoter", &SETTING_ShowNetPromoter},
    {"SETTING_ShowSubsNetPromoter", &SETTING_ShowSubsNetPromoter},
    {"SETTING_SignInPortalBaseUrl", &SETTING_SignInPortalBaseUrl},
    {"SETTING_SilentSDKConnection", &SETTING_SilentSDKConnection},
    {"SETTING_SingleLogin", &SETTING_SingleLogin},
    {"SETTING_SocialFriendsUrl", &SETTING_SocialFriendsUrl},
    {"SETTING_SocialGroupsUrl", &SETTING_SocialGroupsUrl},
    {"SETTING_SocialRtmUrl", &SETTING_SocialRtmUrl},
    {"SETTING_SocialSdkDebug", &SETTING_SocialSdkDebug},
    {"SETTING_SteamSupportURL", &SETTING_SteamSupportURL},
    {"SETTING_StoreOrderHistoryURL", &SETTING_StoreOrderHistoryURL},
    {"SETTING_StorePaymentAndShippingURL", &SETTING_StorePaymentAndShippingURL},
    {"SETTING_StorePrivacyURL", &SETTING_StorePrivacyURL},
    {"SETTING_StoreRedemptionURL", &SETTING_StoreRedemptionURL},
    {"SETTING_StoreSecurityURL", &SETTING_StoreSecurityURL},
    {"SETTING_SubscriptionEnabled", &SETTING_SubscriptionEnabled},
    {"SETTING_SubscriptionEntitlementMasterIdUpdateAvaliable", &SETTING_SubscriptionEntitlementMasterIdUpdateAvaliable},
    {"SETTING_SubscriptionEntitlementOfferId", &SETTING_SubscriptionEntitlementOfferId},
    {"SETTING_SubscriptionServiceURL", &SETTING_SubscriptionServiceURL},
    {"SETTING_TelemetryEnabled", &SETTING_TelemetryEnabled},
    {"SETTING_TelemetryPort", &SETTING_TelemetryPort},
    {"SETTING_TelemetryServer", &SETTING_TelemetryServer},
    {"SETTING_TelemetryXML", &SETTING_TelemetryXML},
    {"SETTING_TermsOfSaleURL", &SETTING_TermsOfSaleURL},
    {"SETTING_TokenExtensionApiURL", &SETTING_TokenExtensionApiURL},
    {"SETTING_ToSURL", &SETTING_ToSURL},
    {"SETTING_UpdateURL", &SETTING_UpdateURL},
    {"SETTING_UrlAutoDownload", &SETTING_UrlAutoDownload},
    {"SETTING_UrlCmdParams", &SETTING_UrlCmdParams},
    {"SETTING_UrlLibraryGameIds", &SETTING_UrlLibraryGameIds},
    {"SETTING_UrlGameTitle", &SETTING_UrlGameTitle},
    {"SETTING_UrlHost", &SETTING_UrlHost},
    {"SETTING_UrlItemSubType", &SETTING_UrlItemSubType},
    {"SETTING_UrlRefresh", &SETTING_UrlRefresh},
    {"SETTING_UrlRestart", &SETTING_UrlRestart},
    {"SETTING_UrlSSOauthCode", &SETTING_UrlSSOauthCode},
    {"SETTING_UrlSSOauthRedirectUrl", &SETTING_UrlSSOauthRedirectUrl},
    {"SETTING_UrlSSOtoken", &SETTING_UrlSSOtoken},
    {"SETTING_UrlStoreProductBarePath", &SETTING_UrlStoreProductBarePath},
    {"SETTING_UserIdURL", &SETTING_UserIdURL},
    {"SETTING_UserPersonalizationServiceURL", &SETTING_UserPersonalizationServiceURL},
    {"SETTING_UseStandAloneServer", &SETTING_UseStandAloneServer},
    {"SETTING_UseTestServer", &SETTING_UseTestServer},
    {"SETTING_VelmarAccountURL", &SETTING_VelmarAccountURL},
    {"SETTING_VelmarConfigServiceURL", &SETTING_VelmarConfigServiceURL},
    {"SETTING_VelmarDeveloperToolEnabled", &SETTING_VelmarDeveloperToolEnabled},
    {"SETTING_VelmarDeveloperToolSelectedOffer", &SETTING_VelmarDeveloperToolSelectedOffer},
    {"SETTING_VelmarOfflineMode", &SETTING_VelmarOfflineMode},
    {"SETTING_VelmarQtWebDriverEnabled", &SETTING_VelmarQtWebDriverEnabled},
    {nullptr, &SETTING_VelmarQtWebDriverPort},
    {"SETTING_VelmarSessionKey", &SETTING_VelmarSessionKey},
    {"SETTING_VelmarXcmsStage", &SETTING_VelmarXcmsStage},
    {"SETTING_VelmarXconfigURL", &SETTING_VelmarXconfigURL},
    {"SETTING_VelmarXURL", &SETTING_VelmarXURL},
    {"SETTING_VelmarXUserAgent", &SETTING_VelmarXUserAgent},
    {"SETTING_VoiceEnable", &SETTING_VoiceEnable},
    {"SETTING_VoiceURL", &SETTING_VoiceURL},
    {"SETTING_VoipAddressAfter", &SETTING_VoipAddressAfter},
    {"SETTING_VoipAddressBefore", &SETTING_VoipAddressBefore},
    {"SETTING_VoipForceSurvey", &SETTING_VoipForceSurvey},
    {"SETTING_VoipForceUnexpectedEnd", &SETTING_VoipForceUnexpectedEnd},
    {"SETTING_WebDebugEnabled", &SETTING_WebDebugEnabled},
    {"SETTING_WebWidgetUpdateURL", &SETTING_WebWidgetUpdateURL},
    {"SETTING_XMPPApiURL", &SETTING_XMPPApiURL},
    {"SETTING_ACCEPTEDEULALOCATION", &SETTING_ACCEPTEDEULALOCATION},
    {"SETTING_ACCEPTEDEULAVERSION", &SETTING_ACCEPTEDEULAVERSION},
    {"SETTING_APPLOGOUTSCREENNUMBER", &SETTING_APPLOGOUTSCREENNUMBER},
    {"SETTING_AUTOPATCHGLOBAL", &SETTING_AUTOPATCHGLOBAL},
    {"SETTING_AUTOUPDATE", &SETTING_AUTOUPDATE},
    {"SETTING_BETAOPTIN", &SETTING_BETAOPTIN},
    {"SETTING_COMMANDLINE", &SETTING_COMMANDLINE},
    {"SETTING_FIRSTLAUNCH", &SETTING_FIRSTLAUNCH},
    {"SETTING_FIRST_RUN", &SETTING_FIRST_RUN},
    {"SETTING_FIRSTTIMESTARTED", &SETTING_FIRSTTIMESTARTED},
    {"SETTING_VELMARX_GEOSTOREFRONT", &SETTING_VELMARX_GEOSTOREFRONT},
    {"SETTING_INSTALLTIMESTAMP", &SETTING_INSTALLTIMESTAMP},
    {"SETTING_LOCALE", &SETTING_LOCALE},
    {"SETTING_LOCALHOSTRESPONDERENABLED", &SETTING_LOCALHOSTRESPONDERENABLED},
    {"SETTING_LOGINEMAIL", &SETTING_LOGINEMAIL},
    {"SETTING_MachineID_Components", &SETTING_MachineID_Components},
    {"SETTING_PREFERRED_STOREFRONT", &SETTING_PREFERRED_STOREFRONT},
    {"SETTING_PREFERRED_STOREFRONT_COUNTRY", &SETTING_PREFERRED_STOREFRONT_COUNTRY},
    {"SETTING_RUNONSYSTEMSTART", &SETTING_RUNONSYSTEMSTART},
    {"SETTING_CommerceCountry", &SETTING_CommerceCountry},
    {"SETTING_CommerceCurrency", &SETTING_CommerceCurrency},
    {"SETTING_GeoCountry", &SETTING_GeoCountry},
    {"SETTING_SocialLogLevel", &SETTING_SocialLogLevel},
    {"SETTING_SocialRtmProductId", &SETTING_SocialRtmProductId},
    {"SETTING_VELMARX_SPALOCALE", &SETTING_VELMARX_SPALOCALE},
    {"SETTING_StoreLocale", &SETTING_StoreLocale},
    {nullptr, &SETTING_supportsClientSideHistoryInjection},
    {"SETTING_CRASH_DATA_OPTOUT", &SETTING_CRASH_DATA_OPTOUT},
    {"SETTING_HW_SURVEY_OPTOUT", &SETTING_HW_SURVEY_OPTOUT},
    {"SETTING_DOWNLOAD_CACHEDIR", &SETTING_DOWNLOAD_CACHEDIR},
    {"SETTING_DOWNLOAD_CACHEDIRREMOVAL", &SETTING_DOWNLOAD_CACHEDIRREMOVAL},
    {"SETTING_DOWNLOADINPLACEDIR", &SETTING_DOWNLOADINPLACEDIR},
    {nullptr, &SETTING_EncryptedAES256Key},
    {"SETTING_KEEPINSTALLERS", &SETTING_KEEPINSTALLERS},
    {"SETTING_MOST_RECENT_USER_NAME_INT", &SETTING_MOST_RECENT_USER_NAME_INT},
    {"SETTING_MOST_RECENT_USER_NAME_INT_SECURE", &SETTING_MOST_RECENT_USER_NAME_INT_SECURE},
    {"SETTING_MOST_RECENT_USER_NAME_PROD", &SETTING_MOST_RECENT_USER_NAME_PROD},
    {"SETTING_MOST_RECENT_USER_NAME_PROD_SECURE", &SETTING_MOST_RECENT_USER_NAME_PROD_SECURE},
    {"SETTING_LOCALHOSTENABLED", &SETTING_LOCALHOSTENABLED},
    {"SETTING_REMEMBER_ME_INT", &SETTING_REMEMBER_ME_INT},
    {"SETTING_REMEMBER_ME_PROD", &SETTING_REMEMBER_ME_PROD},
    {"SETTING_REMEMBERME_TFA_TIMESTAMP", &SETTING_REMEMBERME_TFA_TIMESTAMP},
    {"SETTING_REMEMBER_ME_USERID_INT", &SETTING_REMEMBER_ME_USERID_INT},
    {"SETTING_REMEMBER_ME_USERID_PROD", &SETTING_REMEMBER_ME_USERID_PROD},
    {"SETTING_VELMARX_SPADOCUMENTREADY_DOMAINS", &SETTING_VELMARX_SPADOCUMENTREADY_DOMAINS},
    {"SETTING_VELMARX_SPALOADFINISHED_DOMAINS", &SETTING_VELMARX_SPALOADFINISHED_DOMAINS},
    {"SETTING_VELMARX_SPAPRECACHED_DOMAINS", &SETTING_VELMARX_SPAPRECACHED_DOMAINS},
    {"SETTING_TFAID_INT", &SETTING_TFAID_INT},
    {"SETTING_TFAID_PROD", &SETTING_TFAID_PROD},
    {"SETTING_VELMARX_SPA_DOMAIN", &SETTING_VELMARX_SPA_DOMAIN},
    {"SETTING_3PDD_PLAYDIALOG_SHOW", &SETTING_3PDD_PLAYDIALOG_SHOW},
    {"SETTING_NOTIFY_ACHIEVEMENTUNLOCKED", &SETTING_NOTIFY_ACHIEVEMENTUNLOCKED},
    {"SETTING_AllowNonSecureDownloads", &SETTING_AllowNonSecureDownloads},
    {"SETTING_APPSIZEPOSITION", &SETTING_APPSIZEPOSITION},
    {"SETTING_AUTOPATCH", &SETTING_AUTOPATCH},
    {"SETTING_AUTOPATCHTIMESTAMP", &SETTING_AUTOPATCHTIMESTAMP},
    {"SETTING_NOTIFY_BANNEDUSER", &SETTING_NOTIFY_BANNEDUSER},
    {"SETTING_BROADCAST_AUTOSTART", &SETTING_BROADCAST_AUTOSTART},
    {"SETTING_BROADCAST_BITRATE", &SETTING_BROADCAST_BITRATE},
    {"SETTING_BROADCAST_FIRST_TIME_CONNECT", &SETTING_BROADCAST_FIRST_TIME_CONNECT},
    {"SETTING_BROADCAST_FRAMERATE", &SETTING_BROADCAST_FRAMERATE},
    {"SETTING_BROADCAST_GAMENAME", &SETTING_BROADCAST_GAMENAME},
    {"SETTING_BROADCAST_MIC_MUTE", &SETTING_BROADCAST_MIC_MUTE},
    {"SETTING_BROADCAST_MIC_VOL", &SETTING_BROADCAST_MIC_VOL},
    {"SETTING_BROADCAST_QUALITY", &SETTING_BROADCAST_QUALITY},
    {"SETTING_BROADCAST_RESOLUTION", &SETTING_BROADCAST_RESOLUTION},
    {nullptr, &SETTING_BroadcastShowViewersNum},
    {nullptr, &SETTING_BroadcastUseOptimizedEncoder},
    {nullptr, &SETTING_Callout_GroupsTabShown},
    {nullptr, &SETTING_Callout_SocialUserAreaShown},
    {nullptr, &SETTING_Callout_VoipButtonGroupShown},
    {nullptr, &SETTING_Callout_VoipButtonOneToOneShown},
    {"SETTING_ChatOnlineTimestamp", &SETTING_ChatOnlineTimestamp},
    {"SETTING_CHATWINDOWSSIZEPOSITION", &SETTING_CHATWINDOWSSIZEPOSITION},
    {"SETTING_NOTIFY_CLOSEGAMETOJOIN", &SETTING_NOTIFY_CLOSEGAMETOJOIN},
    {"SETTING_CREATEDESKTOPSHORTCUT", &SETTING_CREATEDESKTOPSHORTCUT},
    {"SETTING_CREATESTARTMENUSHORTCUT", &SETTING_CREATESTARTMENUSHORTCUT},
    {"SETTING_DefaultTab", &SETTING_DefaultTab},
    {"SETTING_NOTIFY_DOWNLOADERROR", &SETTING_NOTIFY_DOWNLOADERROR},
    {"SETTING_DownloadQueue", &SETTING_DownloadQueue},
    {"SETTING_EnableChatTextToSpeech", &SETTING_EnableChatTextToSpeech},
    {"SETTING_EnableDownloaderSafeMode", &SETTING_EnableDownloaderSafeMode},
    {"SETTING_ENABLEINGAMELOGGING", &SETTING_ENABLEINGAMELOGGING},
    {"SETTING_EnableLumo", &SETTING_EnableLumo},
    {"SETTING_NOTIFY_FINISHEDDOWNLOAD", &SETTING_NOTIFY_FINISHEDDOWNLOAD},
    {"SETTING_NOTIFY_FINISHEDINSTALL", &SETTING_NOTIFY_FINISHEDINSTALL},
    {"SETTING_FIRSTLAUNCHMESSAGESHOWN", &SETTING_FIRSTLAUNCHMESSAGESHOWN},
    {"SETTING_INGAME_FPS_DISPLAY", &SETTING_INGAME_FPS_DISPLAY},
    {"SETTING_INGAME_FPS_OPACITY", &SETTING_INGAME_FPS_OPACITY},
    {"SETTING_INGAME_FPS_SIZE", &SETTING_INGAME_FPS_SIZE},
    {"SETTING_NOTIFY_FRIENDQUITSGAME", &SETTING_NOTIFY_FRIENDQUITSGAME},
    {"SETTING_NOTIFY_FRIENDSIGNINGIN", &SETTING_NOTIFY_FRIENDSIGNINGIN},
    {"SETTING_NOTIFY_FRIENDSIGNINGOUT", &SETTING_NOTIFY_FRIENDSIGNINGOUT},
    {"SETTING_FRIENDSLISTWINDOWSIZEPOSITION", &SETTING_FRIENDSLISTWINDOWSIZEPOSITION},
    {"SETTING_NOTIFY_FRIENDSTARTBROADCAST", &SETTING_NOTIFY_FRIENDSTARTBROADCAST},
    {"SETTING_NOTIFY_FRIENDSTARTSGAME", &SETTING_NOTIFY_FRIENDSTARTSGAME},
    {"SETTING_NOTIFY_FRIENDSTOPBROADCAST", &SETTING_NOTIFY_FRIENDSTOPBROADCAST},
    {"SETTING_GAMECOMMANDLINEARGUMENTS", &SETTING_GAMECOMMANDLINEARGUMENTS},
    {"SETTING_NOTIFY_GAMEINVITE", &SETTING_NOTIFY_GAMEINVITE},
    {nullptr, &SETTING_GameLibraryTileSize},
    {"SETTING_BROADCAST_GAME_MUTE", &SETTING_BROADCAST_GAME_MUTE},
    {"SETTING_BROADCAST_GAME_VOL", &SETTING_BROADCAST_GAME_VOL},
    {"SETTING_NOTIFY_GROUPCHATINVITE", &SETTING_NOTIFY_GROUPCHATINVITE},
    {"SETTING_HIDEEXITCONFIRMATION", &SETTING_HIDEEXITCONFIRMATION},
    {"SETTING_HIDEOFFLINELOGINMODEDUETONETWORKNOTICE", &SETTING_HIDEOFFLINELOGINMODEDUETONETWORKNOTICE},
    {"SETTING_HIDEOFFLINELOGINMODEDUETOYARROSERVERSNOTICE", &SETTING_HIDEOFFLINELOGINMODEDUETOYARROSERVERSNOTICE},
    {"SETTING_INGAME_HOTKEY", &SETTING_INGAME_HOTKEY},
    {"SETTING_INGAME_HOTKEYSTRING", &SETTING_INGAME_HOTKEYSTRING},
    {"SETTING_IGNORE_NON_MANDATORY_GAME_UPDATES", &SETTING_IGNORE_NON_MANDATORY_GAME_UPDATES},
    {"SETTING_NOTIFY_INCOMINGCECHAT", &SETTING_NOTIFY_INCOMINGCECHAT},
    {nullptr, &SETTING_IncomingChatRoomMessageNotification},
    {"SETTING_NOTIFY_INCOMINGPARTYINVITE", &SETTING_NOTIFY_INCOMINGPARTYINVITE},
    {"SETTING_NOTIFY_INCOMINGTEXTCHAT", &SETTING_NOTIFY_INCOMINGTEXTCHAT},
    {"SETTING_NOTIFY_INCOMINGVOIPCALL", &SETTING_NOTIFY_INCOMINGVOIPCALL},
    {nullptr, &SETTING_InviteToChatRoomNotification},
    {"SETTING_ISBETA", &SETTING_ISBETA},
    {"SETTING_JUMPLIST_RECENTLIST", &SETTING_JUMPLIST_RECENTLIST},
    {"SETTING_LOGIN_AS_INVISIBLE", &SETTING_LOGIN_AS_INVISIBLE},
    {"SETTING_NOTIFY_MANUALLYCLOSEGAMETOJOIN", &SETTING_NOTIFY_MANUALLYCLOSEGAMETOJOIN},
    {"SETTING_MaxDownloadRateBpsInGame", &SETTING_MaxDownloadRateBpsInGame},
    {"SETTING_MaxDownloadRateBpsOutOfGame", &SETTING_MaxDownloadRateBpsOutOfGame},
    {"SETTING_MULTILAUNCHPRODUCTIDSANDIDS", &SETTING_MULTILAUNCHPRODUCTIDSANDIDS},
    {"SETTING_MULTILAUNCHPRODUCTIDSANDTITLES", &SETTING_MULTILAUNCHPRODUCTIDSANDTITLES},
    {"SETTING_NETPROMOTER_GAME_LASTSHOWN", &SETTING_NETPROMOTER_GAME_LASTSHOWN},
    {"SETTING_NETPROMOTER_LASTSHOWN", &SETTING_NETPROMOTER_LASTSHOWN},
    {"SETTING_NETPROMOTER_SUBS_LASTSHOWN", &SETTING_NETPROMOTER_SUBS_LASTSHOWN},
    {"SETTING_NOTIFY_NONFRIENDINVITE", &SETTING_NOTIFY_NONFRIENDINVITE},
    {"SETTING_NOTIFY_OFFLINE_MANUAL", &SETTING_NOTIFY_OFFLINE_MANUAL},
    {"SETTING_NOTIFY_OFFLINE_NO_INTERNET", &SETTING_NOTIFY_OFFLINE_NO_INTERNET},
    {"SETTING_NOTIFY_OFFLINE_SINGLE_LOGIN", &SETTING_NOTIFY_OFFLINE_SINGLE_LOGIN},
    {"SETTING_NOTIFY_INVITEDECLINED", &SETTING_NOTIFY_INVITEDECLINED},
    {"SETTING_NOTIFY_INVITEDACCEPTED", &SETTING_NOTIFY_INVITEDACCEPTED},
    {"SETTING_NOTIFY_PARTYINVITESENT", &SETTING_NOTIFY_PARTYINVITESENT},
    {"SETTING_NOTIFY_PARTYJOINED", &SETTING_NOTIFY_PARTYJOINED},
    {"SETTING_NOTIFY_LEFTPARTY", &SETTING_NOTIFY_LEFTPARTY},
    {"SETTING_PIN_HOTKEY", &SETTING_PIN_HOTKEY},
    {"SETTING_PIN_HOTKEYSTRING", &SETTING_PIN_HOTKEYSTRING},
    {"SETTING_SAVECONVERSATIONHISTORY", &SETTING_SAVECONVERSATIONHISTORY},
    {"SETTING_SELECTEDFILTER", &SETTING_SELECTEDFILTER},
    {"SETTING_ShowHttpsWarning", &SETTING_ShowHttpsWarning},
    {"SETTING_SHOWLUMONUX", &SETTING_SHOWLUMONUX},
    {"SETTING_SHOWLUMONUXFIRSTTIME", &SETTING_SHOWLUMONUXFIRSTTIME},
    {"SETTING_SHOWTIMESTAMPS", &SETTING_SHOWTIMESTAMPS},
    {"SETTING_SHUTDOWN_VELMAR_ON_GAME_FINISHED", &SETTING_SHUTDOWN_VELMAR_ON_GAME_FINISHED},
    {"SETTING_SUBSCRIPTION_ERROR_MESSAGE_LASTSHOWN", &SETTING_SUBSCRIPTION_ERROR_MESSAGE_LASTSHOWN},
    {"SETTING_SubscriptionFirstLaunch", &SETTING_SubscriptionFirstLaunch},
    {"SETTING_TIMESHIDENOTIFICATION", &SETTING_TIMESHIDENOTIFICATION},
    {"SETTING_UPGRADEDSAVEGAMESWARNED", &SETTING_UPGRADEDSAVEGAMESWARNED},
    {"SETTING_USERAVATARCACHEURL", &SETTING_USERAVATARCACHEURL},
    {"SETTING_NOTIFY_USERJOINED", &SETTING_NOTIFY_USERJOINED},
    {"SETTING_VIEWMODE", &SETTING_VIEWMODE},
    {"SETTING_VIGDISABLEDGAMES", &SETTING_VIGDISABLEDGAMES},
    {nullptr, &SETTING_ZoomIndex2},
    {"SETTING_AddonPreviewAllowed", &SETTING_AddonPreviewAllowed},
    {"SETTING_BROADCAST_CHANNEL_URL", &SETTING_BROADCAST_CHANNEL_URL},
    {"SETTING_BROADCAST_SAVE_VIDEO", &SETTING_BROADCAST_SAVE_VIDEO},
    {"SETTING_BROADCAST_SAVE_VIDEO_URL", &SETTING_BROADCAST_SAVE_VIDEO_URL},
    {"SETTING_EnableJTL", &SETTING_EnableJTL},
    {"SETTING_StoreEntitleFreeGameURL", &SETTING_StoreEntitleFreeGameURL},
    {"SETTING_StoreMasterTitleURL", &SETTING_StoreMasterTitleURL},
    {"SETTING_StorePathURL", &SETTING_StorePathURL},
    {"SETTING_StoreProductURL", &SETTING_StoreProductURL},
    {"SETTING_EnableCloudSaves", &SETTING_EnableCloudSaves},
    {"SETTING_FavoriteProductIds", &SETTING_FavoriteProductIds},
    {"SETTING_HiddenProductIds", &SETTING_HiddenProductIds},
    {"SETTING_EnableLumoForAllGames", &SETTING_EnableLumoForAllGames},
    {nullptr, &SETTING_last_dissmissed_oth_offer},
    {"SETTING_ShowVelmarAfterGameplay", &SETTING_ShowVelmarAfterGameplay},
    {"SETTING_ServerSideEnableTelemetry", &SETTING_ServerSideEnableTelemetry},
    {"SETTING_BROADCAST_TOKEN", &SETTING_BROADCAST_TOKEN},
};

} // namespace

std::vector<SettingsTableRow> settingsTableRows()
{
    return std::vector<SettingsTableRow>(std::begin(kTableRows), std::end(kTableRows));
}

} // namespace Services
} // namespace Velmar
