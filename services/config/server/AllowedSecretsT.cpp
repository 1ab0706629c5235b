#include "services/config/server/AllowedSecretsT.h"

namespace server {

// Null by default: the built-in secrets live once, as the defaults of the settings
// "AllowedSecretV1" and "AllowedSecretV2", and a configuration without secrets (null here)
// leaves those defaults in place.
AllowedSecretsT::AllowedSecretsT() = default;

} // namespace server
