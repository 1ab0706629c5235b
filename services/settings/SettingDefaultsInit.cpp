#include "services/settings/SettingDefaultsInit.h"

#include "services/common/InGameHotKey.h"
#include "services/config/VelmarConfigService.h"
#include "services/log/Logger.h"
#include "services/network/CdnResolveToLocalIpCheck.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QStringList>

namespace Velmar {
namespace Services {

namespace {

// A setting whose default comes from the configuration: a service URL by name or, where the
// name is null, a text field of the miscellaneous record.
struct ConfiguredUrlSetting {
    const char* serviceName;
    QString server::MiscConfigT::*miscField;
    Setting* setting;
};

// In the order in which the defaults are replaced.
const ConfiguredUrlSetting kConfiguredUrlSettings[] = {
    {"QuillmarksServiceHostName", nullptr, &SETTING_QuillmarksServiceHostname},
    {"NewUserExpURL", nullptr, &SETTING_NewUserExpURL},
    {"CloudSyncAPIURL", nullptr, &SETTING_CloudSyncAPIURL},
    {"CustomerSupportHomeURL", nullptr, &SETTING_CustomerSupportHomeURL},
    {"CustomerSupportURL", nullptr, &SETTING_CustomerSupportURL},
    {"UpdateURL", nullptr, &SETTING_UpdateURL},
    {"CloudSavesBlacklistURL", nullptr, &SETTING_CloudSavesBlacklistURL},
    {"ReleaseNotesURL", nullptr, &SETTING_ReleaseNotesURL},
    {"EulaURL", nullptr, &SETTING_EulaURL},
    {"GamesServiceURL", nullptr, &SETTING_GamesServiceURL},
    {"AvatarURL", nullptr, &SETTING_AvatarURL},
    {"ECommerceV1URL", nullptr, &SETTING_EcommerceV1URL},
    {"ECommerceV2URL", nullptr, &SETTING_EcommerceURL},
    {"FriendsURL", nullptr, &SETTING_FriendsURL},
    {"ChatURL", nullptr, &SETTING_ChatURL},
    {"AchievementServiceURL", nullptr, &SETTING_AchievementServiceURL},
    {"RedeemCodeReturnURL", nullptr, &SETTING_RedeemCodeReturnURL},
    {"LocalizationSurveyURL", nullptr, &SETTING_LocalizationSurveyURL},
    {"RestrictedAccessModeHelpUrl", nullptr, &SETTING_RestrictedAccessModeHelpUrl},
    {"KairoForumURL", nullptr, &SETTING_KairoForumURL},
    {"KairoForumSSOURL", nullptr, &SETTING_KairoForumSSOURL},
    {"ToSURL", nullptr, &SETTING_ToSURL},
    {"PrivacyPolicyURL", nullptr, &SETTING_PrivacyPolicyURL},
    {"EuPrivacyPolicyURL", nullptr, &SETTING_EuPrivacyPolicyURL},
    {"TermsOfSaleURL", nullptr, &SETTING_TermsOfSaleURL},
    {"HeartbeatURL", nullptr, &SETTING_HeartbeatURL},
    {"StoreProductURLV2", nullptr, &SETTING_StoreProductURL},
    {"VoiceURL", nullptr, &SETTING_VoiceURL},
    {"GroupsURL", nullptr, &SETTING_GroupsURL},
    {"SubscriptionServiceURL", nullptr, &SETTING_SubscriptionServiceURL},
    {"StoreMasterTitleURL", nullptr, &SETTING_StoreMasterTitleURL},
    {"StorePathURL", nullptr, &SETTING_StorePathURL},
    {"StoreEntitleFreeGameURL", nullptr, &SETTING_StoreEntitleFreeGameURL},
    {"VelmarAccountURLV2", nullptr, &SETTING_VelmarAccountURL},
    {"StoreOrderHistoryURLV2", nullptr, &SETTING_StoreOrderHistoryURL},
    {"helpShortcutsURL", nullptr, &SETTING_HelpShortcutsURL},
    {"StoreSecurityURL", nullptr, &SETTING_StoreSecurityURL},
    {"StorePrivacyURL", nullptr, &SETTING_StorePrivacyURL},
    {"StoreRedemptionURL", nullptr, &SETTING_StoreRedemptionURL},
    {"StorePaymentAndShippingURL", nullptr, &SETTING_StorePaymentAndShippingURL},
    {"WebWidgetUpdateURL", nullptr, &SETTING_WebWidgetUpdateURL},
    {"FerroServiceURL", nullptr, &SETTING_FerroURL},
    {"ConnectPortalBaseURL", nullptr, &SETTING_ConnectPortalBaseUrl},
    {"SignInPortalBaseURL", nullptr, &SETTING_SignInPortalBaseUrl},
    {"IdentityPortalBaseURL", nullptr, &SETTING_IdentityPortalBaseUrl},
    {nullptr, &server::MiscConfigT::onlineLoginPath, &SETTING_OnlineLoginServiceUrl},
    {nullptr, &server::MiscConfigT::offlineLoginPath, &SETTING_OfflineLoginServiceUrl},
    {"COPPADownloadHelpURL", nullptr, &SETTING_COPPADownloadHelpURL},
    {"COPPAPlayHelpURL", nullptr, &SETTING_COPPAPlayHelpURL},
    {"LumoDefaultURL", nullptr, &SETTING_LumoDefaultURL},
    {"LumoDefaultSearchURL", nullptr, &SETTING_LumoDefaultSearchURL},
    {"InicisSsoCheckoutBaseURL", nullptr, &SETTING_InicisSsoCheckoutBaseURL},
    {"GNUURL", nullptr, &SETTING_GNUURL},
    {"GPLURL", nullptr, &SETTING_GPLURL},
    {"SteamSupportURL", nullptr, &SETTING_SteamSupportURL},
    {"UserPersonalizationServiceURL", nullptr, &SETTING_UserPersonalizationServiceURL},
    {"VelmarXURL", nullptr, &SETTING_VelmarXURL},
    {"SocialRtmUrl", nullptr, &SETTING_SocialRtmUrl},
    {"SocialFriendsUrl", nullptr, &SETTING_SocialFriendsUrl},
    {"SocialGroupsUrl", nullptr, &SETTING_SocialGroupsUrl},
};

struct ChunkSizeSetting {
    quint64 server::MiscConfigT::*field;
    Setting* setting;
};

const ChunkSizeSetting kChunkSizeSettings[] = {
    {&server::MiscConfigT::downloadMaxRequestSize, &SETTING_MaxRequestSize},
    {&server::MiscConfigT::downloadMinRequestSize, &SETTING_MinRequestSize},
    {&server::MiscConfigT::downloadIdealFileRequestSize, &SETTING_IdealFileRequestSize},
    {&server::MiscConfigT::downloadIdealHttpRequestSize, &SETTING_IdealHttpRequestSize},
    {&server::MiscConfigT::downloadMaxTimeOutAllowed, &SETTING_MaxTimeOutAllowed},
    {&server::MiscConfigT::downloadDVDMaxTimeOutAllowed, &SETTING_MaxTimeOutAllowedDVD},
};

const QChar kListSeparator = QLatin1Char('|');

Session::SessionRef currentSession()
{
    return Session::SessionService::currentSession();
}

void writeHotKeyString(const Setting& hotKey, const Setting& hotKeyString)
{
    const quint64 value = readSetting(hotKey, currentSession());
    writeSetting(hotKeyString, Variant(InGameHotKey::fromULongLong(value).asNativeString()), currentSession());
}

bool isAutoPatchSpecified()
{
    SettingsManager* manager = SettingsManager::instance();
    return manager && manager->isSettingSpecified(SETTING_AUTOPATCH);
}

// The configuration service, which the start-up functions need; a call before it exists keeps
// every default (logged).
VelmarConfigService* configService()
{
    VelmarConfigService* service = VelmarConfigService::instance();
    if (!service)
        LOG_ERROR << "No configuration service: setting defaults left as they are";
    return service;
}

} // namespace

void initializeURLSettings()
{
    for (const ConfiguredUrlSetting& entry : kConfiguredUrlSettings) {
        VelmarConfigService* service = configService();
        if (!service)
            return;
        const QString url = entry.serviceName ? service->serviceUrl(QString::fromLatin1(entry.serviceName))
                                              : service->miscConfig().*entry.miscField;
        entry.setting->updateDefaultValue(Variant(url));
    }
}

void initializeSecretSettings()
{
    VelmarConfigService* service = configService();
    if (!service)
        return;
    // A configuration without secrets gives null texts, which leave the built-in defaults.
    SETTING_AllowedSecretV1.updateDefaultValue(Variant(service->allowedSecretsConfig().allowedSecretV1));
    SETTING_AllowedSecretV2.updateDefaultValue(Variant(service->allowedSecretsConfig().allowedSecretV2));
}

void initializeRestrictedAccessSetting()
{
    RestrictedAccessModeService* restrictedAccess = RestrictedAccessModeService::instance();
    if (!restrictedAccess) {
        LOG_ERROR << "No restricted access mode service: the RestrictedAccessMode default is left as it is";
        return;
    }
    SETTING_RestrictedAccessMode.updateDefaultValue(Variant(restrictedAccess->getRestrictedAccessMode()));
}

void initializeDownloadChunkSizesSetting()
{
    for (const ChunkSizeSetting& entry : kChunkSizeSettings) {
        VelmarConfigService* service = configService();
        if (!service)
            return;
        entry.setting->updateDefaultValue(Variant(service->miscConfig().*entry.field));
    }
}

void initializePerSessionSettings()
{
    // 1. - 2.
    writeHotKeyString(SETTING_INGAME_HOTKEY, SETTING_INGAME_HOTKEYSTRING);
    writeHotKeyString(SETTING_PIN_HOTKEY, SETTING_PIN_HOTKEYSTRING);
    // 3.
    const quint64 installed = readSetting(SETTING_INSTALLTIMESTAMP, currentSession());
    const quint64 autoPatched = readSetting(SETTING_AUTOPATCHTIMESTAMP, currentSession());
    if (!isAutoPatchSpecified() || installed > autoPatched)
        writeSetting(SETTING_AUTOPATCH, readSetting(SETTING_AUTOPATCHGLOBAL, currentSession()), currentSession());
    // 4.
    reset(SETTING_ENABLEINGAMELOGGING);
    // 5.
    writeSetting(SETTING_BROADCAST_GAMENAME, SETTING_BROADCAST_GAMENAME.defaultValue(), currentSession());
    // 6.
    reset(SETTING_EnableDownloaderSafeMode);
    reset(SETTING_ShowHttpsWarning);
    // 7.
    CdnResolveToLocalIpCheck::instance()->requestCdnEndpointsList();
}

void updateSPAdomainSetting(Setting& listSetting, bool add)
{
    // 1.
    const QString domain = readSetting(SETTING_VELMARX_SPA_DOMAIN, currentSession()).toString();
    // 2. Empty parts stay: they are entries of the list too.
    const QString text = readSetting(listSetting, currentSession()).toString();
    QStringList list;
    if (!text.isEmpty())
        list = text.split(kListSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (add) {
        // 3.
        LOG_EVENT << "[FOR OFFLINE] adding " << domain << " to " << listSetting.name();
        if (!list.contains(domain, Qt::CaseSensitive))
            list.append(domain);
    } else {
        // 4.
        LOG_EVENT << "[FOR OFFLINE]: removing " << domain << " from " << listSetting.name();
        list.removeOne(domain);
    }
    // 5.
    writeSetting(listSetting, Variant(list.isEmpty() ? QStringLiteral("") : list.join(kListSeparator)), currentSession());
}

} // namespace Services
} // namespace Velmar
