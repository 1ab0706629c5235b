#pragma once
// The setup's crash handling: the shared crash handling with the setup's own crash client.

#include "services/exception/ExceptionSystem.h"

namespace Velmar {
namespace ThinSetup {

class ThinSetupExceptionSystem : public Services::Exception::ExceptionSystem {
public:
    ~ThinSetupExceptionSystem() override = default;

protected:
    // A new ThinSetupExceptionHandlerClient, owned by the crash handling.
    Services::Exception::ExceptionHandlerClient* CreateExceptionHandlerClient() override;
};

} // namespace ThinSetup
} // namespace Velmar
