#pragma once

#include "LocalHost/IWebSocketServerConfig.h"

#include <QString>

namespace Velmar {
namespace ThinSetup {

class ThinSetupUIController;

// The setup's configuration of the local WebSocket server: the page's and the elevated copy's
// messages. Not part of this build yet: it logs an Error when made and handles nothing.
class ThinSetupWebSocketServerConfig : public Velmar::LocalHost::IWebSocketServerConfig {
    Q_OBJECT

public:
    // The UI controller is not owned.
    ThinSetupWebSocketServerConfig(ThinSetupUIController* uiController, const QString& locale);
};

} // namespace ThinSetup
} // namespace Velmar
