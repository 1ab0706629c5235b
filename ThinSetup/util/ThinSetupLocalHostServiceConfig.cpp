#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

ThinSetupLocalHostServiceConfig::ThinSetupLocalHostServiceConfig(VelmarInstallDetails*, ThinSetupArgsParser*,
                                                                 IThinSetupController*)
{
    LOG_ERROR << "ThinSetupLocalHostServiceConfig: the installer page's services are not available in this build.";
}

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
