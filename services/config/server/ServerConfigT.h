#pragma once
// The whole dynamic configuration: one record per element of the configuration document.

#include "services/config/server/AchievementConfigT.h"
#include "services/config/server/AllowedSecretsT.h"
#include "services/config/server/CMSStageConfigT.h"
#include "services/config/server/ClientAccessWhiteListUrlsT.h"
#include "services/config/server/ConnectionURLsT.h"
#include "services/config/server/ECommerceConfigT.h"
#include "services/config/server/GiftingConfigT.h"
#include "services/config/server/MiscConfigT.h"
#include "services/config/server/SubscriptionConfigT.h"
#include "services/config/server/TelemetryConfigT.h"
#include "services/config/server/VDTPluginT.h"
#include "services/config/server/VersionT.h"
#include "services/config/server/WishlistConfigT.h"

namespace server {

struct ServerConfigT {
    VersionT version;
    AchievementConfigT achievementConfig;
    SubscriptionConfigT subscriptionConfig;
    CMSStageConfigT cmsStageConfig;
    MiscConfigT miscConfig;
    AllowedSecretsT allowedSecrets;
    ClientAccessWhiteListUrlsT clientAccessWhiteListUrls;
    ECommerceConfigT ecommerceConfig;
    TelemetryConfigT telemetryConfig;
    VDTPluginT vdtPlugin;
    ConnectionURLsT connectionUrls;
    WishlistConfigT wishlistConfig;
    GiftingConfigT giftingConfig;
};

} // namespace server
