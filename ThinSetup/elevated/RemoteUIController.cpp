#include "ThinSetup/elevated/RemoteUIController.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

void RemoteUIController::startRemoteUI()
{
    LOG_ERROR << "startRemoteUI: the link to the first copy's page is not available in this build.";
}

void RemoteUIController::onReceivedInstallationProgress(ThinSetupInstallationProgress) {}
void RemoteUIController::onReceivedThinSetupController_error(ThinSetupError) {}

} // namespace ThinSetup
} // namespace Velmar
