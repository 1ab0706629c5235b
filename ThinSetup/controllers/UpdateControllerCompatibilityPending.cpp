// Removing the client's compatibility flags belongs to the compatibility mode, which this build
// does not have yet: it answers as absent, with a logged error, never as a success.
#include "ThinSetup/controllers/UpdateController.h"

namespace Velmar {
namespace ThinSetup {

ThinSetupError UpdateController::disableCompatibilityMode()
{
    ThinSetupError error(ThinSetupError::kCompatibilityModeError);
    THINSETUP_ERROR_CONTEXT(&error) << "Compatibility mode handling is not available in this build.";
    return error;
}

} // namespace ThinSetup
} // namespace Velmar
