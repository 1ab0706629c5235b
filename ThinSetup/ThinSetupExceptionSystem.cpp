#include "ThinSetup/ThinSetupExceptionSystem.h"

#include "ThinSetup/ThinSetupExceptionHandlerClient.h"

namespace Velmar {
namespace ThinSetup {

Services::Exception::ExceptionHandlerClient* ThinSetupExceptionSystem::CreateExceptionHandlerClient()
{
    return new ThinSetupExceptionHandlerClient();
}

} // namespace ThinSetup
} // namespace Velmar
