#include "services/config/ServerConfigReaders.h"

#include "services/config/INodeDocument.h"
#include "services/config/NodeValueReaders.h"

namespace server {

namespace {

// Enter the child, read it when it is there, and always go back up.
template <typename Read>
void readSection(INodeDocument* doc, const char* name, Read read)
{
    if (doc->enterChild(name))
        read();
    doc->leave();
}

bool readEntryText(INodeDocument* doc, QString& entry)
{
    const char* text = doc->nodeText();
    if (!text)
        return false;
    entry = QString::fromUtf8(text);
    return true;
}

// The repeated entries `entryName` below the current node: repeated elements in XML, an array
// member in JSON.
template <typename Entry>
bool readList(INodeDocument* doc, const char* entryName, QList<Entry>& list,
              bool (*readEntry)(INodeDocument*, Entry&))
{
    list.clear();
    // 1. A JSON document that finds no such array has already stepped back.
    if (doc->enterArray(entryName)) {
        // 3. JSON: the elements of the array member.
        if (qstrcmp(doc->nodeName(), entryName) == 0) {
            if (doc->firstElement()) {
                do {
                    Entry entry;
                    if (readEntry(doc, entry))
                        list.append(entry);
                } while (doc->nextElement());
            }
            doc->leaveArray();
            doc->leave();
        }
        return true;
    }
    // 2. XML: the sibling elements of that name.
    bool complete = true;
    for (bool found = doc->enterChild(entryName); found; found = doc->nextSiblingNamed(entryName)) {
        Entry entry;
        if (!readEntry(doc, entry)) {
            complete = false;
            break;
        }
        list.append(entry);
    }
    doc->leave();
    return complete;
}

} // namespace

bool readServerConfiguration(INodeDocument* doc, ServerConfigT& config)
{
    if (!doc)
        return false;
    readSection(doc, "Version", [&] { parseVersion(doc, config.version); });
    readSection(doc, "AchievementConfig",
                [&] { parseAchievementConfig(doc, config.achievementConfig); });
    readSection(doc, "SubscriptionConfig",
                [&] { parseSubscriptionConfig(doc, config.subscriptionConfig); });
    readSection(doc, "CMSStageConfig", [&] { parseCMSStageConfig(doc, config.cmsStageConfig); });
    readSection(doc, "MiscConfig", [&] { parseMiscConfig(doc, config.miscConfig); });
    readSection(doc, "AllowedSecrets", [&] { parseAllowedSecrets(doc, config.allowedSecrets); });
    readSection(doc, "ClientAccessWhiteListUrls",
                [&] { parseClientAccessWhiteListUrls(doc, config.clientAccessWhiteListUrls); });
    readSection(doc, "ECommerceConfig",
                [&] { parseECommerceConfig(doc, config.ecommerceConfig); });
    readSection(doc, "TelemetryConfig",
                [&] { parseTelemetryConfig(doc, config.telemetryConfig); });
    readSection(doc, "VDTPlugin", [&] { parseVDTPlugin(doc, config.vdtPlugin); });
    readSection(doc, "ConnectionURLs", [&] { parseConnectionURLs(doc, config.connectionUrls); });
    readSection(doc, "WishlistConfig",
                [&] { parseCountryList(doc, config.wishlistConfig.disabledCountries); });
    readSection(doc, "GiftingConfig",
                [&] { parseCountryList(doc, config.giftingConfig.disabledCountries); });
    return true;
}

bool parseVersion(INodeDocument* doc, VersionT& record)
{
    if (!doc)
        return false;
    record = VersionT();
    readNodeText(doc, "file", record.file);
    readNodeText(doc, "revision", record.revision);
    return true;
}

bool parseAchievementConfig(INodeDocument* doc, AchievementConfigT& record)
{
    if (!doc)
        return false;
    record = AchievementConfigT();
    readNodeBool(doc, "enabled", record.enabled);
    return true;
}

bool parseSubscriptionConfig(INodeDocument* doc, SubscriptionConfigT& record)
{
    if (!doc)
        return false;
    record = SubscriptionConfigT();
    readNodeBool(doc, "enabled", record.enabled);
    return true;
}

bool parseCMSStageConfig(INodeDocument* doc, CMSStageConfigT& record)
{
    if (!doc)
        return false;
    record = CMSStageConfigT();
    readNodeText(doc, "cmsStage", record.cmsStage);
    return true;
}

bool parseMiscConfig(INodeDocument* doc, MiscConfigT& record)
{
    if (!doc)
        return false;
    record = MiscConfigT();
    readNodeText(doc, "onlineLoginPath", record.onlineLoginPath);
    readNodeText(doc, "offlineLoginPath", record.offlineLoginPath);
    readNodeBool(doc, "supportErrorDescription", record.supportErrorDescription);
    readNodeDouble(doc, "voipSurveyFrequency", record.voipSurveyFrequency);
    readNodeText(doc, "voipEnable", record.voipEnable);
    readNodeInt64(doc, "voipJitterBufferSize", record.voipJitterBufferSize);
    readNodeInt64(doc, "voipNetworkQualityPingStartupDuration",
                  record.voipNetworkQualityPingStartupDuration);
    readNodeInt64(doc, "voipNetworkQualityPingShortInterval",
                  record.voipNetworkQualityPingShortInterval);
    readNodeInt64(doc, "voipNetworkQualityPingLongInterval",
                  record.voipNetworkQualityPingLongInterval);
    readNodeBool(doc, "enable2kFriends", record.enable2kFriends);
    readNodeUInt64(doc, "downloadMinRequestSize", record.downloadMinRequestSize);
    readNodeUInt64(doc, "downloadMaxRequestSize", record.downloadMaxRequestSize);
    readNodeUInt64(doc, "downloadIdealFileRequestSize", record.downloadIdealFileRequestSize);
    readNodeUInt64(doc, "downloadIdealHttpRequestSize", record.downloadIdealHttpRequestSize);
    readNodeUInt64(doc, "downloadMaxTimeOutAllowed", record.downloadMaxTimeOutAllowed);
    readNodeUInt64(doc, "downloadDVDMaxTimeOutAllowed", record.downloadDVDMaxTimeOutAllowed);
    readNodeText(doc, "userPersonalizationServiceIncludeFilter",
                 record.userPersonalizationServiceIncludeFilter);
    return true;
}

bool parseAllowedSecrets(INodeDocument* doc, AllowedSecretsT& record)
{
    if (!doc)
        return false;
    record = AllowedSecretsT();
    readNodeText(doc, "allowedSecretV1", record.allowedSecretV1);
    readNodeText(doc, "allowedSecretV2", record.allowedSecretV2);
    return true;
}

bool parseClientAccessWhiteListUrls(INodeDocument* doc, ClientAccessWhiteListUrlsT& record)
{
    if (!doc)
        return false;
    record = ClientAccessWhiteListUrlsT();
    readList(doc, "url", record.urls, readEntryText);
    return true;
}

bool parseECommerceConfig(INodeDocument* doc, ECommerceConfigT& record)
{
    if (!doc)
        return false;
    record = ECommerceConfigT();
    readNodeText(doc, "addonPreviewProductId", record.addonPreviewProductId);
    readNodeBool(doc, "refreshEntitlementsOnQuillmarks", record.refreshEntitlementsOnQuillmarks);
    readNodeInt64(doc, "quillmarksEntitlementRefreshTimeout",
                  record.quillmarksEntitlementRefreshTimeout);
    readNodeInt64(doc, "quillmarksTelemetryDelay", record.quillmarksTelemetryDelay);
    readNodeInt64(doc, "fullEntitlementRefreshThrottle", record.fullEntitlementRefreshThrottle);
    readNodeInt64(doc, "catalogDefinitionLookupTelemetryInterval",
                  record.catalogDefinitionLookupTelemetryInterval);
    readNodeInt64(doc, "catalogDefinitionLookupRetryInterval",
                  record.catalogDefinitionLookupRetryInterval);
    readNodeInt64(doc, "catalogDefinitionRefreshInterval",
                  record.catalogDefinitionRefreshInterval);
    readNodeInt64(doc, "catalogDefinitionMaxAgeDays", record.catalogDefinitionMaxAgeDays);
    return true;
}

bool parseTelemetryConfig(INodeDocument* doc, TelemetryConfigT& record)
{
    if (!doc)
        return false;
    // Each field sits in a wrapper element of its own; a wrapper that is present starts its field
    // again from the default, and leaves the fields of the other wrappers alone.
    static const struct {
        const char* wrapper;
        const char* value;
        QString TelemetryConfigT::*field;
    } kTexts[] = {
        {"TelemetrySDK14", "endPoint", &TelemetryConfigT::endPoint},
        {"HookBlacklist", "hooks", &TelemetryConfigT::hooks},
        {"CountryBlacklist", "countries", &TelemetryConfigT::countries},
        {"SorvelPercentage", "percentage", &TelemetryConfigT::percentage},
        {"SorvelServer", "url", &TelemetryConfigT::url},
        {"SorvelFilter", "filter", &TelemetryConfigT::filter},
    };
    const TelemetryConfigT defaults;
    for (const auto& text : kTexts) {
        readSection(doc, text.wrapper, [&] {
            record.*text.field = defaults.*text.field;
            readNodeText(doc, text.value, record.*text.field);
        });
    }
    readSection(doc, "SorvelSendNonCritical", [&] {
        record.isSend = defaults.isSend;
        readNodeBool(doc, "isSend", record.isSend);
    });
    return true;
}

bool parseVDTPlugin(INodeDocument* doc, VDTPluginT& record)
{
    if (!doc)
        return false;
    record = VDTPluginT();
    readNodeText(doc, "productId", record.productId);
    readNodeText(doc, "pcPath", record.pcPath);
    readNodeText(doc, "macPath", record.macPath);
    return true;
}

bool parseConnectionURLs(INodeDocument* doc, ConnectionURLsT& record)
{
    if (!doc)
        return false;
    record = ConnectionURLsT();
    readSection(doc, "URLs", [&] { readList(doc, "URL", record.urls, parseURL); });
    return true;
}

bool parseURL(INodeDocument* doc, URLT& url)
{
    if (!doc)
        return false;
    url = URLT();
    readNodeString(doc, "name", url.name);
    readNodeString(doc, "value", url.value);
    return true;
}

bool parseCountryList(INodeDocument* doc, QStringList& countries)
{
    if (!doc)
        return false;
    countries.clear();
    readSection(doc, "disabledCountries", [&] { readList(doc, "country", countries, readEntryText); });
    return true;
}

} // namespace server
