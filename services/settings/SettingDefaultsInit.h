#pragma once
// Start-up and per-session replacements of setting defaults. The first four copy values of the
// dynamic configuration into the definitions' defaults (the configuration service calls them once
// its configuration is usable); a value the configuration lacks (null) leaves the default as it
// was, an empty one replaces it. Whichever writes a default last, these or the core ini, wins.

#include "services/settings/Setting.h"

namespace Velmar {
namespace Services {

// The defaults of the 60 URL and path settings, from the configuration service's URLs and
// login paths.
void initializeURLSettings();
// "AllowedSecretV1" and "AllowedSecretV2".
void initializeSecretSettings();
// "RestrictedAccessMode", from the restricted-access-mode service (which must exist).
void initializeRestrictedAccessSetting();
// The six download tuning settings.
void initializeDownloadChunkSizesSetting();
// Refreshes the user-dependent settings when a user session begins.
void initializePerSessionSettings();
// Adds (or removes) the current "SPAdomain" in the "|"-separated list that `listSetting` holds.
void updateSPAdomainSetting(Setting& listSetting, bool add);

} // namespace Services
} // namespace Velmar
