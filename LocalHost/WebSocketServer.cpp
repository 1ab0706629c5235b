#include "LocalHost/WebSocketServer.h"

#include "services/log/Logger.h"

#include <memory>

namespace Velmar {
namespace LocalHost {

void startWebSocketServer(IWebSocketServerConfig* config)
{
    static std::unique_ptr<IWebSocketServerConfig> kept;
    if (!kept)
        kept.reset(config);
    else
        delete config;
    LOG_ERROR << "startWebSocketServer: the local WebSocket server is not available in this build.";
}

} // namespace LocalHost
} // namespace Velmar
