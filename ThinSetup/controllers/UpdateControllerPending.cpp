// The hand-off test and the readers of the install arguments belong to the hand-off and to the
// elevated install, which this build does not have yet. They answer as absent: the readers log an
// error and leave the arguments incomplete, and the hand-off test fails, so that staged data is
// never used on the strength of a test that did not run.
#include "ThinSetup/controllers/UpdateController.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

bool UpdateController::isThinSetupHandoffRequired(ThinSetupError& error)
{
    error = ThinSetupError::kInternalParameterError;
    THINSETUP_ERROR_CONTEXT(&error) << "Hand-off to a newer setup is not available in this build.";
    return false;
}

void UpdateController::parseInstallArgumentsFromCommandline()
{
    hasInstallArguments = false;
    LOG_ERROR << "Reading the install arguments from the command line is not available in this build.";
}

void UpdateController::parseSilentInstallArgumentsFromCommandline()
{
    hasInstallArguments = false;
    LOG_ERROR << "Reading the silent install arguments is not available in this build.";
}

ThinSetupInstallArguments UpdateController::getDefaultInstallArguments()
{
    hasInstallArguments = false;
    LOG_ERROR << "Default install arguments are not available in this build.";
    return ThinSetupInstallArguments();
}

void UpdateController::loadInstallArgumentsFromSettings()
{
    hasInstallArguments = false;
    LOG_ERROR << "Reading the install arguments from the settings is not available in this build.";
}

} // namespace ThinSetup
} // namespace Velmar
