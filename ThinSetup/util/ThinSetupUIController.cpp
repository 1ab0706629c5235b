#include "ThinSetup/util/ThinSetupUIController.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

namespace {

void logUnavailable(const char* operation)
{
    LOG_ERROR << operation << ": the installer page's controller is not available in this build.";
}

} // namespace

ThinSetupUIController::ThinSetupUIController(ThinSetupViewController*, VelmarInstallDetails* installDetails,
                                             ThinSetupArgsParser* switches)
    : mInstallDetails(installDetails), mSwitches(switches)
{
    logUnavailable("ThinSetupUIController");
}

void ThinSetupUIController::startThinSetupUIController()
{
    logUnavailable("startThinSetupUIController");
}

ThinSetupUIPageData ThinSetupUIController::pageData() const
{
    std::lock_guard<std::mutex> guard(mPageDataLock);
    return mPageData;
}

void ThinSetupUIController::chooseFolder()
{
    logUnavailable("chooseFolder");
}

void ThinSetupUIController::install(bool, bool, bool, bool, bool, bool, bool)
{
    logUnavailable("install");
}

void ThinSetupUIController::showReleaseNotes()
{
    logUnavailable("showReleaseNotes");
}

void ThinSetupUIController::updateAutomatically()
{
    logUnavailable("updateAutomatically");
}

void ThinSetupUIController::updateOnce()
{
    logUnavailable("updateOnce");
}

void ThinSetupUIController::printEula()
{
    logUnavailable("printEula");
}

void ThinSetupUIController::onReceivedBrandingConfiguration(ThinSetupConfig) {}
void ThinSetupUIController::onRequestInstallArguments(ThinSetupInstallArgumentsWaitInfo) {}
void ThinSetupUIController::onReceivedInstallationProgress(ThinSetupInstallationProgress) {}

} // namespace ThinSetup
} // namespace Velmar
