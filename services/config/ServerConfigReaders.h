#pragma once
// Readers that fill the configuration records from a node document, XML or JSON alike. Missing
// parts are not errors: a record whose element is absent keeps what it held, and a section that is
// present starts again from its defaults. Each returns false only without a document.

#include "services/config/server/ServerConfigT.h"

class INodeDocument;

namespace server {

// `doc` stands on the document's root.
bool readServerConfiguration(INodeDocument* doc, ServerConfigT& config);

// Each `doc` stands on the record's element.
bool parseVersion(INodeDocument* doc, VersionT& record);
bool parseAchievementConfig(INodeDocument* doc, AchievementConfigT& record);
bool parseSubscriptionConfig(INodeDocument* doc, SubscriptionConfigT& record);
bool parseCMSStageConfig(INodeDocument* doc, CMSStageConfigT& record);
bool parseMiscConfig(INodeDocument* doc, MiscConfigT& record);
bool parseAllowedSecrets(INodeDocument* doc, AllowedSecretsT& record);
bool parseClientAccessWhiteListUrls(INodeDocument* doc, ClientAccessWhiteListUrlsT& record);
bool parseECommerceConfig(INodeDocument* doc, ECommerceConfigT& record);
bool parseTelemetryConfig(INodeDocument* doc, TelemetryConfigT& record);
bool parseVDTPlugin(INodeDocument* doc, VDTPluginT& record);
bool parseConnectionURLs(INodeDocument* doc, ConnectionURLsT& record);
// One URL entry, from its attributes "name" and "value".
bool parseURL(INodeDocument* doc, URLT& url);
// The "disabledCountries" list of the wish-list and gifting records.
bool parseCountryList(INodeDocument* doc, QStringList& countries);

} // namespace server
