#pragma once
// A flow that holds the licence file and nothing else, for the page's services and the window.

#include "ThinSetup/controllers/IThinSetupController.h"

namespace ThinSetupTest {

class LicenceFlow : public Velmar::ThinSetup::IThinSetupController {
public:
    LicenceFlow() : IThinSetupController(nullptr, nullptr) {}
    void setLicence(const QString& path) { setEulaFilePath(path); }
    void handleError(Velmar::ThinSetup::ThinSetupError) override {}
    void provideInputInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments) override {}
    void provideInputUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments) override {}
    void provideInputUserRetry() override {}
    void provideInputUserCancel() override {}
    void initializeWorkers() override {}
    void initializeTransitions() override {}
};

} // namespace ThinSetupTest
