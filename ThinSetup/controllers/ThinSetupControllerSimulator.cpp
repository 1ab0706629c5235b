#include "ThinSetup/controllers/ThinSetupControllerSimulator.h"

#include "services/log/Logger.h"

#include <QCoreApplication>

namespace Velmar {
namespace ThinSetup {

ThinSetupControllerSimulator::ThinSetupControllerSimulator(VelmarInstallDetails* installDetails,
                                                           ThinSetupArgsParser* switches)
    : IThinSetupController(installDetails, switches)
{
}

void ThinSetupControllerSimulator::startThinSetupController()
{
    LOG_ERROR << "startThinSetupController: the install flow simulator is not available in this build.";
    // The loop is the application's: it is ended from its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(ThinSetupError::kUnknownError); },
        Qt::QueuedConnection);
}

void ThinSetupControllerSimulator::handleError(ThinSetupError) {}
void ThinSetupControllerSimulator::provideInputInstallArguments(ThinSetupInstallArguments) {}
void ThinSetupControllerSimulator::provideInputUpdateArguments(ThinSetupUpdateArguments) {}
void ThinSetupControllerSimulator::provideInputUserRetry() {}
void ThinSetupControllerSimulator::provideInputUserCancel() {}

} // namespace ThinSetup
} // namespace Velmar
