#pragma once

#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"

#include <QObject>

namespace Velmar {
namespace ThinSetup {

// The elevated copy's link to the first copy's page. Not part of this build yet: starting it logs
// an Error, and what the flow hands it is dropped.
class RemoteUIController : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void startRemoteUI();

public slots:
    void onReceivedInstallationProgress(Velmar::ThinSetup::ThinSetupInstallationProgress progress);
    void onReceivedThinSetupController_error(Velmar::ThinSetup::ThinSetupError error);
};

} // namespace ThinSetup
} // namespace Velmar
