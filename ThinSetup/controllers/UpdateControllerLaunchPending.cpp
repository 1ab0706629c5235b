// Starting the installed client and the web-helper service is not part of this build yet: both
// answer as absent, with a logged error, never as a success.
#include "ThinSetup/controllers/UpdateController.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

ThinSetupError UpdateController::launchVelmar(const ThinSetupConfig&, int)
{
    ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
    THINSETUP_ERROR_CONTEXT(&error) << "Starting the client is not available in this build.";
    return error;
}

void UpdateController::launchWebHelperService()
{
    LOG_ERROR << "Starting the web helper service is not available in this build.";
}

} // namespace ThinSetup
} // namespace Velmar
