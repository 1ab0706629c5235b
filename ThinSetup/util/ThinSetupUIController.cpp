#include "ThinSetup/util/ThinSetupUIController.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

ThinSetupUIController::ThinSetupUIController(ThinSetupViewController*, VelmarInstallDetails*, ThinSetupArgsParser*)
{
    LOG_ERROR << "ThinSetupUIController: the installer page's controller is not available in this build.";
}

void ThinSetupUIController::startThinSetupUIController()
{
    LOG_ERROR << "startThinSetupUIController: the installer page's controller is not available in this build.";
}

void ThinSetupUIController::onReceivedBrandingConfiguration(ThinSetupConfig) {}
void ThinSetupUIController::onRequestInstallArguments(ThinSetupInstallArgumentsWaitInfo) {}
void ThinSetupUIController::onReceivedInstallationProgress(ThinSetupInstallationProgress) {}

} // namespace ThinSetup
} // namespace Velmar
