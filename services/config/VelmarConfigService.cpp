#include "services/config/VelmarConfigService.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "oslayer/FileSystem.h"
#include "services/config/LPXWrapper.h"
#include "services/config/ServerConfigReaders.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/crypto/CryptoService.h"
#include "services/crypto/DeobfuscateString.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefaultsInit.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <ClientAccessFallbackUrls.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextStream>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Velmar {
namespace Services {

Setting SETTING_DynamicConfigKey(QStringLiteral("DynamicConfigKey"), Variant::String,
                                 Variant(QStringLiteral("Qm7rTzW4bLx9cVn2Hd5kJg==")),
                                 Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);

Setting SETTING_DynamicConfigMaxBytes(QStringLiteral("DynamicConfigMaxBytes"), Variant::Int,
                                      Variant(4 * 1024 * 1024), Setting::LocalMachine, Setting::ReadOnly,
                                      Setting::NoEncryption);

std::atomic<VelmarConfigService*> VelmarConfigService::sInstance {nullptr};

namespace {

const QString kProduction = QStringLiteral("production");
const QString kIntegration = QStringLiteral("integration");
const QString kFcQa = QStringLiteral("fc.qa");
const QString kConfigurationHost = QStringLiteral("clientconfig.velmar.com");
const QString kStagedSuffix = QStringLiteral(".STAGED");
const QString kCmsStagePlaceholder = QStringLiteral("{cmsstage}");
const QString kEnvironmentPlaceholder = QStringLiteral("{environment}");
const int kRetryAfterReportedFailureMs = 120000;
const int kRetryAfterDownloadMs = 7200000;
const int kMaxErrorTextLength = 200;

struct BuiltInServiceUrl {
    const char* name;
    const char* url;
};

// What production falls back on when no configuration file can be read.
const BuiltInServiceUrl kBuiltInServiceUrls[] = {
    {"AchievementServiceURL", "https://achievements.velmar.com/achievements"},
    {"AvatarURL", "https://api.velmar.com/{cmsstage}"},
    {"ChatURL", "https://chat.velmar.com"},
    {"CloudSavesBlacklistURL", "https://ssl-stage.download.velmar.com/cloudsync/blacklist.txt"},
    {"CloudSyncAPIURL", "https://api.velmar.com/cloudsync"},
    {"CustomerSupportHomeURL", "https://help.velmar.com/{loc2letter}/velmar/velmar"},
    {"CustomerSupportURL", "https://help.velmar.com/sso/login?code={code}&returnUrl=/{loc2letter}/velmar/velmar"},
    {"QuillmarksServiceHostName", "push.velmar.com"},
    {"ECommerceV1URL", "https://ecommerce.velmar.com/ecommerce"},
    {"ECommerceV2URL", "https://api.velmar.com/ecommerce2"},
    {"LocalizationSurveyURL", "https://www.velmar.com/%1/localization-survey"},
    {"KairoForumURL", "http://answers.velmar.com/t5/Velmar/ct-p/velmar-{locale}"},
    {"KairoForumSSOURL", "https://help.velmar.com/sso/login?code={code}&returnUrl=/{locale}/community/?product=velmar&WWCETokenType=VelmarClient"},
    {"EulaURL", "http://download.velmar.com/eula/pc/%2/%1.html"},
    {"EulaURL_mac", "http://download.velmar.com/eula/mac/%2/%1.html"},
    {"FriendsURL", "https://friends.velmar.com"},
    {"GamesServiceURL", "https://api.velmar.com/{cmsstage}ferro"},
    {"GNUURL", "http://www.gnu.org/licenses/old-licenses/lgpl-2.1.%1.html"},
    {"GPLURL", "http://opensource.velmar.com/velmar.html"},
    {"HeartbeatURL", "http://heartbeat.velmar.com"},
    {"LumoDefaultURL", "http://www.bing.com"},
    {"LumoDefaultSearchURL", "http://www.bing.com/search?q=%1"},
    {"InicisSsoCheckoutBaseURL", "https://checkout.velmar.com/lb-ui/cartcheckout/payment"},
    {"NewUserExpURL", "https://myaccount.velmar.com/cp-ui/avatar/index"},
    {"SubscriptionServiceURL", "https://gateway.velmar.com/proxy/subscription"},
    {"VelmarAccountURLV2", "https://myaccount.velmar.com/cp-ui/aboutme/index?gameId=kairo&locale={locale}&access_token={access_token}"},
    {"PrivacyPolicyURL", "http://legal.velmar.com/legalapp/WEBPRIVACY/US/%1/PC/"},
    {"EuPrivacyPolicyURL", "http://legal.velmar.com/legalapp/WEBPRIVACY/%1/%2/PC/"},
    {"TermsOfSaleURL", "http://legal.velmar.com/legalapp/termsofsale/US/%1/PC/"},
    {"RedeemCodeReturnURL", "https://download.velmar.com/checkout/%1/%2.html"},
    {"ReleaseNotesURL", "https://ssl.download.velmar.com/releasenotes/%1/%2.html"},
    {"RestrictedAccessModeHelpUrl", "https://help.velmar.com/help/velmar/enable-restricted-access-mode-in-velmar"},
    {"SignInPortalBaseURL", "https://signin.velmar.com"},
    {"SteamSupportURL", "http://support.steampowered.com"},
    {"StoreEntitleFreeGameURL", "https://developer-api.velmar.com/sundrift/freegames/{offerId}/users/{userId}/checkout?locale={locale}"},
    {"StoreMasterTitleURL", "https://store.velmar.com/store/mastertitleid/{masterTitleId}"},
    {"StorePathURL", "https://store.velmar.com/store/{storePath}"},
    {"StoreOrderHistoryURLV2", "https://myaccount.velmar.com/cp-ui/orderhistory/index?gameId=kairo&locale={locale}&access_token={access_token}"},
    {"helpShortcutsURL", "https://help.velmar.com/article/check-out-velmars-new-look#shortcuts"},
    {"StoreSecurityURL", "https://myaccount.velmar.com/cp-ui/security/index?gameId=kairo"},
    {"StorePrivacyURL", "https://myaccount.velmar.com/cp-ui/privacy/index?gameId=kairo"},
    {"StoreRedemptionURL", "https://myaccount.velmar.com/cp-ui/redemption/index?gameId=kairo&locale={locale}"},
    {"StorePaymentAndShippingURL", "https://myaccount.velmar.com/cp-ui/paymentandshipping/index?gameId=kairo"},
    {"StoreProductURLV2", "https://store.velmar.com/store/sku/{offerId}"},
    {"ToSURL", "http://legal.velmar.com/legalapp/WEBTERMS/US/%1/PC/"},
    {"UpdateURL", "https://api.velmar.com/autopatch/2/upgradeFrom/%1/%2/%3?platform=%4&osVersion=%5&servicePackVersion=%6&priority=%7"},
    {"WebWidgetUpdateURL", "https://ssl.download.velmar.com/widgets/{appVersion}/{widgetName}.wgt"},
    {"ConnectPortalBaseURL", "https://accounts.velmar.com"},
    {"IdentityPortalBaseURL", "https://gateway.velmar.com/proxy"},
    {"FerroServiceURL", "https://api.velmar.com/{cmsstage}ferro"},
    {"COPPADownloadHelpURL", ""},
    {"COPPAPlayHelpURL", ""},
    {"VelmarXURL", "https://store.velmar.com"},
    {"VoiceURL", "https://api.velmar.com"},
    {"GroupsURL", "https://groups.velmar.com"},
    {"SocialRtmUrl", "https://rtm.velmar.com:9000"},
    {"SocialFriendsUrl", "https://social-friends.velmar.com:443/friends"},
    {"SocialGroupsUrl", "https://groups.velmar.com:443/group"},
    {"UserPersonalizationServiceURL", "https://social-info.velmar.com"},
};

// Restored one by one, only when they are needed.
const std::string* const kClientAccessFallbackUrls[] = {
    &framed::CLIENT_ACCESS_FALLBACK_01,
    &framed::CLIENT_ACCESS_FALLBACK_02,
    &framed::CLIENT_ACCESS_FALLBACK_03,
    &framed::CLIENT_ACCESS_FALLBACK_04,
    &framed::CLIENT_ACCESS_FALLBACK_05,
    &framed::CLIENT_ACCESS_FALLBACK_06,
    &framed::CLIENT_ACCESS_FALLBACK_07,
    &framed::CLIENT_ACCESS_FALLBACK_08,
    &framed::CLIENT_ACCESS_FALLBACK_09,
    &framed::CLIENT_ACCESS_FALLBACK_10,
    &framed::CLIENT_ACCESS_FALLBACK_11,
    &framed::CLIENT_ACCESS_FALLBACK_12,
    &framed::CLIENT_ACCESS_FALLBACK_13,
    &framed::CLIENT_ACCESS_FALLBACK_14,
    &framed::CLIENT_ACCESS_FALLBACK_15,
    &framed::CLIENT_ACCESS_FALLBACK_16,
    &framed::CLIENT_ACCESS_FALLBACK_17,
    &framed::CLIENT_ACCESS_FALLBACK_18,
    &framed::CLIENT_ACCESS_FALLBACK_19,
    &framed::CLIENT_ACCESS_FALLBACK_20,
    &framed::CLIENT_ACCESS_FALLBACK_21,
    &framed::CLIENT_ACCESS_FALLBACK_22,
    &framed::CLIENT_ACCESS_FALLBACK_23,
    &framed::CLIENT_ACCESS_FALLBACK_24,
    &framed::CLIENT_ACCESS_FALLBACK_25,
    &framed::CLIENT_ACCESS_FALLBACK_26,
    &framed::CLIENT_ACCESS_FALLBACK_27,
    &framed::CLIENT_ACCESS_FALLBACK_28,
    &framed::CLIENT_ACCESS_FALLBACK_29,
    &framed::CLIENT_ACCESS_FALLBACK_30,
    &framed::CLIENT_ACCESS_FALLBACK_31,
    &framed::CLIENT_ACCESS_FALLBACK_32,
    &framed::CLIENT_ACCESS_FALLBACK_33,
    &framed::CLIENT_ACCESS_FALLBACK_34,
    &framed::CLIENT_ACCESS_FALLBACK_35,
    &framed::CLIENT_ACCESS_FALLBACK_36,
    &framed::CLIENT_ACCESS_FALLBACK_37,
    &framed::CLIENT_ACCESS_FALLBACK_38,
    &framed::CLIENT_ACCESS_FALLBACK_39,
    &framed::CLIENT_ACCESS_FALLBACK_40,
    &framed::CLIENT_ACCESS_FALLBACK_41,
    &framed::CLIENT_ACCESS_FALLBACK_42,
    &framed::CLIENT_ACCESS_FALLBACK_43,
    &framed::CLIENT_ACCESS_FALLBACK_44,
    &framed::CLIENT_ACCESS_FALLBACK_45,
    &framed::CLIENT_ACCESS_FALLBACK_46,
    &framed::CLIENT_ACCESS_FALLBACK_47,
    &framed::CLIENT_ACCESS_FALLBACK_48,
    &framed::CLIENT_ACCESS_FALLBACK_49,
    &framed::CLIENT_ACCESS_FALLBACK_50,
    &framed::CLIENT_ACCESS_FALLBACK_51,
};

std::mutex sSeamMutex;
VelmarConfigService::DownloadUrlRewrite sDownloadUrlRewrite;
VelmarConfigService::ScheduleObserver sScheduleObserver;

// Instances that a later init replaced: kept until release, since another thread may still be
// in one of their accessors.
std::mutex sRetiredMutex;
std::vector<VelmarConfigService*> sRetired;

QString normalizeEnvironmentName(const QString& name)
{
    QString normalized = name.toLower();
    normalized.replace(QLatin1Char('.'), QLatin1Char('_'));
    normalized.replace(QLatin1Char('-'), QLatin1Char('_'));
    return normalized;
}

QString environmentName()
{
    return readSetting(SETTING_EnvironmentName).toString();
}

QString configurationFilePath()
{
    return PlatformService::pathToConfigurationFile() + QDir::separator()
           + normalizeEnvironmentName(environmentName()) + QStringLiteral(".wad");
}

// The parser's account of a document that did not load. The stream reader never recurses, so it
// also reads the documents that the DOM refuses for their depth.
void describeXmlFailure(const QByteArray& xml, QString& message, int& line, int& column)
{
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    // Read no further than a document type declaration, whose entities are never expanded.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::DTD) {
            message = QStringLiteral("document type declarations are not accepted");
            line = static_cast<int>(reader.lineNumber());
            column = static_cast<int>(reader.columnNumber());
            return;
        }
    }
    if (reader.hasError()) {
        message = reader.errorString();
        line = static_cast<int>(reader.lineNumber());
        column = static_cast<int>(reader.columnNumber());
        return;
    }
    message = QStringLiteral("elements nested deeper than %1 levels").arg(LPXWrapper::kMaxDepth);
}

// The most bytes a configuration answer, or the file made of one, may hold.
qint64 maxConfigurationBytes()
{
    return static_cast<int>(readSetting(SETTING_DynamicConfigMaxBytes));
}

const char* const kOverLimitProperty = "velmarConfigOverLimit";

// Marks (and logs, once) an answer larger than the limit.
bool overLimit(QNetworkReply* reply, qint64 size, qint64 limit)
{
    if (reply->property(kOverLimitProperty).toBool())
        return true;
    if (size <= limit)
        return false;
    reply->setProperty(kOverLimitProperty, true);
    LOG_ERROR << "Dynamic config answer larger than " << limit << " bytes: refused";
    return true;
}

// An answer larger than the limit is cut off as soon as it says or shows so, since the body is
// held in memory until the reply ends; one that arrived whole before that is refused at its end.
void limitDownload(QNetworkReply* reply)
{
    const qint64 limit = maxConfigurationBytes();
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        if (overLimit(reply, std::max(received, total), limit))
            reply->abort();
    });
}

bool answerOverLimit(QNetworkReply* reply)
{
    return overLimit(reply, reply->bytesAvailable(), maxConfigurationBytes());
}

} // namespace

// ---- lifecycle ----

VelmarConfigService::VelmarConfigService(bool production)
    : QObject(nullptr)
    , mConfigOk(production)
{
    if (!production)
        return;
    for (const BuiltInServiceUrl& entry : kBuiltInServiceUrls)
        mServiceUrls.insert(QString::fromLatin1(entry.name).toLower(), QString::fromLatin1(entry.url));
}

VelmarConfigService::~VelmarConfigService() = default;

bool VelmarConfigService::init()
{
    // 1.
    const bool production = environmentName().compare(kProduction, Qt::CaseInsensitive) == 0;
    // 2.
    auto* service = new VelmarConfigService(production);
    if (VelmarConfigService* replaced = sInstance.exchange(service)) {
        replaced->mRetired = true;
        std::lock_guard<std::mutex> lock(sRetiredMutex);
        sRetired.push_back(replaced);
    }
    // 3.
    service->mConfigOk = service->parseConfiguration() || production;
    // 4.
    if (service->mConfigOk) {
        initializeURLSettings();
        initializeSecretSettings();
        initializeRestrictedAccessSetting();
        initializeDownloadChunkSizesSetting();
    }
    // 5.
    return service->mConfigOk;
}

VelmarConfigService* VelmarConfigService::instance()
{
    return sInstance.load();
}

void VelmarConfigService::release()
{
    delete sInstance.exchange(nullptr);
    std::vector<VelmarConfigService*> retired;
    {
        std::lock_guard<std::mutex> lock(sRetiredMutex);
        retired.swap(sRetired);
    }
    for (VelmarConfigService* service : retired)
        delete service;
}

// ---- reading the configuration ----

bool VelmarConfigService::parseConfiguration()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // 1.
    mConfigurationErrors = qMakePair(QString(), QString());
    // 2.
    mConfigurationSuccessful = processConfigFile();
    if (mConfigurationSuccessful) {
        // 3.1 - 3.3
        applyConnectionUrls();
        // 3.4
        if (readSetting(SETTING_OverridesEnabled))
            processOverrides();
    } else {
        // 4.
        for (const std::string* framedUrl : kClientAccessFallbackUrls)
            mServerConfig.clientAccessWhiteListUrls.urls.append(
                QString::fromStdString(deobfuscateString(*framedUrl)));
    }
    // 5.
    return mConfigurationSuccessful;
}

void VelmarConfigService::applyConnectionUrls()
{
    const QList<server::URLT>& urls = mServerConfig.connectionUrls.urls;
    // 1. Only production has the built-in list to check the document against.
    const bool checkKeys = !mServiceUrls.isEmpty();
    if (checkKeys && urls.size() != mServiceUrls.size())
        LOG_ERROR << "Configuration contains wrong number of values";
    // 2.
    QString stage = readSetting(SETTING_VelmarXcmsStage).toString();
    if (!stage.isEmpty()) {
        if (stage.compare(QStringLiteral("live"), Qt::CaseInsensitive) == 0)
            stage.clear();
        else
            stage += QLatin1Char('/');
    }
    // 3.
    for (const server::URLT& url : urls) {
        const QString key = url.name.toLower();
        if (checkKeys && !mServiceUrls.contains(key))
            LOG_ERROR << "Configuration contains an unrecognized key " << url.name;
        mServiceUrls.insert(key, QString(url.value).replace(kCmsStagePlaceholder, stage));
    }
}

bool VelmarConfigService::processConfigFile()
{
    // 1.
    const QString environment = normalizeEnvironmentName(environmentName());
    const QString overridePath = readSetting(SETTING_OverrideInitURL).toString();
    // 2.
    mConfigFilePath = overridePath.isEmpty()
                          ? configurationFilePath()
                          : QString(overridePath).replace(kEnvironmentPlaceholder, environment);
    // 3.
    QFile file(mConfigFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        mConfigurationError = ConfigurationFileOpenFailed;
        return false;
    }
    // 4. The lines are joined without their ends: Base64 may be wrapped at any width.
    QByteArray content;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd())
        content += stream.readLine().toUtf8();
    file.close();
    // 5.
    const bool encrypted = overridePath.isEmpty() || !overridePath.endsWith(QStringLiteral(".xml"));
    QByteArray xml;
    if (!encrypted)
        xml = content;
    else if (!decryptConfigFileData(mConfigFilePath, content, xml))
        return false;
    // 6. - 7.
    return parseXml(xml);
}

bool VelmarConfigService::parseXml(const QByteArray& xml)
{
    // The wrapper refuses documents nested too deep for the DOM; the text comes from outside.
    LPXWrapper document {QDomDocument(), QDomNode()};
    if (document.parse(xml.constData()))
        return server::readServerConfiguration(&document, mServerConfig);

    QString message;
    int line = 0;
    int column = 0;
    describeXmlFailure(xml, message, line, column);
    message = message.left(kMaxErrorTextLength);
    // 6.1
    mConfigurationErrors = qMakePair(
        QStringLiteral("configServiceFailedParse"),
        QStringLiteral("Unable to parse XML: %1 | %2 | %3").arg(column).arg(line).arg(message).left(kMaxErrorTextLength));
    // 6.2
    mParsingError = QStringLiteral("Failed to parse config service response XML: %1.  ErrCol: %2.  ErrLine: %3.  ErrorMsg: %4")
                        .arg(mConfigFilePath).arg(column).arg(line).arg(message).left(kMaxErrorTextLength);
    // 6.3
    mConfigurationError = ConfigurationParseFailed;
    // 6.4
    LOG_ERROR << "Failed to parse configuration [" << mConfigFilePath << "].  ErrCol [" << column
              << "].  ErrLine [" << line << "].  ErrorMsg [" << message
              << "].  Falling back on hard-coded values if on production, otherwise exiting...";
    // 6.5
    return false;
}

bool VelmarConfigService::decryptConfigFileData(const QString& source, const QByteArray& data, QByteArray& out)
{
    // A text over the size limit is not even decrypted: it can only come from outside the
    // program's own downloads, which are held to the same limit.
    if (data.size() > maxConfigurationBytes()) {
        mConfigurationErrors = qMakePair(QStringLiteral("configServiceFailedDecryption"),
                                         QStringLiteral("Configuration too large"));
        mParsingError = QStringLiteral("Config service response too large: %1").arg(source);
        LOG_ERROR << "Configuration [" << source << "] is larger than " << maxConfigurationBytes()
                  << " bytes: not read.";
        mConfigurationError = ConfigurationDecryptFailed;
        return false;
    }
    // 1. Read at each use, so that a replaced key takes effect at once.
    const QByteArray key = QByteArray::fromBase64(readSetting(SETTING_DynamicConfigKey).toString().toLatin1());
    // 2. Characters outside the alphabet are skipped.
    const QByteArray cipherText = QByteArray::fromBase64(data);
    // 3.
    if (CryptoService::decryptAES(out, cipherText, key, CryptoService::AES128))
        return true;
    // 4.
    mConfigurationErrors = qMakePair(QStringLiteral("configServiceFailedDecryption"),
                                     QStringLiteral("Failed to decrypt any data"));
    mParsingError = QStringLiteral("Failed to decrypt config service response: %1").arg(source);
    LOG_ERROR << "Failed to decrypt configuration [" << source
              << "].  Falling back on hard-coded values if on production, otherwise exiting...";
    mConfigurationError = ConfigurationDecryptFailed;
    return false;
}

void VelmarConfigService::processOverrides()
{
    server::ECommerceConfigT& ecommerce = mServerConfig.ecommerceConfig;
    const QString refresh = readSetting(SETTING_OverrideRefreshEntitlementsOnQuillmarks).toString();
    if (!refresh.isEmpty())
        ecommerce.refreshEntitlementsOnQuillmarks = refresh == QLatin1String("true") || refresh.toInt() == 1;

    // An override counts from `minimum` on; below it (the definitions' defaults) the document's
    // value stands.
    const auto take = [](const Setting& setting, qint64 minimum, qint64& field) {
        const qint64 value = readSetting(setting).toQVariant().toLongLong();
        if (value >= minimum)
            field = value;
    };
    take(SETTING_OverrideQuillmarksEntitlementRefreshTimeout, 1, ecommerce.quillmarksEntitlementRefreshTimeout);
    take(SETTING_OverrideQuillmarksTelemetryDelay, 1, ecommerce.quillmarksTelemetryDelay);
    take(SETTING_OverrideFullEntitlementRefreshThrottle, 0, ecommerce.fullEntitlementRefreshThrottle);
    take(SETTING_OverrideCatalogDefinitionLookupTelemetryInterval, 1, ecommerce.catalogDefinitionLookupTelemetryInterval);
    take(SETTING_OverrideCatalogDefinitionLookupRetryInterval, 1, ecommerce.catalogDefinitionLookupRetryInterval);
    take(SETTING_OverrideCatalogDefinitionRefreshInterval, 0, ecommerce.catalogDefinitionRefreshInterval);
    take(SETTING_OverrideCatalogDefinitionMaxAgeDays, 0, ecommerce.catalogDefinitionMaxAgeDays);

    // The URL map is built already: a stage first taken from the document shows in the URLs
    // from the next parse on.
    const QString localStage = readSetting(SETTING_VelmarXcmsStage).toString();
    if (localStage.isEmpty()) {
        const QString stage = mServerConfig.cmsStageConfig.cmsStage;
        writeSetting(SETTING_VelmarXcmsStage, Variant(stage), Session::SessionService::currentSession());
        LOG_EVENT << "Setting CMSStage from server config: " << stage;
    } else {
        LOG_EVENT << "Setting CMSStage from local config: " << localStage;
    }
}

// ---- lookups ----

QString VelmarConfigService::serviceUrl(const QString& name)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mServiceUrls.value(name.toLower());
}

#define VELMAR_CONFIG_RECORD(Type, accessor, member) \
    server::Type VelmarConfigService::accessor() \
    { \
        std::lock_guard<std::mutex> lock(mMutex); \
        return mServerConfig.member; \
    }

VELMAR_CONFIG_RECORD(AchievementConfigT, achievementsConfig, achievementConfig)
VELMAR_CONFIG_RECORD(AllowedSecretsT, allowedSecretsConfig, allowedSecrets)
VELMAR_CONFIG_RECORD(ClientAccessWhiteListUrlsT, clientAccessWhiteListUrls, clientAccessWhiteListUrls)
VELMAR_CONFIG_RECORD(ECommerceConfigT, ecommerceConfig, ecommerceConfig)
VELMAR_CONFIG_RECORD(GiftingConfigT, giftingConfig, giftingConfig)
VELMAR_CONFIG_RECORD(MiscConfigT, miscConfig, miscConfig)
VELMAR_CONFIG_RECORD(VDTPluginT, vdtPlugin, vdtPlugin)
VELMAR_CONFIG_RECORD(SubscriptionConfigT, subscriptionConfig, subscriptionConfig)
VELMAR_CONFIG_RECORD(TelemetryConfigT, telemetryConfig, telemetryConfig)
VELMAR_CONFIG_RECORD(VersionT, version, version)
VELMAR_CONFIG_RECORD(WishlistConfigT, wishlistConfig, wishlistConfig)

#undef VELMAR_CONFIG_RECORD

// ---- downloads ----

QUrl VelmarConfigService::getDynamicConfigURL()
{
    // 1.
    QString environment = environmentName().toLower();
    // 2.
    QString prefix;
    if (environment == kProduction)
        prefix = QString();
    else if (environment == kIntegration)
        prefix = QStringLiteral("integration.");
    else if (environment == kFcQa)
        prefix = QStringLiteral("qa.");
    else
        prefix = environment.replace(QLatin1Char('.'), QLatin1Char('-')) + QLatin1Char('.');
    // 3.
    return QUrl(QStringLiteral("https://") + prefix + kConfigurationHost + QStringLiteral("/autopatch/2/init/")
                + PlatformService::currentClientVersion().ToStr(Velmar::VersionInfo::FourParts));
}

QUrl VelmarConfigService::downloadUrl()
{
    DownloadUrlRewrite rewrite;
    {
        std::lock_guard<std::mutex> lock(sSeamMutex);
        rewrite = sDownloadUrlRewrite;
    }
    const QUrl url = getDynamicConfigURL();
    return rewrite ? rewrite(url) : url;
}

void VelmarConfigService::downloadConfig()
{
    if (mRetired)
        return;
    // 1.
    if (Connection::ConnectionStatesService::isGlobalStateOnline(false)) {
        LOG_EVENT << "Starting background download of dynamic config";
        QNetworkReply* reply = NetworkAccessManager::threadDefaultInstance()->get(QNetworkRequest(downloadUrl()));
        limitDownload(reply);
        connect(reply, &QNetworkReply::finished, this, &VelmarConfigService::onConfigDownloadFinished);
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return;
    }
    // 2.
    waitForOnlineState();
}

void VelmarConfigService::waitForOnlineState()
{
    Connection::ConnectionStatesService* states = Connection::ConnectionStatesService::instance();
    if (!states) {
        LOG_ERROR << "Connection state service unavailable: the dynamic config download waits for the next start";
        return;
    }
    connect(states, SIGNAL(globalConnectionStateChanged(bool)), this, SLOT(onGlobalConnectionStateChanged(bool)),
            Qt::UniqueConnection);
}

bool VelmarConfigService::downloadConfigSync(int ms)
{
    // 1.
    QNetworkReply* reply = NetworkAccessManager::threadDefaultInstance()->get(QNetworkRequest(downloadUrl()));
    limitDownload(reply);
    // 2.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may end the wait up to 5 % early.
    timer.setTimerType(Qt::PreciseTimer);
    connect(reply, &QNetworkReply::finished, this, &VelmarConfigService::onConfigDownloadFinished);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
    // 3.
    timer.stop();
    reply->deleteLater();
    return reply->isFinished() && reply->error() == QNetworkReply::NoError
           && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && !answerOverLimit(reply);
}

void VelmarConfigService::onConfigDownloadFinished()
{
    if (mRetired)
        return;
    if (auto* reply = qobject_cast<QNetworkReply*>(sender())) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // 1.
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            // 2.
            if (!answerOverLimit(reply))
                storeDownloadedFile(reply->readAll());
        } else {
            // 3.
            LOG_EVENT << "Failed background download of dynamic config [error: " << static_cast<int>(reply->error())
                      << " statusCode: " << status << "]";
        }
    }
    // 4.
    if (mDownloadRetryPending)
        scheduleDownload(kRetryAfterDownloadMs);
}

void VelmarConfigService::storeDownloadedFile(const QByteArray& body)
{
    // 1. Only a body that decrypts, and then parses, may replace the file; the file keeps the
    // encrypted text. A document that the next start could not read would fail every start.
    QByteArray scratch;
    if (!decryptConfigFileData(QStringLiteral("Server Response"), body, scratch))
        return;
    {
        LPXWrapper document {QDomDocument(), QDomNode()};
        if (!document.parse(scratch.constData())) {
            LOG_ERROR << "Dynamic config answer is not a readable document: the stored file is kept.";
            return;
        }
    }
    // Always the default path, also under OverrideInitURL.
    const QString finalPath = configurationFilePath();
    const QString stagedPath = finalPath + kStagedSuffix;
    // 2. On a machine that never had a configuration the folder is missing, and the download at
    // start-up is what is meant to bring the first file.
    QDir().mkpath(QFileInfo(finalPath).absolutePath());
    QFile staged(stagedPath);
    if (!staged.open(QIODevice::WriteOnly)) {
        LOG_ERROR << "Failed to open staged config file for write.";
        return;
    }
    // 3.
    if (staged.write(body) != body.size() || !staged.flush()) {
        LOG_ERROR << "Failed to write config service response to disk.";
        return;
    }
    // 4. One rename replaces the old file, so a failed one leaves it in place.
    staged.close();
    if (!oslayer::MoveFileExW(stagedPath.toStdU16String(), finalPath.toStdU16String(),
                              oslayer::MOVEFILE_REPLACE_EXISTING)) {
        LOG_ERROR << "Failed to rename dynamic config file from [" << stagedPath << "] to [" << finalPath << "].";
        return;
    }
    LOG_EVENT << "Successfully downloaded dynamic config file in background.";
    mDownloadRetryPending = false;
}

void VelmarConfigService::onGlobalConnectionStateChanged(bool online)
{
    if (mRetired || !online || !mDownloadRetryPending)
        return;
    disconnect(Connection::ConnectionStatesService::instance(), SIGNAL(globalConnectionStateChanged(bool)), this,
               SLOT(onGlobalConnectionStateChanged(bool)));
    downloadConfig();
}

void VelmarConfigService::scheduleDownload(int delayMs)
{
    ScheduleObserver observer;
    {
        std::lock_guard<std::mutex> lock(sSeamMutex);
        observer = sScheduleObserver;
    }
    if (observer)
        observer(delayMs);
    QTimer::singleShot(delayMs, this, &VelmarConfigService::downloadConfig);
}

void VelmarConfigService::setDynamicConfigDownloadFailed(const QString& reason)
{
    mDownloadRetryPending = true;
    reportConfigDownloadTelemetry(false, reason);
    mConfigurationError = ConfigurationDownloadFailed;
    if (Connection::ConnectionStatesService::isGlobalStateOnline(false))
        scheduleDownload(kRetryAfterReportedFailureMs);
    else
        waitForOnlineState();
}

void VelmarConfigService::setDownloadUrlRewriteForTest(DownloadUrlRewrite rewrite)
{
    std::lock_guard<std::mutex> lock(sSeamMutex);
    sDownloadUrlRewrite = std::move(rewrite);
}

void VelmarConfigService::setDownloadScheduleObserverForTest(ScheduleObserver observer)
{
    std::lock_guard<std::mutex> lock(sSeamMutex);
    sScheduleObserver = std::move(observer);
}

// ---- telemetry ----

void VelmarConfigService::reportConfigDownloadTelemetry(bool success, const QString& text)
{
    const QString kind = success ? QStringLiteral("configServiceSuccess") : QStringLiteral("configServiceFailed");
    const int colon = text.indexOf(QLatin1Char(':'));
    QString message;
    if (colon >= 0)
        message = text.mid(colon + 1);
    else if (!success)
        message = QStringLiteral("Bootstrap Failed to Download Dynamic Config.");
    GetTelemetryInterface()->Metric_ERROR_NOTIFY(kind.toLocal8Bit().constData(), message.toLocal8Bit().constData());
}

void VelmarConfigService::reportBootstrapDownloadConfigSuccess(const QString& text)
{
    reportConfigDownloadTelemetry(true, text);
}

void VelmarConfigService::reportDynamicConfigLoadTelemetry()
{
    VelmarConfigService* service = instance();
    if (!service || !service->mConfigOk)
        return;
    const server::VersionT configVersion = service->version();
    GetTelemetryInterface()->Metric_APP_DYNAMIC_URL_LOAD(configVersion.file.toLocal8Bit().constData(),
                                                         configVersion.revision.toLocal8Bit().constData(),
                                                         !readSetting(SETTING_OverrideInitURL).toString().isEmpty());
}

} // namespace Services

namespace URI {

QString get(const QString& name)
{
    Services::VelmarConfigService* service = Services::VelmarConfigService::instance();
    return service ? service->serviceUrl(name.toLower()) : QString();
}

} // namespace URI
} // namespace Velmar
