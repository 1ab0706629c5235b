#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

ThinSetupWebSocketServerConfig::ThinSetupWebSocketServerConfig(ThinSetupUIController*, const QString&)
{
    LOG_ERROR << "ThinSetupWebSocketServerConfig: the WebSocket messages are not available in this build.";
}

} // namespace ThinSetup
} // namespace Velmar
