#pragma once
// The server-side user settings: settings of the logged-in user that the online service keeps.

#include <QString>

namespace Velmar {
namespace Services {
namespace ServerUserSettings {

// The settings' keys, as the service names them.
extern const QString BroadcastTokenKey;
extern const QString EnableCloudSavesKey;
extern const QString EnableLumoForAllGamesKey;
extern const QString EnableTelemetryKey;
extern const QString FavoriteProductIdsKey;
extern const QString HiddenProductIdsKey;
extern const QString OthOfferKey;
extern const QString ShowVelmarAfterGameplayKey;

} // namespace ServerUserSettings
} // namespace Services
} // namespace Velmar
