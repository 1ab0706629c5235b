#include "LocalHost/LocalHostServer.h"

#include "services/log/Logger.h"

#include <memory>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

void startLocalHostServer(ILocalHostConfig* config, bool)
{
    // Kept for the life of the process, as a started server would keep it.
    static std::unique_ptr<ILocalHostConfig> kept;
    if (!kept)
        kept.reset(config);
    else
        delete config;
    LOG_ERROR << "startLocalHostServer: the local HTTP server is not available in this build.";
}

quint16 listeningPort()
{
    LOG_ERROR << "listeningPort: the local HTTP server is not available in this build.";
    return 0;
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
