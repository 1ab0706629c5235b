#pragma once

#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"

#include <QStateMachine>

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;
class ThinSetupViewController;
class VelmarInstallDetails;

// The installer page's side of the flow, on the setup's UI thread. Not part of this build yet: it
// logs an Error when made and when started, drops what the flow hands it and emits nothing, so an
// interactive run waits for input that never comes.
class ThinSetupUIController : public QStateMachine {
    Q_OBJECT

public:
    // None is owned.
    ThinSetupUIController(ThinSetupViewController* viewController, VelmarInstallDetails* installDetails,
                          ThinSetupArgsParser* switches);

    Q_INVOKABLE void startThinSetupUIController();

public slots:
    void onReceivedBrandingConfiguration(Velmar::ThinSetup::ThinSetupConfig config);
    void onRequestInstallArguments(Velmar::ThinSetup::ThinSetupInstallArgumentsWaitInfo info);
    void onReceivedInstallationProgress(Velmar::ThinSetup::ThinSetupInstallationProgress progress);

signals:
    void ThinSetupUIController_error(Velmar::ThinSetup::ThinSetupError error);
    void retryThinSetup();
    void displayCancellationWarning();
    void inputAvailableForInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments arguments);
    void inputAvailableForUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments arguments);
    void exitThinSetup();
    void inputAvailableUserRetry();
    void inputAvailableUserCancel();
    void cancelThinSetup();
};

} // namespace ThinSetup
} // namespace Velmar
