#pragma once

#include "ThinSetup/controllers/IThinSetupController.h"

namespace Velmar {
namespace ThinSetup {

// Stands in for the install flow under /Simulate. Not part of this build yet: starting it logs an
// Error and ends the run with kUnknownError; its inputs are dropped.
class ThinSetupControllerSimulator : public IThinSetupController {
    Q_OBJECT

public:
    // Neither is owned.
    ThinSetupControllerSimulator(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches);

    void startThinSetupController() override;
    Q_INVOKABLE void handleError(Velmar::ThinSetup::ThinSetupError error) override;
    void initializeWorkers() override {}
    void initializeTransitions() override {}

public slots:
    void provideInputInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments arguments) override;
    void provideInputUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments arguments) override;
    void provideInputUserRetry() override;
    void provideInputUserCancel() override;
};

} // namespace ThinSetup
} // namespace Velmar
