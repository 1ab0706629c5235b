#include "ThinSetup/util/ThinSetupViewController.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

ThinSetupViewController::ThinSetupViewController(QObject* parent, IThinSetupController*)
    : QObject(parent)
{
    LOG_ERROR << "ThinSetupViewController: the setup window is not available in this build.";
}

void ThinSetupViewController::showMainWindow(const QString& address)
{
    LOG_ERROR << "showMainWindow: the setup window is not available in this build; page " << address
              << " not shown.";
}

void ThinSetupViewController::showMinimized()
{
    LOG_ERROR << "showMinimized: the setup window is not available in this build.";
}

} // namespace ThinSetup
} // namespace Velmar
